import { SettingsFrame } from './SettingsFrame';

// The update window (`update_window`); always in the light theme.
export default function UpdateView() {
  return <SettingsFrame view="update" title="更新" />;
}
