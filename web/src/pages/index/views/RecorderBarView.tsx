import { PopupFrame } from './PopupFrame';

// The recording control bar (`recorder_bar_panel`).
export default function RecorderBarView() {
  return <PopupFrame view="recorderBar" draggable />;
}
