import type { Pt } from './base';

// Geometry of the numbered callouts, in surface CSS pixels. Kept apart from the engine
// elements so that it can be checked without a browser.

// Inner padding of the note text inside its box, and the box's outline.
export const NOTE_PADDING = 8;
export const BOX_STROKE = 2;

export interface CalloutLayout {
  flipped: boolean;
  box: Pt;
  anchorRight?: number;
  circle: Pt;
  connector: number[];
}

// Where the parts of a new callout go, for a press at (px, py) on a surface `width` wide.
// The note box sits 20 pixels right of the circle; when that passes the right edge it goes
// to the left, and the connector then runs up, across and down to the box.
export function calloutLayout(px: number, py: number, diameter: number, font: number, width: number): CalloutLayout {
  const r = diameter / 2;
  let n = px + r + 20;
  const flipped = n + diameter > width;
  if (flipped) n = px - diameter - 20;
  const box = { x: n, y: py - r - (font + 8 - r) / 2 };
  // A note left of its circle grows to the left from here, so that its text never runs into
  // the circle; the connector comes down into the box at n + diameter / 2.
  const anchorRight = flipped ? n + diameter / 2 + NOTE_PADDING + BOX_STROKE : undefined;
  const connector = flipped
    ? [px, py, px, py - r - 10, n + diameter / 2, py - r - 10, n + diameter / 2, py - r]
    : [px, py, n, py];
  return { flipped, box, anchorRight, circle: { x: px - r, y: py - r }, connector };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

// End of the connector on the note's inner rectangle, seen from the circle's centre c.
export function routeConnector(c: Pt, inner: Box): Pt {
  if (c.x < inner.left) return { x: inner.left, y: clamp(c.y, inner.top, inner.bottom) };
  if (c.x > inner.right) return { x: inner.right, y: clamp(c.y, inner.top, inner.bottom) };
  if (c.y < inner.top) return { x: clamp(c.x, inner.left, inner.right), y: inner.top };
  return { x: clamp(c.x, inner.left, inner.right), y: inner.bottom };
}
