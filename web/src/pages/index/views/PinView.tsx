import { PopupFrame } from './PopupFrame';

// A pinned image (`pin_panel_` + epoch ms).
export default function PinView() {
  return <PopupFrame view="pin" draggable />;
}
