import { PopupFrame } from './PopupFrame';

// A toast window (`toast_window_` + epoch ms).
export default function ToastView() {
  return <PopupFrame view="toast" />;
}
