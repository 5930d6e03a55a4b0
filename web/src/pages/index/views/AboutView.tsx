import { useEffect, useState } from 'react';

import { getVersion } from '../../../bridge/app';
import { command } from '../../../bridge/commands';
import { emitTo } from '../../../bridge/event';
import { store } from '../../../store/pageStore';
import aboutLogo from '../../../common/assets/product_logo.svg';
import { SettingsFrame } from './SettingsFrame';
import './information.css';

// `update_info` as the update check stores it; only `show_dot` is read here, the rest is kept.
interface UpdateInfo {
  show_dot?: boolean;
  [key: string]: unknown;
}

function isRecord(value: unknown): value is UpdateInfo {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The about window (`about_window`): logo, version, the link to a known update, legal notice.
export default function AboutView() {
  const [version, setVersion] = useState('');
  const [update, setUpdate] = useState<UpdateInfo | null>(null);

  useEffect(() => {
    getVersion()
      .then(setVersion)
      .catch((err: unknown) => console.error(`[about] 读取版本号失败: ${String(err)}`));
    store
      .get<unknown>('update_info')
      .then((info) => setUpdate(isRecord(info) ? info : null))
      .catch((err: unknown) => console.error(`[about] 读取更新信息失败: ${String(err)}`));
  }, []);

  const openUpdate = async () => {
    if (update?.show_dot === true) {
      const seen = { ...update, show_dot: false };
      setUpdate(seen);
      try {
        await store.set('update_info', seen);
        await emitTo('main', 'sync_setting', {});
      } catch (err) {
        console.error(`[about] 保存更新信息失败: ${String(err)}`);
      }
    }
    command('create_window', { label: 'update_window' }).catch((err: unknown) =>
      console.error(`[about] 打开更新窗口失败: ${String(err)}`),
    );
  };

  return (
    <SettingsFrame view="about" title="关于KelvoAI截图">
      <div className="k-screenshot-about">
        <img className="k-screenshot-about-logo" src={aboutLogo} width={72} height={72} alt="KelvoAI截图" draggable={false} />
        <div className="k-screenshot-about-version">
          <span data-version>{version ? `版本号${version}（intel）` : ''}</span>
          {update && (
            <button type="button" className="k-screenshot-about-update" onClick={() => void openUpdate()}>
              发现新版本
              {update.show_dot === true && <span className="k-screenshot-about-dot" data-dot />}
            </button>
          )}
        </div>
        <div className="k-screenshot-about-legal">
          <p>Copyright © 2021-2025 KelvoAI截图. All Rights Reserved.</p>
          <p>KelvoAI截图 版权所有 · 保留一切权利</p>
        </div>
      </div>
    </SettingsFrame>
  );
}
