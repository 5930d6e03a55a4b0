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

// The window's CSS size after a zoom change from `oldZoom` to `newZoom`.
export function zoomedSize(inner: PinSize, oldZoom: number, newZoom: number, limits: PinLimits): PinSize {
  const ratio = newZoom / oldZoom;
  return clampToLimits(Math.floor(inner.width * ratio), Math.floor(inner.height * ratio), limits);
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
