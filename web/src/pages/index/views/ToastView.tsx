import { useEffect, useRef, useState } from 'react';

import { listen } from '../../../bridge/events';
import { getCurrentWindow } from '../../../bridge/window';
import { isToastType, ToastIcon } from './noticeIcons';
import { PopupFrame } from './PopupFrame';
import './notices.css';

// Payload of `toast_panel`, sent to every window: each open toast page takes the newest one.
export interface ToastPayload {
  toastType: string;
  message: string;
}

// How long a toast stays after its last content.
export const TOAST_VISIBLE_MS = 2500;
// A toast window whose content never comes closes itself after this long, instead of staying
// on screen, empty and always on top.
export const TOAST_UNFED_MS = 10000;

const CLEARED: ToastPayload = { toastType: 'success', message: '' };

function readPayload(value: unknown): ToastPayload {
  const p = (value ?? {}) as Record<string, unknown>;
  return {
    toastType: typeof p.toastType === 'string' ? p.toastType : '',
    message: typeof p.message === 'string' ? p.message : '',
  };
}

function closeOwnWindow(): void {
  getCurrentWindow()
    .close()
    .catch((err: unknown) => console.error(`[toast] 关闭窗口失败: ${String(err)}`));
}

// A toast window (`toast_window_` + epoch ms): one pill with an icon and one line of text.
export default function ToastView() {
  const [toast, setToast] = useState<ToastPayload>(CLEARED);
  const closeTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    let fed = false;
    const unfed = window.setTimeout(() => {
      if (!fed) closeOwnWindow();
    }, TOAST_UNFED_MS);
    const stop = listen('toast_panel', (event) => {
      fed = true;
      window.clearTimeout(unfed);
      window.clearTimeout(closeTimer.current);
      setToast(readPayload(event.payload));
      closeTimer.current = window.setTimeout(() => {
        setToast(CLEARED);
        closeOwnWindow();
      }, TOAST_VISIBLE_MS);
    });
    return () => {
      window.clearTimeout(unfed);
      window.clearTimeout(closeTimer.current);
      void stop.then((unlisten) => unlisten());
    };
  }, []);

  return (
    <PopupFrame view="toast">
      <div className="k-screenshot-toast-stage">
        {toast.message !== '' && (
          <div className="k-screenshot-toast" role="status" data-toast-type={toast.toastType}>
            {isToastType(toast.toastType) && <ToastIcon type={toast.toastType} />}
            <span className="k-screenshot-toast-text">{toast.message}</span>
          </div>
        )}
      </div>
    </PopupFrame>
  );
}
