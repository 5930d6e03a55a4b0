import { useEffect, useState } from 'react';

import { AppWindow, getCurrentWindow, LogicalSize, PhysicalSize } from '../bridge/window';
import { platformName, platformReady } from './platform';

// Window utilities shared by the pages. The text-scale fit exists for Windows, whose system
// text scaling enlarges pages beyond the monitor's scale factor; on other platforms the page's
// device-pixel ratio is the window's scale factor and there is nothing to fit.

function textScaleApplies(platform: string): boolean {
  return platform === 'windows';
}

// Resizes the window so that its content fits the system text scale, then focuses it: the
// page area (physical pixels) divided by the scale factor and multiplied by devicePixelRatio.
// With `useMonitorScale` the scale factor of the window's monitor is used instead of the
// window's own. Nothing happens when no scale factor (or monitor) is reported.
export async function fitWindowToScale(useMonitorScale = false): Promise<void> {
  if (!textScaleApplies(await platformReady)) return;
  const win = getCurrentWindow();
  const area = await win.innerSize();
  const scale = useMonitorScale ? (await win.currentMonitor())?.scaleFactor : await win.scaleFactor();
  if (!scale || !Number.isFinite(scale) || scale <= 0) return;
  const ratio = window.devicePixelRatio;
  await win.setSize(new PhysicalSize(Math.floor((area.width / scale) * ratio), Math.floor((area.height / scale) * ratio)));
  await win.setFocus();
}

// The system text scale: devicePixelRatio divided by the window's scale factor; 1 where the
// fit does not apply.
export async function getTextScaleRatio(): Promise<number> {
  if (!textScaleApplies(await platformReady)) return 1;
  const scale = await getCurrentWindow().scaleFactor();
  return window.devicePixelRatio / scale;
}

// The inverse of the text scale, for pages that receive sizes the system text scale has
// enlarged (the recording and long-capture overlays): 1 where the fit does not apply or the
// ratio is not a positive number.
export async function getInverseFontScale(): Promise<number> {
  const ratio = await getTextScaleRatio();
  return Number.isFinite(ratio) && ratio > 0 ? 1 / ratio : 1;
}

// The scale factor of the monitor the window is on; devicePixelRatio when no monitor is
// reported.
export async function getCurrentScaleFactor(): Promise<number> {
  const monitor = await getCurrentWindow().currentMonitor();
  return monitor?.scaleFactor ?? window.devicePixelRatio;
}

// The whole-desktop overlays; while one is visible, a resized window must not take the focus
// from it.
const OVERLAY_LABELS = ['screenshot_panel_all', 'screen_recording_panel_all', 'scroll_screenshot_panel_all'];

async function anyOverlayVisible(): Promise<boolean> {
  const visible = await Promise.all(
    OVERLAY_LABELS.map((label) => new AppWindow(label).isVisible().then((v) => v === true, () => false)),
  );
  return visible.includes(true);
}

// Sizes the window so that its page shows `width` by `height` CSS pixels: the logical size is
// corrected by devicePixelRatio over the window's scale factor (1 where the system scales
// text no further, and where no scale factor is reported), then the window takes the focus
// unless a capture overlay is visible. On macOS only the size is set.
export async function setWindowResize(width: number, height: number): Promise<void> {
  const win = getCurrentWindow();
  if ((await platformReady) === 'macos') {
    await win.setSize(new LogicalSize(width, height));
    return;
  }
  const scale = await win.scaleFactor().catch(() => undefined);
  const ratio = typeof scale === 'number' && Number.isFinite(scale) && scale > 0 ? window.devicePixelRatio / scale : 1;
  await win.setSize(new LogicalSize(width * ratio, height * ratio));
  if (!(await anyOverlayVisible())) await win.setFocus();
}

// Pixels the pointer must travel on macOS before a press becomes a window move.
const MAC_DRAG_THRESHOLD = 5;

export interface DragPress {
  button: number;
  detail: number;
  target: EventTarget | null;
  currentTarget: EventTarget | null;
  clientX: number;
  clientY: number;
  preventDefault(): void;
  stopPropagation(): void;
}

function startDragging(): void {
  getCurrentWindow()
    .startDragging()
    .catch((err: unknown) => console.error(`[window] 拖动窗口失败: ${String(err)}`));
}

// Mouse-down handler of a drag area: a primary-button press (single or double click) on the
// element itself, not on a child, moves the window. On macOS the move starts only once the
// pointer has travelled 5 px with the button held.
export function dragMoving(event: DragPress): void {
  if (event.button !== 0 || event.detail > 2 || event.target !== event.currentTarget) return;
  event.preventDefault();
  event.stopPropagation();
  if (platformName !== 'macos') {
    startDragging();
    return;
  }
  const element = event.currentTarget as HTMLElement | null;
  if (!element) return;
  const x0 = event.clientX;
  const y0 = event.clientY;
  const stop = () => {
    element.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', stop);
  };
  const move = (e: MouseEvent) => {
    if (Math.abs(e.clientX - x0) >= MAC_DRAG_THRESHOLD || Math.abs(e.clientY - y0) >= MAC_DRAG_THRESHOLD) {
      stop();
      startDragging();
    }
  };
  element.addEventListener('mousemove', move);
  window.addEventListener('mouseup', stop);
}

// The page zoom that undoes the system text scale (1 where there is none to undo).
export function useZoom(): number {
  const [zoom, setZoom] = useState(1);
  useEffect(() => {
    let live = true;
    getTextScaleRatio()
      .then((ratio) => {
        if (live && Number.isFinite(ratio) && ratio > 0) setZoom(1 / ratio);
      })
      .catch((err: unknown) => console.error(`[window] 读取文字缩放失败: ${String(err)}`));
    return () => {
      live = false;
    };
  }, []);
  return zoom;
}
