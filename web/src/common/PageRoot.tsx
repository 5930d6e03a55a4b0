import { useEffect, type ReactNode } from 'react';
import { App, ConfigProvider, type ThemeConfig } from 'antd';
import { StyleProvider } from '@ant-design/cssinjs';
import zhCN from 'antd/locale/zh_CN';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';

import { emit, isNativeBridge } from '../bridge';
import { setNoticeInstance } from './notice';
import { kitTheme, PREFIX_CLS, useSystemTheme, type ThemeMode } from './theme';

dayjs.locale('zh-cn');

// The native side waits for this before it sends a window its data and, for windows created
// hidden, before it shows them. Sent once per page load, also when React mounts twice.
let loadedSent = false;

function announceLoaded(): void {
  if (loadedSent) return;
  loadedSent = true;
  emit('page_loaded').catch((err: unknown) => {
    if (isNativeBridge()) console.error(`[page] page_loaded failed: ${String(err)}`);
    else console.warn('[page] outside the program: page_loaded not sent');
  });
}

// Hands the kit's message instance of this page (with the page's theme) to code outside the
// view tree.
function NoticeHolder() {
  const { message } = App.useApp();
  useEffect(() => {
    setNoticeInstance(message);
    return () => setNoticeInstance(undefined);
  }, [message]);
  return null;
}

export interface PageRootProps {
  // Forces a colour mode for the component kit; the system's otherwise.
  mode?: ThemeMode;
  // The kit's theme for a colour mode; the main program's by default.
  theme?: (mode: ThemeMode) => ThemeConfig;
  // Whether the page sends page_loaded (the small programs' pages do not).
  announce?: boolean;
  // Distance of the kit's toasts from the window's top, in CSS pixels (the kit's own by
  // default): a page whose header holds its title puts them below it.
  noticeTop?: number;
  children: ReactNode;
}

export function PageRoot({ mode, theme = kitTheme, announce = true, noticeTop, children }: PageRootProps) {
  const system = useSystemTheme();
  useEffect(() => {
    if (announce) announceLoaded();
  }, [announce]);
  return (
    <StyleProvider layer>
      <ConfigProvider prefixCls={PREFIX_CLS} locale={zhCN} theme={theme(mode ?? system)}>
        <App message={noticeTop === undefined ? undefined : { top: noticeTop }}>
          <NoticeHolder />
          {children}
        </App>
      </ConfigProvider>
    </StyleProvider>
  );
}
