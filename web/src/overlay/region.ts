// Geometry of a region selected on an overlay: the capture, recording and long-capture
// overlays draw, move and resize it the same way. Unless a name says device, values are CSS
// pixels relative to the overlay's top-left corner; `area` is the overlay's size.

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

export const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// What crosses the page boundary: each of x, y, width and height times the ratio, rounded.
export function toDeviceRect(rect: Rect, ratio: number): Rect {
  return {
    x: Math.round(rect.x * ratio),
    y: Math.round(rect.y * ratio),
    width: Math.round(rect.width * ratio),
    height: Math.round(rect.height * ratio),
  };
}

// One side of a drawn region widened to `minSide`: forwards when that fits, else backwards
// from the far edge, never past 0.
function widen(start: number, length: number, limit: number, minSide: number): [number, number] {
  if (length >= minSide) return [start, length];
  if (start + minSide <= limit) return [start, minSide];
  const from = Math.max(0, start + length - minSide);
  return [from, Math.min(minSide, limit - from)];
}

// The region between the press point and the pointer, dragged in any direction: corners
// ordered and clamped to the area, a side shorter than `minSide` widened.
export function dragRect(start: Point, point: Point, area: Size, minSide = 0): Rect {
  const x1 = clamp(Math.min(start.x, point.x), 0, area.width);
  const x2 = clamp(Math.max(start.x, point.x), 0, area.width);
  const y1 = clamp(Math.min(start.y, point.y), 0, area.height);
  const y2 = clamp(Math.max(start.y, point.y), 0, area.height);
  const [x, width] = widen(x1, x2 - x1, area.width, minSide);
  const [y, height] = widen(y1, y2 - y1, area.height, minSide);
  return { x, y, width, height };
}

// What a press on a region takes: its inside moves it, a handle resizes it.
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

export type Handle = Exclude<Direction, 'move'>;

export const HANDLE_DIRECTIONS: ReadonlyArray<Handle> = [
  'top',
  'top-right',
  'right',
  'right-bottom',
  'bottom',
  'bottom-left',
  'left',
  'left-top',
];

export const HANDLE_CURSORS: Readonly<Record<Handle, string>> = {
  top: 'ns-resize',
  bottom: 'ns-resize',
  left: 'ew-resize',
  right: 'ew-resize',
  'top-right': 'nesw-resize',
  'bottom-left': 'nesw-resize',
  'right-bottom': 'nwse-resize',
  'left-top': 'nwse-resize',
};

// Where a handle sits, as fractions of the region's width and height.
export const HANDLE_ANCHORS: Readonly<Record<Handle, [number, number]>> = {
  top: [0.5, 0],
  'top-right': [1, 0],
  right: [1, 0.5],
  'right-bottom': [1, 1],
  bottom: [0.5, 1],
  'bottom-left': [0, 1],
  left: [0, 0.5],
  'left-top': [0, 0],
};

// Half the side of a handle's square.
export const HANDLE_RADIUS = 5;

// The top-left corner of a handle's box (2 x HANDLE_RADIUS square) around its anchor. Along a
// side shorter than four radii the handles stand out past the edges, so that they leave the
// region itself to the move area: otherwise the handles of a 5 x 5 region cover all of it and
// it cannot be moved. The capture overlay's window draws its handles at the same places.
export function handleBox(handle: Handle, rect: Rect): Point {
  const [fx, fy] = HANDLE_ANCHORS[handle];
  const out = (side: number, f: number) => (side < 4 * HANDLE_RADIUS ? (f - 0.5) * 2 * HANDLE_RADIUS : 0);
  return {
    x: rect.x + rect.width * fx + out(rect.width, fx) - HANDLE_RADIUS,
    y: rect.y + rect.height * fy + out(rect.height, fy) - HANDLE_RADIUS,
  };
}

// What a press at `p` takes on the region `rect`: a handle within its box (of two that
// overlap, the later in HANDLE_DIRECTIONS), else the move area inside the region, else
// nothing. Boxes and area include their top and left edge, not their bottom and right one.
export function hitSelection(rect: Rect, p: Point): Direction | null {
  const within = (x: number, y: number, w: number, h: number) => p.x >= x && p.x < x + w && p.y >= y && p.y < y + h;
  const side = 2 * HANDLE_RADIUS;
  let hit: Direction | null = null;
  for (const handle of HANDLE_DIRECTIONS) {
    const at = handleBox(handle, rect);
    if (within(at.x, at.y, side, side)) hit = handle;
  }
  if (hit) return hit;
  return within(rect.x, rect.y, rect.width, rect.height) ? 'move' : null;
}

// The pointer's shape over what hitSelection found.
export function hitCursor(hit: Direction): string {
  return hit === 'move' ? 'move' : HANDLE_CURSORS[hit];
}

// The region moved by the pointer's offset (dx, dy) since the press: the size stays, and the
// region slides along the area's edges.
export function moveRect(origin: Rect, dx: number, dy: number, area: Size): Rect {
  return {
    x: clamp(origin.x + dx, 0, Math.max(0, area.width - origin.width)),
    y: clamp(origin.y + dy, 0, Math.max(0, area.height - origin.height)),
    width: origin.width,
    height: origin.height,
  };
}

