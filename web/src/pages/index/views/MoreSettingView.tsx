import { SettingsFrame } from './SettingsFrame';

// The more-settings window (`more_setting_window`).
export default function MoreSettingView() {
  return <SettingsFrame view="moreSetting" title="更多设置" />;
}
