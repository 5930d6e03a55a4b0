import { SettingsFrame } from './SettingsFrame';

// The local model service start (`local_model_start`).
export default function LocalModelServeStartView() {
  return <SettingsFrame view="localModelServeStart" title="本地模型冷启动" />;
}
