import { lazy, Suspense, useEffect } from 'react';
import { BrowserRouter, Route, Routes } from 'react-router';

import { LogicalPosition } from '../../bridge/window';
import { getCurrentWebview } from '../../bridge/webview';
import { PageRoot } from '../../common/PageRoot';
import { fitWindowToScale } from '../../common/window';
import { MainLayout } from './MainLayout';
import { ALWAYS_LIGHT_PATH, NO_FIT_PATHS, ROUTES } from './routes';
import { cleanTransientFolders, ensureAppDataFolders } from './shell';

const loadHome = () => import('./views/HomeView');
let homeLoading: ReturnType<typeof loadHome> | undefined;
const HomeView = lazy(() => homeLoading ?? loadHome());

// Starts fetching the main window's view before the first render asks for it: it then loads
// while the page's frame renders instead of after it. Its failure shows where it is rendered.
export function preloadHome(): void {
  homeLoading ??= loadHome();
  homeLoading.catch(() => undefined);
}

// Milliseconds after mounting at which the webview is put back at the window's top-left.
const WEBVIEW_RESET_DELAY_MS = 1000;

// The location path never changes while a window lives; the rules below compare it exactly.
let mountedOnce = false;

function onFirstMount(): void {
  if (mountedOnce) return;
  mountedOnce = true;
  const path = window.location.pathname;
  if (path === '/') {
    void ensureAppDataFolders();
    void cleanTransientFolders();
  }
  setTimeout(() => {
    getCurrentWebview()
      .setPosition(new LogicalPosition(0, 0))
      .catch((err: unknown) => console.error(`[main] 重置页面位置失败: ${String(err)}`));
  }, WEBVIEW_RESET_DELAY_MS);
  if (!NO_FIT_PATHS.includes(path)) {
    fitWindowToScale().catch((err: unknown) => console.error(`[main] 窗口适配缩放失败: ${String(err)}`));
  }
}

// The router matches without regard to letter case and accepts a trailing slash; a path that
// no route names renders nothing, leaving the window transparent.
export function AppShell() {
  const mode = window.location.pathname === ALWAYS_LIGHT_PATH ? 'light' : undefined;
  useEffect(onFirstMount, []);
  return (
    <PageRoot mode={mode}>
      <div className="select-none">
        <BrowserRouter>
          <Suspense fallback={null}>
            <Routes>
              <Route path="/" element={<MainLayout />}>
                <Route index element={<HomeView />} />
              </Route>
              {ROUTES.map(({ path, view: View, props }) => (
                <Route key={path} path={path} element={<View {...props} />} />
              ))}
            </Routes>
          </Suspense>
        </BrowserRouter>
      </div>
    </PageRoot>
  );
}
