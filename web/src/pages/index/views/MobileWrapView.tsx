import { useEffect, useRef, useState } from 'react';
import { Button } from 'antd';

import { convertFileSrc } from '../../../bridge/core';
import { command } from '../../../bridge/commands';
import { emit } from '../../../bridge/event';
import { listen } from '../../../bridge/events';
import { info as logInfo } from '../../../bridge/log';
import { getCurrentWindow } from '../../../bridge/window';
import { showError } from '../../../common/notice';
import { dragMoving } from '../../../common/window';
import { PopupFrame } from './PopupFrame';
import '../wrap/mobileWrap.css';

// Payload of `mobile_wrap_path`, sent to this window only.
export interface WrapPath {
  wrapName: string;
  wrapPath: string;
}

function readPayload(value: unknown): WrapPath | null {
  if (typeof value !== 'object' || value === null) return null;
  const p = value as Record<string, unknown>;
  if (typeof p.wrapName !== 'string' || typeof p.wrapPath !== 'string') return null;
  return { wrapName: p.wrapName, wrapPath: p.wrapPath };
}

// Milliseconds between hiding the button and the capture: the button must be off the screen.
const CAPTURE_DELAY_MS = 50;

// A phone-frame window (`mobile_wrap_window_` + epoch ms): the frame picture fills the
// transparent window, which the user drags over the content to capture; the button in the
// middle captures what the frame's screen shows. Escape closes the window.
export default function MobileWrapView() {
  const [src, setSrc] = useState('');
  const [buttonShown, setButtonShown] = useState(false);
  const wrapName = useRef('');
  // Once pressed, the button never comes back (a late copy of the frame must not re-show it).
  const captured = useRef(false);

  useEffect(() => {
    const win = getCurrentWindow();
    let disposed = false;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      command('close_panel', { label: win.label }).catch((err: unknown) =>
        console.error(`[mobileWrap] 关闭窗口失败: ${String(err)}`),
      );
      setSrc('');
      wrapName.current = '';
    };
    window.addEventListener('keydown', onKey);
    const stop = listen('mobile_wrap_path', (event) => {
      console.log('mobile_wrap_path event received:', event.payload);
      const payload = readPayload(event.payload);
      if (!payload) return;
      logInfo('mobile_wrap_path received').catch(() => undefined);
      wrapName.current = payload.wrapName;
      setSrc(convertFileSrc(payload.wrapPath));
      win.show().catch((err: unknown) => console.error(`[mobileWrap] 显示窗口失败: ${String(err)}`));
      if (!captured.current) setButtonShown(true);
    });
    // The native side sends the frame after this report, so the listener must be in place first.
    void stop.then(() => {
      if (disposed) return;
      console.log('mobile_wrap_path listener set up, emitting page_loaded...');
      emit('page_loaded', {}).catch((err: unknown) => console.error(`[mobileWrap] page_loaded failed: ${String(err)}`));
    });
    return () => {
      disposed = true;
      window.removeEventListener('keydown', onKey);
      void stop.then((unlisten) => unlisten());
    };
  }, []);

  const capture = () => {
    captured.current = true;
    setButtonShown(false);
    const label = getCurrentWindow().label;
    window.setTimeout(() => {
      // The window closes on its own once the capture has begun; a refusal leaves it open.
      command('mobile_wrap_screenshot_event', { wrapName: wrapName.current, label }).catch((err: unknown) => {
        console.error(`[mobileWrap] 手机带壳截图失败: ${String(err)}`);
        showError(String(err));
      });
    }, CAPTURE_DELAY_MS);
  };

  return (
    <PopupFrame view="MobileWrap">
      <div className="k-screenshot-mobile-wrap">
        {src && (
          <img className="k-screenshot-mobile-wrap-frame" src={src} alt="" draggable={false} onMouseDown={dragMoving} />
        )}
        {buttonShown && (
          <Button type="primary" className="k-screenshot-mobile-wrap-capture" tabIndex={-1} autoInsertSpace={false} onClick={capture}>
            截图
          </Button>
        )}
      </div>
    </PopupFrame>
  );
}
