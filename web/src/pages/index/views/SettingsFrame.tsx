import type { ReactNode } from 'react';
import { Button, Divider } from 'antd';

import { getCurrentWindow } from '../../../bridge/window';
import { dragMoving } from '../../../common/window';

function closeOwnWindow(): void {
  getCurrentWindow()
    .close()
    .catch((err: unknown) => console.error(`[window] 关闭窗口失败: ${String(err)}`));
}

export interface SettingsFrameProps {
  // Route name, for tests and styles.
  view: string;
  title: string;
  // What the close button does; it closes the window unless given.
  onClose?: () => void;
  children?: ReactNode;
}

// The frame of the settings-type windows: a rounded panel filling the window, a 48 px title
// bar that moves the window, a close button and a divider under the title bar.
export function SettingsFrame({ view, title, onClose, children }: SettingsFrameProps) {
  return (
    <section className="windows-bg relative flex h-screen w-screen flex-col overflow-hidden pb-[18px]" data-view={view}>
      <header
        className="flex h-12 shrink-0 items-center justify-center text-base font-medium"
        onMouseDown={dragMoving}
        data-drag-area
      >
        {title}
      </header>
      <Button
        type="text"
        size="small"
        aria-label="关闭"
        className="absolute right-4 top-3"
        onClick={onClose ?? closeOwnWindow}
        icon={
          <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M1 1l10 10M11 1L1 11" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
          </svg>
        }
      />
      <Divider style={{ margin: 0 }} />
      <div className="min-h-0 flex-1">{children}</div>
    </section>
  );
}
