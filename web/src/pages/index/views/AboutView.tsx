import { SettingsFrame } from './SettingsFrame';

// The about window (`about_window`).
export default function AboutView() {
  return <SettingsFrame view="about" title="关于KelvoAI截图" />;
}
