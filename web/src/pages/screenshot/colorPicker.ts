import { fromBase64 } from '../../bridge/bytes';
import { command } from '../../bridge/commands';
import { containsPoint, type Point, type Rect } from '../../overlay/region';
import { alphaOf, hexColor, samplePoints, ZOOM_BLOCK, ZOOM_FACTOR } from './geometry';
import {
  hasSelection,
  monitorIdOf,
  useBackgroundState,
  useColorState,
  usePointerState,
  useSelectionState,
  type BackgroundPixels,
  type ColorMode,
  type PickedColor,
} from './state';

// The magnifier's pixel source. The page holds no picture of the desktop: it reads small windows
// of the background from the native side around the pointer (device pixels), one read at a
// time, and answers from the last window while the pointer stays inside it. The reads wait for
// the background of a capture being made, so the first answer also says that the background
// can be cropped (editing mode waits for it).

// Side of the window read around the pointer: a pointer move within it costs no read.
const WINDOW = 64;

interface PixelWindow extends Rect {
  rgba: Uint8ClampedArray;
}

// Which capture the reads belong to; a new capture makes every older answer stale.
let generation = 0;
let current: PixelWindow | null = null;
let reading: Rect | null = null;
let wanted: Rect | null = null;

// The rectangle clamped to the picture as the native side clamps a crop.
function clampToPicture(rect: Rect, width: number, height: number): Rect {
  const x = Math.min(rect.x, width);
  const y = Math.min(rect.y, height);
  return { x, y, width: Math.min(rect.width, width - x), height: Math.min(rect.height, height - y) };
}

function covers(w: Rect | null, block: Rect): boolean {
  return !!w && block.x >= w.x && block.y >= w.y && block.x + block.width <= w.x + w.width && block.y + block.height <= w.y + w.height;
}

function read(rect: Rect): void {
  if (reading) {
    wanted = rect;
    return;
  }
  reading = rect;
  const asked = generation;
  const { bgLabel } = useBackgroundState.getState();
  command('read_screenshot_pixels', { monitorId: monitorIdOf(bgLabel), ...rect })
    .then((reply) => {
      if (asked !== generation) return;
      const rgba = new Uint8ClampedArray(fromBase64(reply).buffer);
      if (rgba.length !== rect.width * rect.height * 4) throw new Error(`unexpected size ${rgba.length}`);
      current = { ...rect, rgba };
      if (!useBackgroundState.getState().image) useBackgroundState.setState({ image: PIXELS });
    })
    .catch((err: unknown) => {
      if (asked === generation) console.error(`Failed to load image for color picking: ${String(err)}`);
    })
    .finally(() => {
      if (asked !== generation) return;
      reading = null;
      const next = wanted;
      wanted = null;
      if (next && !covers(current, next)) read(next);
      else updateSample();
    });
}

function pictureSize(): { width: number; height: number } {
  const { bgWidth, bgHeight } = useBackgroundState.getState();
  return { width: Math.max(1, Math.round(bgWidth)), height: Math.max(1, Math.round(bgHeight)) };
}

// The window to read so that the zoom block around the sample lies inside it.
function windowAround(block: Point): Rect {
  const size = pictureSize();
  const x = Math.max(0, Math.min(block.x + ZOOM_BLOCK / 2 - WINDOW / 2, size.width - WINDOW));
  const y = Math.max(0, Math.min(block.y + ZOOM_BLOCK / 2 - WINDOW / 2, size.height - WINDOW));
  return clampToPicture({ x: Math.floor(x), y: Math.floor(y), width: WINDOW, height: WINDOW }, size.width, size.height);
}

function blockRect(block: Point): Rect {
  const size = pictureSize();
  return { x: block.x, y: block.y, width: Math.min(ZOOM_BLOCK, size.width), height: Math.min(ZOOM_BLOCK, size.height) };
}

// Reads pixels of the current window; null outside it.
function pixelAt(x: number, y: number): [number, number, number, number] | null {
  const w = current;
  if (!w || x < w.x || y < w.y || x >= w.x + w.width || y >= w.y + w.height) return null;
  const i = ((y - w.y) * w.width + (x - w.x)) * 4;
  return [w.rgba[i], w.rgba[i + 1], w.rgba[i + 2], w.rgba[i + 3]];
}

// The background's pixels as editing mode and the magnifier see them.
const PIXELS: BackgroundPixels = { pixelAt };

