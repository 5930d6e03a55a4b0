import { SettingsFrame } from './SettingsFrame';

// The shortcut settings window (`shortcut_window`).
export default function ShortcutView() {
  return <SettingsFrame view="shortcut" title="快捷键设置" />;
}
