import { useEffect, useState } from 'react';
import { App, Switch } from 'antd';

import { command } from '../../../bridge/commands';
import { listen } from '../../../bridge/events';
import { store } from '../../../store/pageStore';
import { SettingsFrame } from './SettingsFrame';
import './moreSetting.css';

interface Setting {
  key: 'hide_home_screenshot' | 'open_qrcode_url' | 'hide_status_bar_icon';
  label: string;
  description: string;
  // Shown while the key is missing.
  missing: boolean;
}

const SETTINGS: readonly Setting[] = [
  { key: 'hide_home_screenshot', label: '截图及录屏隐藏主界面：', description: '开启后，启动截图及录屏自动隐藏Kelvo主界面', missing: true },
  { key: 'open_qrcode_url', label: '二维码链接直接跳转：', description: '开启后，点击识别二维码，若二维码是链接则直接打开链接', missing: true },
  { key: 'hide_status_bar_icon', label: '隐藏状态栏显示图标：', description: '开启后，隐藏状态栏显示图标', missing: false },
];

type Values = Record<Setting['key'], boolean>;

// Milliseconds between closing the messages shown and showing the tray notice.
const NOTICE_DELAY_MS = 200;

export function trayNotice(hide: boolean): string {
  return hide ? '状态栏图标将在下次启动时隐藏，请重启应用以使设置生效' : '状态栏图标将在下次启动时显示，请重启应用以使设置生效';
}

// The more-settings window (`more_setting_window`): three switches over settings keys. The
// keys are read once when the page opens; the tray switch also tells the native side, whose
// answer (an event addressed to the main window) brings the notice.
export default function MoreSettingView() {
  const { message } = App.useApp();
  const [values, setValues] = useState<Values>(() => Object.fromEntries(SETTINGS.map((s) => [s.key, s.missing])) as Values);

  useEffect(() => {
    let gone = false;
    void Promise.all(
      SETTINGS.map(async (s) => {
        const stored = await store.get<unknown>(s.key);
        return [s.key, typeof stored === 'boolean' ? stored : s.missing] as const;
      }),
    )
      .then((read) => {
        if (!gone) setValues(Object.fromEntries(read) as Values);
      })
      .catch((err: unknown) => console.error(`[moreSetting] 读取设置失败: ${String(err)}`));
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    let off: (() => void) | undefined;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    listen(
      'tray_setting_changed',
      (e) => {
        const hide = e.payload === true;
        // The switch follows a change made from elsewhere, too.
        setValues((v) => ({ ...v, hide_status_bar_icon: hide }));
        message.destroy();
        clearTimeout(timer);
        timer = setTimeout(() => void message.open({ type: 'info', content: trayNotice(hide), style: { marginTop: 48 } }), NOTICE_DELAY_MS);
      },
      // Addressed to the main window.
      { everyTarget: true },
    )
      .then((un) => (gone ? un() : (off = un)))
      .catch((err: unknown) => console.error(`[moreSetting] 监听tray_setting_changed失败: ${String(err)}`));
    return () => {
      gone = true;
      clearTimeout(timer);
      off?.();
    };
  }, [message]);

  const change = (key: Setting['key'], on: boolean) => {
    setValues((v) => ({ ...v, [key]: on }));
    store.set(key, on).catch((err: unknown) => console.error(`[moreSetting] 保存设置失败: ${String(err)}`));
    if (key === 'hide_status_bar_icon') {
      command('toggle_tray_icon', { hide: on }).catch((err: unknown) => console.error('切换托盘图标失败:', err));
    }
  };

  return (
    <SettingsFrame view="moreSetting" title="更多设置">
      <div className="k-screenshot-more-settings">
        {SETTINGS.map((s) => (
          <div key={s.key} className="k-screenshot-more-setting" data-key={s.key}>
            <div className="k-screenshot-more-setting-line">
              <span>{s.label}</span>
              <Switch size="small" checked={values[s.key]} onChange={(on) => change(s.key, on)} aria-label={s.label} />
            </div>
            <div className="k-screenshot-more-setting-description">{s.description}</div>
          </div>
        ))}
      </div>
    </SettingsFrame>
  );
}
