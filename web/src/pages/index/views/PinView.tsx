import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { CloseOutlined, EditOutlined } from '@ant-design/icons';

import { convertFileSrc } from '../../../bridge/core';
import { command } from '../../../bridge/commands';
import { listen } from '../../../bridge/events';
import { exists } from '../../../bridge/fs';
import { appLocalDataDir, join } from '../../../bridge/path';
import { getCurrentWindow, LogicalPosition, LogicalSize } from '../../../bridge/window';
import { dragMoving, setWindowResize } from '../../../common/window';
import { WindowButton } from '../../../common/WindowButton';
import { store } from '../../../store/pageStore';
import './PinView.css';
import { GRIP_CURSORS, GRIPS, gripResize, nextZoom, pinLimits, wheelZoom, type Grip, type GripStart, type PinLimits } from './pinSize';

// A pinned image (window `pin_panel_` + the capture's stem): zoom with the wheel, resize from
// the edges keeping the aspect ratio, move by dragging the image, close with Escape or the
// close button, edit in the preview window.

const PIN_PREFIX = 'pin_panel_';
// Milliseconds the zoom label stays, then fades.
const ZOOM_LABEL_MS = 1000;
const ZOOM_FADE_MS = 500;

interface PinImage {
  // Local-file address with "?t=<epoch ms>".
  address: string;
  realPath: string;
  // Found in the capture folder: the preview can edit it.
  editable: boolean;
}

async function captureFolder(): Promise<string> {
  const custom = await store.get<unknown>('custom_screenshots_path');
  if (typeof custom === 'string' && custom.length > 0) return custom;
  return join(await appLocalDataDir(), 'Screenshots');
}

// The capture in the capture folder, else its copy in `Pins`.
async function locatePinImage(stem: string): Promise<PinImage> {
  const name = `${stem}.png`;
  let inCaptures: string | null = null;
  try {
    const candidate = await join(await captureFolder(), name);
    if (await exists(candidate)) inCaptures = candidate;
  } catch (err) {
    console.warn('检查文件存在性失败，尝试从 Pins 目录读取:', err);
  }
  const realPath = inCaptures ?? (await join(await appLocalDataDir(), 'Pins', name));
  return { address: `${convertFileSrc(realPath)}?t=${Date.now()}`, realPath, editable: inCaptures !== null };
}

// Scale of the window's monitor; 1 when no monitor is reported.
async function monitorScale(): Promise<number> {
  try {
    const monitor = await getCurrentWindow().currentMonitor();
    const s = monitor?.scaleFactor;
    return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : 1;
  } catch {
    return 1;
  }
}

function useZoomLabel(): [string | null, boolean, (zoom: number) => void] {
  const [text, setText] = useState<string | null>(null);
  const [fading, setFading] = useState(false);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);
  const show = useCallback((zoom: number) => {
    for (const t of timers.current) clearTimeout(t);
    setText(`${Math.round(zoom * 100)}%`);
    setFading(false);
    timers.current = [
      setTimeout(() => setFading(true), ZOOM_LABEL_MS),
      setTimeout(() => setText(null), ZOOM_LABEL_MS + ZOOM_FADE_MS),
    ];
  }, []);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  return [text, fading, show];
}

interface GripGesture {
  grip: Grip;
  pointerX: number;
  pointerY: number;
  start: GripStart;
  // The last size asked for; the zoom follows it at the release.
  width: number;
}

