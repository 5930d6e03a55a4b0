import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { clear as clearChat, receivePayload, registerScrollAlong, setChatHost, useDialogMetaData } from '../../ai/chat';
import { command } from '../../bridge/commands';
import { emit } from '../../bridge/event';
import { listen } from '../../bridge/events';
import { getCurrentWindow } from '../../bridge/window';
import productLogo from '../../common/assets/product_logo.svg';
import { platformName } from '../../common/platform';
import { dragMoving, setWindowResize, useZoom } from '../../common/window';
import { store } from '../../store/pageStore';
import { Chat, ChatStyles } from './Chat';
import { ArrowDownIcon, CloseIcon, PinIcon } from './icons';
import { Qrcode } from './Qrcode';
import './dialog.css';

// The payload of `dialog_data`, sent to this window only.
export interface AiDialogPayload {
  actionType: string;
  base64Data: string;
  label: string;
  qrcodeList: string;
}

function readPayload(value: unknown): AiDialogPayload | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const fields = ['actionType', 'base64Data', 'label', 'qrcodeList'] as const;
  if (!fields.every((f) => typeof v[f] === 'string')) return null;
  return v as unknown as AiDialogPayload;
}

// The dialog is 420 pixels wide; its height follows the content area, whose height is at most
// 518 pixels, plus the header, divider and bottom space around it.
const WIDTH = 420;
const CONTENT_MAX = 518;
const CONTENT_MIN = 159;
const FRAME = 81;
// Within this many pixels of the end counts as at the bottom.
const BOTTOM_SLACK = 10;
const PROGRAMMATIC_MS = 100;
const USER_INPUT_MS = 250;

function logFailure(what: string) {
  return (err: unknown) => console.error(`[AI] ${what}: ${String(err)}`);
}

function pinKey(label: string): string {
  return `${label}_is_toped`;
}

