// Geometry of the long-capture overlay: page pixels relative to the drawing area unless a name
// says device. The selection has no minimum when drawn; a resize makes both sides at least
// MIN_SIDE, a move keeps the size.
import type { Direction, Point, Rect, Size } from '../screenshot/geometry';

export const MIN_SIDE = 200;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// The selection after a move or resize gesture from `origin` by the pointer offset (dx, dy).
export function adjustSelection(direction: Direction, origin: Rect, dx: number, dy: number, area: Size): Rect {
  if (direction === 'move') {
    const x = clamp(origin.x + dx, 0, Math.max(0, area.width - origin.width));
    const y = clamp(origin.y + dy, 0, Math.max(0, area.height - origin.height));
    return { x, y, width: Math.round(origin.width), height: Math.round(origin.height) };
  }
  const names = (edge: string) => direction.includes(edge);
  let left = origin.x;
  let top = origin.y;
  let right = origin.x + origin.width;
  let bottom = origin.y + origin.height;
  if (names('left')) left = Math.min(left + dx, right - MIN_SIDE);
  if (names('right')) right = Math.max(right + dx, left + MIN_SIDE);
  if (names('top')) top = Math.min(top + dy, bottom - MIN_SIDE);
  if (names('bottom')) bottom = Math.max(bottom + dy, top + MIN_SIDE);
  left = clamp(left, 0, area.width);
  right = clamp(right, 0, area.width);
  top = clamp(top, 0, area.height);
  bottom = clamp(bottom, 0, area.height);
  // A side still short grows from the edge the handle does not move.
  if (right - left < MIN_SIDE) {
    if (names('left') && !names('right')) left = right - MIN_SIDE;
    else right = left + MIN_SIDE;
  }
  if (bottom - top < MIN_SIDE) {
    if (names('top') && !names('bottom')) top = bottom - MIN_SIDE;
    else bottom = top + MIN_SIDE;
  }
  // Kept on the drawing area where it fits.
  const shiftX = right > area.width ? area.width - right : left < 0 ? -left : 0;
  const shiftY = bottom > area.height ? area.height - bottom : top < 0 ? -top : 0;
  return { x: left + shiftX, y: top + shiftY, width: Math.round(right - left), height: Math.round(bottom - top) };
}

// The selection between the press point and the pointer, corners ordered and clamped.
export function drawnSelection(start: Point, point: Point, area: Size): Rect {
  const x1 = clamp(Math.min(start.x, point.x), 0, area.width);
  const x2 = clamp(Math.max(start.x, point.x), 0, area.width);
  const y1 = clamp(Math.min(start.y, point.y), 0, area.height);
  const y2 = clamp(Math.max(start.y, point.y), 0, area.height);
  return { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

// What the start sends: the selection in device pixels, each rounded, and the ratio.
export function startArguments(selection: Rect, ratio: number) {
  return {
    x: Math.round(selection.x * ratio),
    y: Math.round(selection.y * ratio),
    width: Math.round(selection.width * ratio),
    height: Math.round(selection.height * ratio),
    scaleFactor: ratio,
  };
}

const PREVIEW = 300;
const GAP = 10;
const MARGIN = 20;
// Room a side needs for the preview: its width and the gap.
const ROOM = PREVIEW + GAP;

// Where the preview of the stitched image goes beside the selection S on the drawing area, for
// an image of width / height ratio q: right of S, else left, above, below, and inside S when
// none of them has room. The first case that fits wins.
export function previewPlacement(s: Rect, area: Size, q: number): Rect {
  if (!(q > 0) || !Number.isFinite(q)) return { x: 0, y: 0, width: 0, height: 0 };
  let width = PREVIEW;
  let height = PREVIEW / q;
  const bottom = s.y + s.height;
  const beside = (x: (w: number) => number): Rect => {
    let y = bottom - height;
    if (y < MARGIN) {
      y = MARGIN;
      if (bottom - MARGIN > 0) {
        height = bottom - MARGIN;
        width = height * q;
        if (width > PREVIEW) {
          width = PREVIEW;
          height = PREVIEW / q;
        }
      }
    }
    return { x: x(width), y, width, height };
  };
  // Above and below: at most as wide as the preview, and on the drawing area.
  const fitWidth = (x: number) => {
    if (width > PREVIEW) {
      width = PREVIEW;
      height = width / q;
    }
    return Math.max(0, Math.min(x, area.width - width));
  };
  if (area.width - (s.x + s.width) >= ROOM) return beside(() => s.x + s.width + GAP);
  if (s.x >= ROOM) return beside((w) => s.x - w - GAP);
  if (s.y >= ROOM) {
    height = s.y - GAP < height ? s.y - GAP : Math.min(height, PREVIEW);
    width = height * q;
    const x = fitWidth(s.x);
    return { x, y: Math.max(MARGIN, s.y - height - GAP), width, height };
  }
  const below = area.height - bottom;
  if (below >= ROOM) {
    height = below - GAP < height ? below - GAP : Math.min(height, PREVIEW);
    width = height * q;
    const x = fitWidth(s.x);
    return { x, y: bottom + GAP, width, height };
  }
  height = Math.min(height, s.height / 3);
  width = height * q;
  if (width > s.width - 2 * MARGIN) {
    width = s.width - 2 * MARGIN;
    height = width / q;
  }
  let y = s.y + GAP;
  if (y + height > bottom - GAP) {
    height = bottom - GAP - y;
    width = height * q;
  }
  y = Math.max(MARGIN, y);
  return { x: s.x + GAP, y, width, height };
}
