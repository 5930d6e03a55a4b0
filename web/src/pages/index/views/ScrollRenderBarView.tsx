import { PopupFrame } from './PopupFrame';

// The long-capture control bar (`scroll_renderbar_panel`).
export default function ScrollRenderBarView() {
  return <PopupFrame view="scrollRenderBar" draggable />;
}
