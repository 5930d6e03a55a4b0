// Geometry of the capture overlay's magnifier and colour readout. Unless a name says device,
// values are CSS pixels relative to the overlay's top-left corner; the region's own geometry is
// the overlays' shared one (overlay/region).
import { clamp, type Point, type Size } from '../../overlay/region';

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
