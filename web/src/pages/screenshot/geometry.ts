// Geometry of the overlay. Unless a name says device, values are CSS pixels relative to the
// overlay's top-left corner; W and H are the overlay's size (background size / ratio).

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const ZERO_RECT: Rect = Object.freeze({ x: 0, y: 0, width: 0, height: 0 });

export interface Size {
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// What crosses the page boundary: each of x, y, width and height times the ratio, rounded.
export function toDeviceRect(rect: Rect, ratio: number): Rect {
  return {
    x: Math.round(rect.x * ratio),
    y: Math.round(rect.y * ratio),
    width: Math.round(rect.width * ratio),
    height: Math.round(rect.height * ratio),
  };
}

// The rectangle between the press point and the pointer, corners ordered and clamped to the
// overlay.
export function dragRect(start: Point, point: Point, overlay: Size): Rect {
  const x1 = clamp(start.x, 0, overlay.width);
  const y1 = clamp(start.y, 0, overlay.height);
  const x2 = clamp(point.x, 0, overlay.width);
  const y2 = clamp(point.y, 0, overlay.height);
  return { x: Math.min(x1, x2), y: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
}

export type Direction =
  | 'move'
  | 'top'
  | 'top-right'
  | 'right'
  | 'right-bottom'
  | 'bottom'
  | 'bottom-left'
  | 'left'
  | 'left-top';

export const HANDLE_DIRECTIONS: ReadonlyArray<Exclude<Direction, 'move'>> = [
  'top',
  'top-right',
  'right',
  'right-bottom',
  'bottom',
  'bottom-left',
  'left',
  'left-top',
];

export const HANDLE_CURSORS: Readonly<Record<Exclude<Direction, 'move'>, string>> = {
  top: 'ns-resize',
  bottom: 'ns-resize',
  left: 'ew-resize',
  right: 'ew-resize',
  'top-right': 'nesw-resize',
  'bottom-left': 'nesw-resize',
  'right-bottom': 'nwse-resize',
  'left-top': 'nwse-resize',
};

// Where a handle sits, as fractions of the selection's width and height.
export const HANDLE_ANCHORS: Readonly<Record<Exclude<Direction, 'move'>, [number, number]>> = {
  top: [0.5, 0],
  'top-right': [1, 0],
  right: [1, 0.5],
  'right-bottom': [1, 1],
  bottom: [0.5, 1],
  'bottom-left': [0, 1],
  left: [0, 0.5],
  'left-top': [0, 0],
};

export const HANDLE_RADIUS = 5;

// The top-left corner of a handle's box (2 x HANDLE_RADIUS square) around its anchor. Along a
// side shorter than four radii the handles stand out past the edges, so that they leave the
// selection itself to the move area: otherwise the handles of a 5 x 5 selection cover all of
// it and it cannot be moved.
export function handleBox(direction: Exclude<Direction, 'move'>, rect: Rect): Point {
  const [fx, fy] = HANDLE_ANCHORS[direction];
  const out = (side: number, f: number) => (side < 4 * HANDLE_RADIUS ? (f - 0.5) * 2 * HANDLE_RADIUS : 0);
  return {
    x: rect.x + rect.width * fx + out(rect.width, fx) - HANDLE_RADIUS,
    y: rect.y + rect.height * fy + out(rect.height, fy) - HANDLE_RADIUS,
  };
}

// Which edges a direction moves: [left, top, right, bottom].
const EDGES: Readonly<Record<Direction, [boolean, boolean, boolean, boolean]>> = {
  move: [true, true, true, true],
  top: [false, true, false, false],
  'top-right': [false, true, true, false],
  right: [false, false, true, false],
  'right-bottom': [false, false, true, true],
  bottom: [false, false, false, true],
  'bottom-left': [true, false, false, true],
  left: [true, false, false, false],
  'left-top': [true, true, false, false],
};

// The selection after a move or resize gesture: `origin` is the selection at the press, (dx,
// dy) the pointer's offset since then. Edges dragged past the opposite one swap; edges are
// clamped to the overlay, and a move keeps the size and stops at the border; the result is at
// least 1 by 1.
export function adjustRect(direction: Direction, origin: Rect, dx: number, dy: number, overlay: Size): Rect {
  const [ml, mt, mr, mb] = EDGES[direction];
  let left = origin.x + (ml ? dx : 0);
  let top = origin.y + (mt ? dy : 0);
  let right = origin.x + origin.width + (mr ? dx : 0);
  let bottom = origin.y + origin.height + (mb ? dy : 0);

  if (direction === 'move') {
    if (left < 0) left = 0;
    if (left + origin.width > overlay.width) left = overlay.width - origin.width;
    if (top < 0) top = 0;
    if (top + origin.height > overlay.height) top = overlay.height - origin.height;
    left = Math.max(0, left);
    top = Math.max(0, top);
    return { x: left, y: top, width: Math.max(1, origin.width), height: Math.max(1, origin.height) };
  }

  if (left > right) [left, right] = [right, left];
  if (top > bottom) [top, bottom] = [bottom, top];
  left = clamp(left, 0, overlay.width);
  right = clamp(right, 0, overlay.width);
  top = clamp(top, 0, overlay.height);
  bottom = clamp(bottom, 0, overlay.height);
  let width = right - left;
  let height = bottom - top;
  if (width < 1) {
    width = 1;
    if (left + width > overlay.width) left = Math.max(0, overlay.width - width);
  }
  if (height < 1) {
    height = 1;
    if (top + height > overlay.height) top = Math.max(0, overlay.height - height);
  }
  return { x: left, y: top, width, height };
}

export function containsPoint(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
}

// The window under the pointer: the greatest level wins, among equal levels the later entry.
export function pickWindow<T extends Rect & { level: number }>(windows: readonly T[], p: Point): T | null {
  let best: T | null = null;
  for (const w of windows) {
    if (!containsPoint(w, p)) continue;
    if (!best || w.level >= best.level) best = w;
  }
  return best;
}

export function sizeLabelText(rect: Rect): string {
  return `${Math.round(rect.width)}*${Math.round(rect.height)}`;
}

// Gap between the size label and the selection's top edge.
export const SIZE_LABEL_GAP = 10;

export function sizeLabelPosition(rect: Rect, label: Size, overlay: Size): Point {
  let left = rect.x;
  if (left + label.width > overlay.width) left = overlay.width - label.width;
  const top = clamp(rect.y - (label.height + SIZE_LABEL_GAP), 0, overlay.height - label.height);
  return { x: left, y: top };
}

// Gap between the selection and the toolbar, and between the toolbar and the bottom border.
export const TOOLBAR_GAP = 10;

// Below the selection, right-aligned with it; above when it would come closer than the gap to
// the bottom border; kept inside the overlay.
export function toolbarPosition(rect: Rect, toolbar: Size, overlay: Size): Point {
  let x = rect.x + rect.width - toolbar.width;
  let y = rect.y + rect.height + TOOLBAR_GAP;
  if (y + toolbar.height > overlay.height - TOOLBAR_GAP) y = rect.y - toolbar.height - TOOLBAR_GAP;
  x = clamp(x, 0, overlay.width - toolbar.width);
  if (y < 0) y = 0;
  if (y > overlay.height - toolbar.height) y = overlay.height - toolbar.height - TOOLBAR_GAP;
  return { x, y };
}

// A dragged toolbar's corner, kept inside the overlay.
export function draggedToolbarPosition(corner: Point, toolbar: Size, overlay: Size): Point {
  return {
    x: clamp(corner.x, 0, overlay.width - toolbar.width),
    y: clamp(corner.y, 0, overlay.height - toolbar.height),
  };
}

// Distance of the magnifier box from the pointer.
export const MAGNIFIER_OFFSET = 15;

export function magnifierPosition(pointer: Point, box: Size, overlay: Size): Point {
  let x = pointer.x + MAGNIFIER_OFFSET;
  let y = pointer.y + MAGNIFIER_OFFSET;
  if (x + box.width > overlay.width) x = pointer.x - box.width - MAGNIFIER_OFFSET;
  if (y + box.height > overlay.height) y = pointer.y - MAGNIFIER_OFFSET - box.height;
  return { x, y };
}

// Side of the zoomed block in device pixels, and the zoom factor.
export const ZOOM_BLOCK = 12;
export const ZOOM_FACTOR = 10;

// The sampled pixel (device pixels, rounded down, inside the image) and the top-left corner of
// the zoom block around it, which stays inside the image.
export function samplePoints(sample: Point, image: Size): { pixel: Point; block: Point } {
  const px = Math.floor(sample.x);
  const py = Math.floor(sample.y);
  return {
    pixel: { x: clamp(px, 0, image.width - 1), y: clamp(py, 0, image.height - 1) },
    block: {
      x: clamp(px - ZOOM_BLOCK / 2, 0, Math.max(0, image.width - ZOOM_BLOCK)),
      y: clamp(py - ZOOM_BLOCK / 2, 0, Math.max(0, image.height - ZOOM_BLOCK)),
    },
  };
}

const hex2 = (v: number) => v.toString(16).toUpperCase().padStart(2, '0');

export function hexColor(r: number, g: number, b: number): string {
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

// Alpha 0 to 255 as 0 to 1 with two decimals.
export function alphaOf(a: number): number {
  return Math.round((a / 255) * 100) / 100;
}
