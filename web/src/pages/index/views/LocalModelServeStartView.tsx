import { NoticeBody, ownWindow, useShowOnAppear } from './localModelParts';
import { SettingsFrame } from './SettingsFrame';

// The cold-start notice (`local_model_start`): the local model server is starting.
export default function LocalModelServeStartView() {
  useShowOnAppear();
  return (
    <SettingsFrame view="localModelServeStart" title="本地模型启动中">
      <NoticeBody
        texts={['本地模型启动中，请稍后...', '为节省运存，本地模型闲置5分钟自动关闭，再次使用将重启']}
        dimmed={[1]}
        buttons={[{ label: '我知道了', primary: true, onClick: () => void ownWindow.hide() }]}
      />
    </SettingsFrame>
  );
}
