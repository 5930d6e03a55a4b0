import { PopupFrame } from './PopupFrame';

// The phone-frame window (`mobile_wrap_window_` + epoch ms).
export default function MobileWrapView() {
  return <PopupFrame view="MobileWrap" draggable />;
}
