import { NoticeBody, ownWindow, useShowOnAppear } from './localModelParts';
import { SettingsFrame } from './SettingsFrame';

// The notice that this device cannot run the local model (`device_no_support_window`).
export default function DeviceNoSupportView() {
  useShowOnAppear();
  return (
    <SettingsFrame view="deviceNoSupport" title="设备不支持部署本地模型">
      <NoticeBody
        texts={['支持英特尔® 酷睿™ Ultra 处理器系统内存24GB以上', '或者英特尔® Arc™ (锐炫™)的 A/B/Pro 系列独立显卡']}
        dimmed={[0, 1]}
        buttons={[{ label: '我知道了', primary: true, onClick: () => void ownWindow.close() }]}
      />
    </SettingsFrame>
  );
}