// The view of dialog.html, the assistant dialog: it takes its window's request, shows the answer
// (or the QR list), grows the window with the content up to a limit, scrolls along with a
// streaming answer unless the user scrolled away, and closes through the native side.
export function DialogPage() {
  const [request, setRequest] = useState<AiDialogPayload | null>(null);
  const [pinned, setPinned] = useState(false);
  const [showScrollDown, setShowScrollDown] = useState(false);
  const title = useDialogMetaData((s) => s.title);
  const chatDone = useDialogMetaData((s) => s.chatDone);
  const zoom = useZoom();

  const content = useRef<HTMLDivElement>(null);
  const requestRef = useRef<AiDialogPayload | null>(null);
  const follow = useRef(true);
  const userScrolled = useRef(false);
  const programmatic = useRef(false);
  const programmaticTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  // When the user last turned the wheel, touched or pressed a key in the content: a scroll
  // right after that is the user's even while the page is scrolling along.
  const userInputAt = useRef(-Infinity);

  const atBottom = () => {
    const el = content.current;
    return !el || el.scrollHeight - el.scrollTop <= el.clientHeight + BOTTOM_SLACK;
  };
  const overflows = () => {
    const el = content.current;
    return !!el && el.scrollHeight > el.clientHeight;
  };

  const resetScroll = useCallback(() => {
    follow.current = true;
    userScrolled.current = false;
    programmatic.current = false;
  }, []);

  const close = useCallback(() => {
    const label = requestRef.current?.label || getCurrentWindow().label;
    command('close_ai_dialog_window', { label }).catch(logFailure('关闭对话框失败'));
  }, []);

  const scrollToBottom = (smooth: boolean) => {
    const el = content.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: smooth ? 'smooth' : 'auto' });
  };

  const scrollAlong = useCallback(() => {
    if (!follow.current) return;
    programmatic.current = true;
    userScrolled.current = false;
    scrollToBottom(false);
    clearTimeout(programmaticTimer.current);
    programmaticTimer.current = setTimeout(() => {
      programmatic.current = false;
      setShowScrollDown(overflows() && !atBottom());
    }, PROGRAMMATIC_MS);
  }, []);

  // Everything a closed dialog forgets; also the first half of taking a new request.
  const clearAll = useCallback(() => {
    setShowScrollDown(false);
    requestRef.current = null;
    setRequest(null);
    void clearChat();
    useDialogMetaData.getState().clear();
    resetScroll();
    content.current?.scrollTo({ top: 0 });
  }, [resetScroll]);

  useEffect(() => {
    setChatHost({ close, resetScroll });
    registerScrollAlong(scrollAlong);
  }, [close, resetScroll, scrollAlong]);

  useEffect(() => {
    let disposed = false;
    const onData = listen('dialog_data', (event) => {
      const payload = readPayload(event.payload);
      if (!payload) {
        console.error('[AI] 对话框数据无效');
        return;
      }
      clearAll();
      requestRef.current = payload;
      setRequest(payload);
      setWindowResize(WIDTH, 240).catch(logFailure('设置窗口尺寸失败'));
      store
        .get<unknown>(pinKey(payload.label))
        .then((v) => setPinned(v === true), logFailure('读取置顶状态失败'));
      setShowScrollDown(false);
      resetScroll();
      if (payload.actionType !== 'qrcode') {
        void receivePayload({ actionType: payload.actionType, base64Data: payload.base64Data });
      }
    });
    const onClear = listen('dialog_clear', () => clearAll());
    // The native side sends the data after this report, so the listener must be in place first.
    void onData.then(() => {
      if (disposed) return;
      emit('ai_dialog_window_loaded', {}).catch(logFailure('ai_dialog_window_loaded failed'));
    });
    return () => {
      disposed = true;
      void onData.then((unlisten) => unlisten());
      void onClear.then((unlisten) => unlisten());
    };
  }, [clearAll, resetScroll]);

  // The window follows the content area's height while a request is shown.
  useLayoutEffect(() => {
    const el = content.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      if (!requestRef.current) return;
      const height = el.getBoundingClientRect().height;
      if (height > CONTENT_MIN && height <= CONTENT_MAX) {
        setWindowResize(WIDTH, Math.round(height + FRAME)).catch(logFailure('设置窗口尺寸失败'));
      }
      setShowScrollDown(overflows() && !atBottom());
    });
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => observer.disconnect();
  }, [request]);

  const markUserInput = () => {
    userInputAt.current = performance.now();
  };

  const onScroll = () => {
    const bottom = atBottom();
    setShowScrollDown(!bottom);
    if (!programmatic.current || performance.now() - userInputAt.current < USER_INPUT_MS) {
      userScrolled.current = true;
      follow.current = bottom;
    }
  };

  const scrollDown = () => {
    const smooth = userScrolled.current;
    scrollToBottom(smooth);
    if (smooth) setShowScrollDown(false);
  };

  const togglePin = () => {
    const label = requestRef.current?.label;
    const next = !pinned;
    setPinned(next);
    if (label) store.set(pinKey(label), next).catch(logFailure('保存置顶状态失败'));
  };

  return (
    <div
      className="k-screenshot-dialog"
      data-page="dialog"
      data-action={request?.actionType ?? ''}
      data-label={request?.label ?? ''}
      style={zoom !== 1 ? { zoom } : undefined}
    >
      <header className="k-screenshot-dialog-header" onMouseDown={dragMoving} data-drag-area>
        <img className="k-screenshot-dialog-logo" src={productLogo} alt="" width={20} height={20} draggable={false} />
        <span className="k-screenshot-dialog-title" onMouseDown={dragMoving}>
          {title}
        </span>
        {platformName === 'macos' ? (
          <button type="button" className="k-screenshot-dialog-button" aria-label={pinned ? '取消置顶' : '置顶'} aria-pressed={pinned} onClick={togglePin}>
            <PinIcon filled={pinned} />
          </button>
        ) : (
          <button type="button" className="k-screenshot-dialog-button" aria-label="关闭" onClick={close}>
            <CloseIcon />
          </button>
        )}
      </header>
      <div className="k-screenshot-dialog-divider" />
      <div
        className="k-screenshot-dialog-content"
        ref={content}
        onScroll={onScroll}
        onWheel={markUserInput}
        onTouchMove={markUserInput}
        onKeyDown={markUserInput}
        onMouseDown={markUserInput}
      >
        <div className="k-screenshot-dialog-inner">
          {request &&
            (request.actionType === 'qrcode' ? (
              <Qrcode qrcodeList={request.qrcodeList} close={close} />
            ) : (
              <Chat close={close} />
            ))}
        </div>
      </div>
      <ChatStyles />
      {showScrollDown && (
        <button
          type="button"
          className={`k-screenshot-dialog-scroll-down${chatDone ? '' : ' is-streaming'}`}
          aria-label="滚动到底部"
          onClick={scrollDown}
        >
          <ArrowDownIcon />
        </button>
      )}
    </div>
  );
}
