// Geometry of the long-capture overlay: page pixels relative to the drawing area unless a name
// says device. The selection has no minimum when drawn; a resize makes both sides at least
// MIN_SIDE, a move keeps the size.
import { moveRect, resizeRect, toDeviceRect, type Direction, type Rect, type Size } from '../../overlay/region';

export const MIN_SIDE = 200;

// The selection after a move or resize gesture from `origin` by the pointer offset (dx, dy);
// either way its sides come out rounded.
export function adjustSelection(direction: Direction, origin: Rect, dx: number, dy: number, area: Size): Rect {
  if (direction !== 'move') return resizeRect(direction, origin, dx, dy, area, MIN_SIDE);
  const moved = moveRect(origin, dx, dy, area);
  return { ...moved, width: Math.round(moved.width), height: Math.round(moved.height) };
}

// What the start sends: the selection in device pixels, each rounded, and the ratio.
export function startArguments(selection: Rect, ratio: number) {
  return { ...toDeviceRect(selection, ratio), scaleFactor: ratio };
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
