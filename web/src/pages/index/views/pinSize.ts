// Sizes of a pin window. Wheel zoom works on the page's CSS size; the edge grips work in
// logical pixels (physical divided by the monitor's scale factor). Results are rounded down.

export interface PinSize {
  width: number;
  height: number;
}

export interface PinLimits {
  initial: PinSize;
  min: PinSize;
  max: PinSize;
  // initial width / initial height, three decimals.
  aspect: number;
}

export const PIN_MIN_SIDE = 150;
export const PIN_MAX_FACTOR = 8;
export const PIN_ZOOM_STEP = 0.1;

const round = (v: number, decimals: number) => Math.round(v * 10 ** decimals) / 10 ** decimals;

// From the window's inner size at opening, in CSS pixels.
export function pinLimits(innerWidth: number, innerHeight: number): PinLimits {
  const width = Math.max(1, Math.floor(innerWidth));
  const height = Math.max(1, Math.floor(innerHeight));
  return {
    initial: { width, height },
    min: { width: Math.min(PIN_MIN_SIDE, width), height: Math.min(PIN_MIN_SIDE, height) },
    max: { width: Math.floor(width * PIN_MAX_FACTOR), height: Math.floor(height * PIN_MAX_FACTOR) },
    aspect: round(width / height, 3),
  };
}

// +1 for the wheel turned up, -1 for down. Stops where the width would fall below 150 pixels
// (rounded to one decimal) and at 8.
export function nextZoom(zoom: number, direction: 1 | -1, limits: PinLimits): number {
  const floor = round(PIN_MIN_SIDE / limits.initial.width, 1);
  return Math.max(floor, Math.min(PIN_MAX_FACTOR, round(zoom + direction * PIN_ZOOM_STEP, 1)));
}

// Keeps the aspect ratio while bringing a size inside the limits.
export function clampToLimits(width: number, height: number, limits: PinLimits): PinSize {
  const { min, max, aspect } = limits;
  let w = width;
  let h = height;
  if (w < min.width) {
    w = min.width;
    h = w / aspect;
  }
  if (h < min.height) {
    h = min.height;
    w = Math.max(h * aspect, min.width);
  }
  if (w > max.width) {
    w = max.width;
    h = w / aspect;
  }
  if (h > max.height) {
    h = max.height;
    w = Math.min(h * aspect, max.width);
  }
  return { width: Math.floor(w), height: Math.floor(h) };
}

// The window's CSS size at a zoom: the size at opening times the zoom, rounded down, inside
// the limits. Taken from the size at opening, not from the window's size at the moment: a
// window that has not followed its last size yet must not make the next step wrong.
export function zoomedSize(zoom: number, limits: PinLimits): PinSize {
  return clampToLimits(Math.floor(limits.initial.width * zoom), Math.floor(limits.initial.height * zoom), limits);
}

// A rectangle of the screen in logical pixels (the monitor the pin is on).
export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface WheelZoom extends PinSize {
  // The zoom the size shows: its width over the width at opening (the label's value). It
  // differs from the step's zoom where the limits or the monitor held the size back.
  zoom: number;
  left: number;
  top: number;
  // The window's position changes, not only its size.
  moves: boolean;
}

// A wheel step to `zoom` of the pin whose top-left corner is at (left, top) on a monitor: the
// size at that zoom, no larger than the monitor (aspect kept), and a position that keeps the
// whole window on the monitor, moved only as far as needed (the top-left corner wins when the
// pin cannot fit).
export function wheelZoom(zoom: number, limits: PinLimits, left: number, top: number, monitor: ScreenBox | null): WheelZoom {
  let { width, height } = zoomedSize(zoom, limits);
  if (monitor && monitor.width > 0 && monitor.height > 0) {
    if (width > monitor.width) {
      width = monitor.width;
      height = width / limits.aspect;
    }
    if (height > monitor.height) {
      height = monitor.height;
      width = height * limits.aspect;
    }
    width = Math.floor(width);
    height = Math.floor(height);
  }
  let x = left;
  let y = top;
  if (monitor) {
    x = Math.max(monitor.left, Math.min(x, monitor.left + monitor.width - width));
    y = Math.max(monitor.top, Math.min(y, monitor.top + monitor.height - height));
  }
  return { width, height, zoom: width / limits.initial.width, left: Math.floor(x), top: Math.floor(y), moves: Math.floor(x) !== Math.floor(left) || Math.floor(y) !== Math.floor(top) };
}

export type Grip = 'top' | 'right' | 'bottom' | 'left' | 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

export const GRIPS: readonly Grip[] = ['top', 'right', 'bottom', 'left', 'top-left', 'top-right', 'bottom-left', 'bottom-right'];

export const GRIP_CURSORS: Readonly<Record<Grip, string>> = {
  top: 'ns-resize',
  bottom: 'ns-resize',
  left: 'ew-resize',
  right: 'ew-resize',
  'top-left': 'nwse-resize',
  'bottom-right': 'nwse-resize',
  'top-right': 'nesw-resize',
  'bottom-left': 'nesw-resize',
};

// The window at the press, logical pixels.
export interface GripStart {
  width: number;
  height: number;
  left: number;
  top: number;
}

export interface GripResult extends PinSize {
  left: number;
  top: number;
  // The window's position changes, not only its size.
  moves: boolean;
}

// Size and position while a grip is dragged by (dx, dy) since the press. Grips on the left or
// top edge move the window so that the opposite edge stays; below the smallest size the
// window stays where it was at the press.
export function gripResize(grip: Grip, start: GripStart, dx: number, dy: number, limits: PinLimits): GripResult {
  const { aspect } = limits;
  const right = start.left + start.width;
  const bottom = start.top + start.height;
  const byWidth = (w: number): PinSize => ({ width: w, height: w / aspect });
  const byHeight = (h: number): PinSize => ({ width: h * aspect, height: h });
  const wide = Math.abs(dx) > Math.abs(dy);
  let size: PinSize;
  let movesLeft = false;
  let movesTop = false;
  switch (grip) {
    case 'right':
      size = byWidth(start.width + dx);
      break;
    case 'bottom':
      size = byHeight(start.height + dy);
      break;
    case 'bottom-right':
      size = wide ? byWidth(start.width + dx) : byHeight(start.height + dy);
      break;
    case 'bottom-left':
      size = wide ? byWidth(start.width - dx) : byHeight(start.height + dy);
      movesLeft = true;
      break;
    case 'top-right':
      size = wide ? byWidth(start.width + dx) : byHeight(start.height - dy);
      movesTop = true;
      break;
    case 'top-left':
      size = wide ? byWidth(start.width - dx) : byHeight(start.height - dy);
      movesLeft = true;
      movesTop = true;
      break;
    case 'left':
      size = byWidth(start.width - dx);
      movesLeft = true;
      break;
    case 'top':
      size = byHeight(start.height - dy);
      movesTop = true;
      break;
  }
  const tooSmall = size.width < limits.min.width || size.height < limits.min.height;
  const clamped = clampToLimits(size.width, size.height, limits);
  if (tooSmall) return { ...clamped, left: Math.floor(start.left), top: Math.floor(start.top), moves: false };
  return {
    ...clamped,
    left: Math.floor(movesLeft ? right - clamped.width : start.left),
    top: Math.floor(movesTop ? bottom - clamped.height : start.top),
    moves: movesLeft || movesTop,
  };
}