export default function PinView() {
  const label = getCurrentWindow().label;
  // Empty for a window that is no pin: there is no picture to look for.
  const stem = label.startsWith(PIN_PREFIX) ? label.slice(PIN_PREFIX.length) : '';
  const [image, setImage] = useState<PinImage | null>(null);
  const [hover, setHover] = useState(false);
  const [zoomText, zoomFading, showZoom] = useZoomLabel();
  const limits = useRef<PinLimits | null>(null);
  const zoom = useRef(1);
  const focused = useRef(document.hasFocus());
  const gesture = useRef<GripGesture | null>(null);
  const realPath = useRef<string | null>(null);

  const load = useCallback(() => {
    if (!stem) {
      console.warn(`[pin] 窗口 ${label} 不是贴图窗口`);
      return;
    }
    locatePinImage(stem).then(
      (found) => {
        realPath.current = found.realPath;
        setImage(found);
      },
      (err: unknown) => console.error(`[pin] 读取贴图失败: ${String(err)}`),
    );
  }, [stem, label]);

  useEffect(() => {
    limits.current = pinLimits(window.innerWidth, window.innerHeight);
    zoom.current = 1;
    showZoom(1);
    load();
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen('refresh_image', () => load()).then(
      (u) => {
        if (gone) u();
        else unlisten = u;
      },
      (err: unknown) => console.error(`设置刷新监听器失败: ${String(err)}`),
    );
    const onFocus = () => (focused.current = true);
    const onBlur = () => (focused.current = false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      gone = true;
      unlisten?.();
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, [load, showZoom]);

  const close = useCallback(() => {
    if (!realPath.current) return;
    command('close_panel', { label }).catch((err: unknown) => console.warn('关闭贴图面板失败:', err));
  }, [label]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && focused.current) close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  // The page never scrolls; the wheel zooms the window. Steps run one after another: each
  // reads where the window is and on which monitor before it sizes and places it.
  const wheelSteps = useRef<Promise<void>>(Promise.resolve());
  useEffect(() => {
    const step = async (direction: 1 | -1) => {
      const lim = limits.current;
      if (!lim) return;
      const next = nextZoom(zoom.current, direction, lim);
      if (next === zoom.current) return;
      const win = getCurrentWindow();
      const [position, monitor] = await Promise.all([win.innerPosition(), win.currentMonitor()]);
      const s = monitor?.scaleFactor && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
      const area = monitor
        ? { left: monitor.position.x / s, top: monitor.position.y / s, width: monitor.size.width / s, height: monitor.size.height / s }
        : null;
      const r = wheelZoom(next, lim, position.x / s, position.y / s, area);
      if (Math.abs(r.zoom - zoom.current) < 1e-9) return;
      zoom.current = r.zoom;
      showZoom(r.zoom);
      await setWindowResize(r.width, r.height);
      if (r.moves) await win.setPosition(new LogicalPosition(r.left, r.top));
    };
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      if (e.deltaY === 0) return;
      const direction = e.deltaY < 0 ? 1 : -1;
      wheelSteps.current = wheelSteps.current
        .then(() => step(direction))
        .catch((err: unknown) => console.error(`[pin] 设置窗口大小失败: ${String(err)}`));
    };
    window.addEventListener('wheel', onWheel, { passive: false });
    return () => window.removeEventListener('wheel', onWheel);
  }, [showZoom]);

  const onGripDown = async (grip: Grip, e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const pointerX = e.screenX;
    const pointerY = e.screenY;
    const win = getCurrentWindow();
    const factor = await monitorScale();
    try {
      const [size, position] = await Promise.all([win.innerSize(), win.innerPosition()]);
      gesture.current = {
        grip,
        pointerX,
        pointerY,
        width: size.width / factor,
        start: {
          width: size.width / factor,
          height: size.height / factor,
          left: position.x / factor,
          top: position.y / factor,
        },
      };
    } catch (err) {
      console.error(`获取窗口位置失败: ${String(err)}`);
    }
  };

  const onGripMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    const lim = limits.current;
    if (!g || !lim) return;
    const r = gripResize(g.grip, g.start, e.screenX - g.pointerX, e.screenY - g.pointerY, lim);
    g.width = r.width;
    const win = getCurrentWindow();
    win.setSize(new LogicalSize(r.width, r.height)).catch((err: unknown) => console.error(`[pin] 设置窗口大小失败: ${String(err)}`));
    if (r.moves) {
      win
        .setPosition(new LogicalPosition(r.left, r.top))
        .catch((err: unknown) => console.error(`[pin] 设置窗口位置失败: ${String(err)}`));
    }
  };

  const onGripUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g) return;
    gesture.current = null;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    const lim = limits.current;
    if (lim) zoom.current = g.width / lim.initial.width;
  };

  const edit = () => {
    if (!image) return;
    command('show_preview_window', {
      imgUrl: image.address,
      imageName: `${stem}.png`,
      mode: 'edit',
      fromPin: true,
      realPath: image.realPath,
    }).catch((err: unknown) => console.error(`[pin] 打开编辑窗口失败: ${String(err)}`));
  };

  return (
    <div
      className="k-screenshot-pin"
      data-view="pin"
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      {image && (
        <img
          className="k-screenshot-pin-image"
          src={image.address}
          alt=""
          draggable={false}
          onMouseDown={dragMoving}
        />
      )}
      {zoomText && (
        <div className="k-screenshot-pin-zoom" data-testid="pin-zoom" style={{ opacity: zoomFading ? 0 : 1 }}>
          {zoomText}
        </div>
      )}
      {hover && (
        <>
          <WindowButton tip="关闭" className="k-screenshot-pin-button k-screenshot-pin-close" onClick={close}>
            <CloseOutlined />
          </WindowButton>
          {image?.editable && (
            <WindowButton tip="编辑" className="k-screenshot-pin-button k-screenshot-pin-edit" onClick={edit}>
              <EditOutlined />
            </WindowButton>
          )}
        </>
      )}
      {GRIPS.map((grip) => (
        <div
          key={grip}
          className={`k-screenshot-pin-grip k-screenshot-pin-grip-${grip}`}
          style={{ cursor: GRIP_CURSORS[grip] }}
          onPointerDown={(e) => void onGripDown(grip, e)}
          onPointerMove={onGripMove}
          onPointerUp={onGripUp}
          onPointerCancel={onGripUp}
        />
      ))}
    </div>
  );
}
