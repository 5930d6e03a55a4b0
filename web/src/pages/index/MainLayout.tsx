import { Outlet } from 'react-router';

// The main window's frame: fills the window (400 by 740 logical pixels) with the rounded panel.
export function MainLayout() {
  return (
    <main className="layout w-screen h-screen windows-bg">
      <Outlet />
    </main>
  );
}
