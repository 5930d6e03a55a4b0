import { SettingsFrame } from './SettingsFrame';

// The notice that this device cannot run the local model (`device_no_support_window`).
export default function DeviceNoSupportView() {
  return <SettingsFrame view="deviceNoSupport" title="设备不支持部署本地模型" />;
}
