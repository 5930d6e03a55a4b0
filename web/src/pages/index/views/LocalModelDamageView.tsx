import { NoticeBody, openWindow, ownWindow, useShowOnAppear } from './localModelParts';
import { SettingsFrame } from './SettingsFrame';

async function redeploy(): Promise<void> {
  await ownWindow.hide();
  await openWindow('model_select_window');
  await ownWindow.close();
}

// The damaged-local-model notice (`model_damage_window`): the choice went back to the cloud.
export default function LocalModelDamageView() {
  useShowOnAppear();
  return (
    <SettingsFrame view="localModelDamage" title="本地模型已损坏">
      <NoticeBody
        texts={['本地模型已损坏，已自动切换为云端模型', '你可以重新部署本地模型']}
        buttons={[{ label: '重新部署', primary: true, onClick: () => void redeploy() }]}
      />
    </SettingsFrame>
  );
}
