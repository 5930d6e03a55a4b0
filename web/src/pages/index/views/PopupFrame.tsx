import type { ReactNode } from 'react';

import { dragMoving } from '../../../common/window';

export interface PopupFrameProps {
  view: string;
  // Pressing on the frame itself moves the window.
  draggable?: boolean;
  children?: ReactNode;
}

// The frame of the title-less popup windows (pins, bars, toasts, modals, phone frames): it
// fills the transparent window and draws nothing of its own.
export function PopupFrame({ view, draggable = false, children }: PopupFrameProps) {
  return (
    <div className="h-screen w-screen" data-view={view} onMouseDown={draggable ? dragMoving : undefined}>
      {children}
    </div>
  );
}