// Which edges a handle moves: [left, top, right, bottom].
const EDGES: Readonly<Record<Handle, [boolean, boolean, boolean, boolean]>> = {
  top: [false, true, false, false],
  'top-right': [false, true, true, false],
  right: [false, false, true, false],
  'right-bottom': [false, false, true, true],
  bottom: [false, false, false, true],
  'bottom-left': [true, false, false, true],
  left: [true, false, false, false],
  'left-top': [true, true, false, false],
};

export interface Edges {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The edges after a resize by `handle` from `origin` by the pointer's offset (dx, dy): the
// handle's edges follow the pointer but stop `minSide` before the opposite edge, and every edge
// is clamped to the area. A side can still come out short where the region or the area was
// smaller than the minimum to begin with.
export function resizedEdges(handle: Handle, origin: Rect, dx: number, dy: number, area: Size, minSide: number): Edges {
  const [ml, mt, mr, mb] = EDGES[handle];
  let left = origin.x;
  let top = origin.y;
  let right = origin.x + origin.width;
  let bottom = origin.y + origin.height;
  if (ml) left = Math.min(left + dx, right - minSide);
  if (mr) right = Math.max(right + dx, left + minSide);
  if (mt) top = Math.min(top + dy, bottom - minSide);
  if (mb) bottom = Math.max(bottom + dy, top + minSide);
  return {
    left: clamp(left, 0, area.width),
    top: clamp(top, 0, area.height),
    right: clamp(right, 0, area.width),
    bottom: clamp(bottom, 0, area.height),
  };
}

// The region a resize by `handle` leaves, at least `minSide` by `minSide`: the edges of
// resizedEdges, a side still short grown from the edge the handle does not move, the region
// kept on the area where it fits. Width and height are rounded, x and y not.
export function resizeRect(handle: Handle, origin: Rect, dx: number, dy: number, area: Size, minSide: number): Rect {
  const [ml, mt, mr, mb] = EDGES[handle];
  let { left, top, right, bottom } = resizedEdges(handle, origin, dx, dy, area, minSide);
  if (right - left < minSide) {
    if (ml && !mr) left = right - minSide;
    else right = left + minSide;
  }
  if (bottom - top < minSide) {
    if (mt && !mb) top = bottom - minSide;
    else bottom = top + minSide;
  }
  const shiftX = right > area.width ? area.width - right : left < 0 ? -left : 0;
  const shiftY = bottom > area.height ? area.height - bottom : top < 0 ? -top : 0;
  return { x: left + shiftX, y: top + shiftY, width: Math.round(right - left), height: Math.round(bottom - top) };
}

// The region a resize by `handle` leaves when an edge may pass the opposite one: the two swap
// (the region turns over), every edge is clamped to the area, and a side is at least 1 pixel,
// grown forwards unless that passes the area's far edge.
export function flipResizeRect(handle: Handle, origin: Rect, dx: number, dy: number, area: Size): Rect {
  const [ml, mt, mr, mb] = EDGES[handle];
  let left = origin.x + (ml ? dx : 0);
  let top = origin.y + (mt ? dy : 0);
  let right = origin.x + origin.width + (mr ? dx : 0);
  let bottom = origin.y + origin.height + (mb ? dy : 0);
  if (left > right) [left, right] = [right, left];
  if (top > bottom) [top, bottom] = [bottom, top];
  left = clamp(left, 0, area.width);
  right = clamp(right, 0, area.width);
  top = clamp(top, 0, area.height);
  bottom = clamp(bottom, 0, area.height);
  let width = right - left;
  let height = bottom - top;
  if (width < 1) {
    width = 1;
    if (left + width > area.width) left = Math.max(0, area.width - width);
  }
  if (height < 1) {
    height = 1;
    if (top + height > area.height) top = Math.max(0, area.height - height);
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

// Height of the size label, and its gap to the region's top edge.
export const SIZE_LABEL_HEIGHT = 28;
export const SIZE_LABEL_GAP = 10;

// Above the region's top-left corner, inside the area.
export function sizeLabelPosition(rect: Rect, label: Size, area: Size): Point {
  let left = rect.x;
  if (left + label.width > area.width) left = area.width - label.width;
  const top = clamp(rect.y - (label.height + SIZE_LABEL_GAP), 0, area.height - label.height);
  return { x: left, y: top };
}

// Gap between the region and the toolbar, and between the toolbar and the bottom border.
export const TOOLBAR_GAP = 10;

// Below the region, right-aligned with it; above when it would come closer than the gap to
// the bottom border; kept inside the area.
export function toolbarPosition(rect: Rect, toolbar: Size, area: Size): Point {
  let x = rect.x + rect.width - toolbar.width;
  let y = rect.y + rect.height + TOOLBAR_GAP;
  if (y + toolbar.height > area.height - TOOLBAR_GAP) y = rect.y - toolbar.height - TOOLBAR_GAP;
  x = clamp(x, 0, area.width - toolbar.width);
  if (y < 0) y = 0;
  if (y > area.height - toolbar.height) y = area.height - toolbar.height - TOOLBAR_GAP;
  return { x, y };
}

// A dragged toolbar's corner, kept inside the area.
export function draggedToolbarPosition(corner: Point, toolbar: Size, area: Size): Point {
  return {
    x: clamp(corner.x, 0, area.width - toolbar.width),
    y: clamp(corner.y, 0, area.height - toolbar.height),
  };
}
