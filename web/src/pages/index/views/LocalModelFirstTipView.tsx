import { NoticeBody, openWindow, ownWindow, useShowOnAppear } from './localModelParts';
import { SettingsFrame } from './SettingsFrame';

async function deploy(): Promise<void> {
  await ownWindow.hide();
  await openWindow('local_model_install_window');
  await ownWindow.close();
}

// The first-use invitation (`local_model_first_tip_window`).
export default function LocalModelFirstTipView() {
  useShowOnAppear();
  return (
    <SettingsFrame view="localModelFirstTip" title="抢先使用本地模型">
      <NoticeBody
        texts={['检测到你的设备支持部署本地模型，部署后享更高级别数据保密及离线服务。', '注：你可以在设置-模型选择中切换']}
        dimmed={[1]}
        buttons={[
          { label: '取消', onClick: () => void ownWindow.close() },
          { label: '部署', primary: true, onClick: () => void deploy() },
        ]}
      />
    </SettingsFrame>
  );
}
