import { SettingsFrame } from './SettingsFrame';

// The device-frame chooser (`choose_wrap_window`).
export default function ChooseWrapView() {
  return <SettingsFrame view="chooseWrap" title="点击选择模型" />;
}
