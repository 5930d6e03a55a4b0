import { BrowserRouter, Route, Routes } from 'react-router';

import { PageRoot } from '../../common/PageRoot';
import { HomePlaceholder } from './HomePlaceholder';
import { MainLayout } from './MainLayout';

// Every window on a route of the main page loads this page under its own path; the path never
// changes while the window lives. Compared exactly, letter case included.
const ALWAYS_LIGHT_PATH = '/update';

// The router matches without regard to letter case and accepts a trailing slash; a path that no
// route names renders nothing, leaving the window transparent.
export function AppShell() {
  const mode = window.location.pathname === ALWAYS_LIGHT_PATH ? 'light' : undefined;
  return (
    <PageRoot mode={mode}>
      <div className="select-none">
        <BrowserRouter>
          <Routes>
            <Route path="/" element={<MainLayout />}>
              <Route index element={<HomePlaceholder />} />
            </Route>
          </Routes>
        </BrowserRouter>
      </div>
    </PageRoot>
  );
}
