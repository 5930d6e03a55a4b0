import { SettingsFrame } from './SettingsFrame';

// The save settings window (`save_window`).
export default function SaveView() {
  return <SettingsFrame view="save" title="保存设置" />;
}
