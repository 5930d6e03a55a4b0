import { PopupFrame } from './PopupFrame';

// The generic modal (`modal_window_init`, `modal_window_init_complete`).
export default function ModalView() {
  return <PopupFrame view="modal" />;
}