// A new capture (or none): forget the pixels of the previous one, and start reading the new
// one's at once, so that its first answer comes while the user looks at the overlay.
export function resetSampleCanvas(): void {
  generation++;
  current = null;
  reading = null;
  wanted = null;
  useColorState.setState({ color: null, sample: null });
  const { bgWidth, bgHeight } = useBackgroundState.getState();
  if (bgWidth > 0 && bgHeight > 0) {
    const pointer = usePointerState.getState().pointer;
    const r = window.devicePixelRatio || 1;
    const at = pointer ? { x: pointer.x * r, y: pointer.y * r } : { x: 0, y: 0 };
    read(windowAround(samplePoints(at, pictureSize()).block));
  }
}

// Recomputes the colour under the pointer. Sampling happens while nothing is selected, or
// with the pointer inside the selection (edges included).
export function updateSample(): void {
  const { pointer } = usePointerState.getState();
  const { colorPickerEnabled, bounds } = useSelectionState.getState();
  const { bgWidth } = useBackgroundState.getState();
  if (!pointer || !colorPickerEnabled || bgWidth <= 0 || (hasSelection(bounds) && !containsPoint(bounds, pointer))) {
    if (useColorState.getState().color) useColorState.setState({ color: null, sample: null });
    return;
  }
  const r = window.devicePixelRatio || 1;
  const sample = { x: pointer.x * r, y: pointer.y * r };
  const { pixel, block } = samplePoints(sample, pictureSize());
  if (!covers(current, blockRect(block))) {
    // Until the window arrives the magnifier keeps showing the last colour read.
    read(windowAround(block));
    return;
  }
  const value = pixelAt(pixel.x, pixel.y);
  if (!value) return;
  const [red, green, blue, a] = value;
  useColorState.setState({ color: { r: red, g: green, b: blue, a: alphaOf(a), hex: hexColor(red, green, blue) }, sample });
}

export const ZOOM_SIZE = ZOOM_BLOCK * ZOOM_FACTOR;

let blockCanvas: HTMLCanvasElement | null = null;

// Draws the 12 by 12 device-pixel block around the sample, ten times enlarged without
// smoothing, with the white and black squares that mark the sampled pixel. False when the
// block cannot be read.
export function drawZoom(target: CanvasRenderingContext2D, sample: Point): boolean {
  try {
    const { block } = samplePoints(sample, pictureSize());
    const rect = blockRect(block);
    const w = current;
    if (!w || !covers(w, rect)) return false;
    const pixels = new ImageData(rect.width, rect.height);
    for (let row = 0; row < rect.height; row++) {
      const from = ((rect.y - w.y + row) * w.width + (rect.x - w.x)) * 4;
      pixels.data.set(w.rgba.subarray(from, from + rect.width * 4), row * rect.width * 4);
    }
    blockCanvas ??= document.createElement('canvas');
    blockCanvas.width = rect.width;
    blockCanvas.height = rect.height;
    const context = blockCanvas.getContext('2d');
    if (!context) return false;
    context.putImageData(pixels, 0, 0);
    target.imageSmoothingEnabled = false;
    target.clearRect(0, 0, ZOOM_SIZE, ZOOM_SIZE);
    target.drawImage(blockCanvas, 0, 0, rect.width, rect.height, 0, 0, rect.width * ZOOM_FACTOR, rect.height * ZOOM_FACTOR);
    target.lineWidth = 1;
    target.strokeStyle = '#FFFFFF';
    target.strokeRect(59.5, 59.5, 11, 11);
    target.strokeStyle = '#000000';
    target.strokeRect(60.5, 60.5, 9, 9);
    return true;
  } catch (err) {
    console.error(`Error getting magnifier image data: ${String(err)}`);
    return false;
  }
}

// What the copy-colour key writes: "" without a colour.
export function colorValue(color: PickedColor | null, mode: ColorMode): string {
  if (!color) return '';
  return mode === 'hex' ? color.hex : `rgb(${color.r}, ${color.g}, ${color.b})`;
}

// The value shown beside the swatch.
export function colorLabel(color: PickedColor, mode: ColorMode): string {
  return mode === 'hex' ? color.hex : `${color.r}, ${color.g}, ${color.b}`;
}

let subscribed = false;

export function subscribeColorPicker(): void {
  if (subscribed) return;
  subscribed = true;
  usePointerState.subscribe(updateSample);
  useSelectionState.subscribe((s, prev) => {
    if (s.colorPickerEnabled !== prev.colorPickerEnabled || s.bounds !== prev.bounds) updateSample();
  });
}
