import { useEffect, useState } from 'react';
import { Button } from 'antd';

import { command } from '../../../bridge/commands';
import { listen } from '../../../bridge/events';
import { getCurrentWindow } from '../../../bridge/window';
import { dragMoving } from '../../../common/window';
import { ScreenRecordingIcon, WindowCloseIcon } from './noticeIcons';
import { PopupFrame } from './PopupFrame';
import './notices.css';

// Payload of `modal_panel`, sent to every window: each open modal page takes it. `message` is
// carried along but not shown.
export interface ModalPayload {
  modalType: string;
  title: string;
  message: string;
}

const EMPTY: ModalPayload = { modalType: '', title: '', message: '' };

function readPayload(value: unknown): ModalPayload {
  const p = (value ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { modalType: text(p.modalType), title: text(p.title), message: text(p.message) };
}

function closeOwnWindow(): void {
  getCurrentWindow()
    .close()
    .catch((err: unknown) => console.error(`[modal] 关闭窗口失败: ${String(err)}`));
}

// The request leaves before the window closes: once the window is gone its page can send
// nothing more.
function startRecording(): void {
  command('open_screen_recording_event').catch((err: unknown) => console.error('打开录屏窗口失败:', err));
  closeOwnWindow();
}

interface Body {
  tile: string;
  text: string;
  buttons: Array<{ label: string; primary: boolean; onClick: () => void }>;
}

const BODIES: Record<string, Body> = {
  RECORDING_INIT: {
    tile: 'rgba(0, 0, 0, 0.45)',
    text: '录屏组件正在初始化中，请稍候...',
    buttons: [{ label: '我知道了', primary: true, onClick: closeOwnWindow }],
  },
  RECORDING_INIT_COMPLETE: {
    tile: '#00B551',
    text: '录屏组件初始化完成',
    buttons: [
      { label: '取消', primary: false, onClick: closeOwnWindow },
      { label: '去录制', primary: true, onClick: startRecording },
    ],
  },
};

// The modal windows (`modal_window_init`, `modal_window_init_complete`): a card with a title, a
// body chosen by the modal's type and its buttons. Nothing is drawn until a title arrives.
export default function ModalView() {
  const [modal, setModal] = useState<ModalPayload>(EMPTY);

  useEffect(() => {
    const stop = listen('modal_panel', (event) => setModal(readPayload(event.payload)));
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const body = Object.prototype.hasOwnProperty.call(BODIES, modal.modalType) ? BODIES[modal.modalType] : undefined;
  return (
    <PopupFrame view="modal">
      {modal.title !== '' && (
        <section className="k-screenshot-notice-card" role="dialog" aria-label={modal.title} data-modal-type={modal.modalType}>
          <header className="k-screenshot-notice-card-header" onMouseDown={dragMoving} data-drag-area>
            {modal.title}
            <button type="button" className="k-screenshot-notice-card-close" aria-label="关闭" onClick={closeOwnWindow}>
              <WindowCloseIcon />
            </button>
          </header>
          <div className="k-screenshot-notice-card-divider" />
          <div className="k-screenshot-notice-card-body">
            {body && (
              <>
                <div className="k-screenshot-notice-card-tile" style={{ background: body.tile }}>
                  <ScreenRecordingIcon />
                </div>
                <p className="k-screenshot-notice-card-text">{body.text}</p>
                <div className="k-screenshot-notice-card-buttons">
                  {body.buttons.map((b) => (
                    <Button key={b.label} type={b.primary ? 'primary' : 'default'} autoInsertSpace={false} onClick={b.onClick}>
                      {b.label}
                    </Button>
                  ))}
                </div>
              </>
            )}
          </div>
        </section>
      )}
    </PopupFrame>
  );
}
