// Geometry of the recording overlay: CSS pixels relative to the drawing surface, except where a
// name says device. A region is never smaller than 50 by 50.
import { clamp, dragRect, moveRect, resizedEdges, type Direction, type Point, type Rect, type Size } from '../../overlay/region';

export const MIN_SIDE = 50;

// The region between the press point and the pointer: corners ordered and clamped to the
// surface, short sides widened.
export function drawnRegion(start: Point, point: Point, surface: Size): Rect {
  return dragRect(start, point, surface, MIN_SIDE);
}

// The region a move or a resize gesture leaves: the handle's edges follow the pointer, a side
// stops at the minimum, a move slides along the surface's edges keeping the size. With an
// aspect ratio the side the handle drives sets the other (the sides and corners drive the
// width, the top and bottom handles the height), within the room on the surface, and the edge
// opposite the handle stays where it was.
export function adjustedRegion(handle: Direction, origin: Rect, dx: number, dy: number, surface: Size, ratio: number | null = null): Rect {
  if (handle === 'move') return moveRect(origin, dx, dy, surface);
  const { left, top, right, bottom } = resizedEdges(handle, origin, dx, dy, surface, MIN_SIDE);
  if (!ratio) return { x: left, y: top, width: Math.round(right - left), height: Math.round(bottom - top) };
  const fromLeft = handle.includes('left');
  const fromTop = handle.includes('top');
  // Room for a side grown away from its fixed edge.
  const roomWide = fromLeft ? right : surface.width - left;
  const roomHigh = fromTop ? bottom : surface.height - top;
  let width = right - left;
  let height = bottom - top;
  if (handle === 'top' || handle === 'bottom') {
    width = height * ratio;
    if (width > roomWide) {
      width = roomWide;
      height = width / ratio;
    }
  } else {
    height = width / ratio;
    if (height > roomHigh) {
      height = roomHigh;
      width = height * ratio;
    }
  }
  if (width < MIN_SIDE) {
    width = MIN_SIDE;
    height = width / ratio;
  }
  if (height < MIN_SIDE) {
    height = MIN_SIDE;
    width = height * ratio;
  }
  width = Math.round(width);
  height = Math.round(height);
  let x = fromLeft ? right - width : left;
  let y = fromTop ? bottom - height : top;
  // The minimum can make a region wider or higher than its room: it slides back inside.
  x = clamp(x, 0, Math.max(0, surface.width - width));
  y = clamp(y, 0, Math.max(0, surface.height - height));
  return { x, y, width, height };
}

export const PROPORTIONS = ['自定义', '16:9', '9:16', '4:3', '1:1'] as const;
export type Proportion = (typeof PROPORTIONS)[number];

export function ratioOf(p: Proportion): number | null {
  switch (p) {
    case '16:9':
      return 16 / 9;
    case '9:16':
      return 9 / 16;
    case '4:3':
      return 4 / 3;
    case '1:1':
      return 1;
    default:
      return null;
  }
}

// A region resized to an aspect ratio at its top-left corner, inside the surface.
export function regionWithRatio(region: Rect, ratio: number, surface: Size): Rect {
  let width = region.width < MIN_SIDE || region.height < MIN_SIDE ? 500 : region.width;
  let height = width / ratio;
  const roomDown = surface.height - region.y;
  const roomRight = surface.width - region.x;
  if (height < MIN_SIDE) {
    height = MIN_SIDE;
    width = height * ratio;
  } else if (height > roomDown) {
    height = roomDown;
    width = height * ratio;
  }
  if (width < MIN_SIDE) {
    width = MIN_SIDE;
    height = width / ratio;
  } else if (width > roomRight) {
    width = roomRight;
    height = width / ratio;
  }
  return { x: region.x, y: region.y, width: Math.round(width), height: Math.round(height) };
}

// What the start asks to record: the region in device pixels, 2 pixels inside on every side
// (the outline stays out of the video).
export function startRegion(region: Rect, ratio: number): Rect {
  return {
    x: Math.floor(region.x * ratio) + 2,
    y: Math.floor(region.y * ratio) + 2,
    width: Math.floor(region.width * ratio) - 4,
    height: Math.floor(region.height * ratio) - 4,
  };
}

// The region as the countdown's end reports it: device pixels, rounded, as the capture overlay
// sends its selection.
export { toDeviceRect as countdownRegion } from '../../overlay/region';

// Seconds the countdown ran, with one decimal, from the time left.
export function countdownSeconds(remaining: number): number {
  return Math.round((3 - Math.max(0, remaining)) * 10) / 10;
}
