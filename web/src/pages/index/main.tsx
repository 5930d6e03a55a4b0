// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { info as logInfo } from '../../bridge/log';
import { mountPage } from '../../common/mountPage';
import { platformReady } from '../../common/platform';
import { getTextScaleRatio } from '../../common/window';
import { UsageEventName, usage_reporter } from '../../report/usageReporter';
import { AppShell, preloadHome } from './AppShell';

import './index.css';

// The main window is built on the page document itself ("index.html"), route windows on their
// route path. The document's own name means the route "/": rewrite it before anything reads the
// location, so that the router and every "path is exactly /" rule see the main window as such.
if (window.location.pathname.toLowerCase() === '/index.html') {
  const { search, hash } = window.location;
  window.history.replaceState(window.history.state, '', `/${search}${hash}`);
}

if (window.location.pathname === '/') {
  preloadHome();
  void platformReady.then(async (platform) => {
    if (platform !== 'windows') return;
    try {
      await logInfo(`[main] 字体缩放率: ${await getTextScaleRatio()}`);
    } catch (err) {
      console.error(`[main] 读取字体缩放率失败: ${String(err)}`);
    }
  });
}

// Every load of this page sends one, whatever the route: each toast, modal or settings window.
usage_reporter({ event_name: UsageEventName.PREVIEW });

mountPage(<AppShell />);
