import { SettingsFrame } from './SettingsFrame';

// The local model first-use tip (`local_model_first_tip_window`).
export default function LocalModelFirstTipView() {
  return <SettingsFrame view="localModelFirstTip" title="抢先使用本地模型" />;
}
