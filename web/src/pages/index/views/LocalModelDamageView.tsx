import { SettingsFrame } from './SettingsFrame';

// The damaged-local-model notice (`model_damage_window`).
export default function LocalModelDamageView() {
  return <SettingsFrame view="localModelDamage" title="本地模型已损坏" />;
}
