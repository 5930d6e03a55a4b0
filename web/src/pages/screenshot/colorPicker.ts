import { alphaOf, containsPoint, hexColor, samplePoints, ZOOM_BLOCK, ZOOM_FACTOR, type Point } from './geometry';
import { hasSelection, useBackgroundState, useColorState, usePointerState, useSelectionState, type ColorMode, type PickedColor } from './state';

// The magnifier's pixel source: a hidden surface of the background's device-pixel size with
// the background drawn on it once per capture.

let surface: HTMLCanvasElement | null = null;
let surfaceContext: CanvasRenderingContext2D | null = null;

export function resetSampleCanvas(): void {
  surface = null;
  surfaceContext = null;
  useColorState.setState({ color: null, sample: null });
}

export function setSampleImage(image: HTMLImageElement): void {
  const { bgWidth, bgHeight } = useBackgroundState.getState();
  const width = Math.max(1, Math.round(bgWidth || image.naturalWidth));
  const height = Math.max(1, Math.round(bgHeight || image.naturalHeight));
  try {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new Error('no 2d context');
    context.drawImage(image, 0, 0, width, height);
    surface = canvas;
    surfaceContext = context;
  } catch (err) {
    console.error(`Failed to load image for color picking: ${String(err)}`);
    surface = null;
    surfaceContext = null;
  }
  updateSample();
}

function readColor(sample: Point): PickedColor | null {
  if (!surface || !surfaceContext) return null;
  try {
    const { pixel } = samplePoints(sample, surface);
    const [r, g, b, a] = surfaceContext.getImageData(pixel.x, pixel.y, 1, 1).data;
    return { r, g, b, a: alphaOf(a), hex: hexColor(r, g, b) };
  } catch (err) {
    console.error(`Error getting color at position: ${String(err)}`);
    return null;
  }
}

// Recomputes the colour under the pointer. Sampling happens while nothing is selected, or
// with the pointer inside the selection (edges included).
export function updateSample(): void {
  const { pointer } = usePointerState.getState();
  const { colorPickerEnabled, bounds } = useSelectionState.getState();
  let color: PickedColor | null = null;
  let sample: Point | null = null;
  if (pointer && colorPickerEnabled && surface && (!hasSelection(bounds) || containsPoint(bounds, pointer))) {
    const r = window.devicePixelRatio || 1;
    sample = { x: pointer.x * r, y: pointer.y * r };
    color = readColor(sample);
    if (!color) sample = null;
  }
  if (color || useColorState.getState().color) useColorState.setState({ color, sample });
}

export const ZOOM_SIZE = ZOOM_BLOCK * ZOOM_FACTOR;

// Draws the 12 by 12 device-pixel block around the sample, ten times enlarged without
// smoothing, with the white and black squares that mark the sampled pixel. False when the
// block cannot be read.
export function drawZoom(target: CanvasRenderingContext2D, sample: Point): boolean {
  if (!surface) return false;
  try {
    const { block } = samplePoints(sample, surface);
    target.imageSmoothingEnabled = false;
    target.clearRect(0, 0, ZOOM_SIZE, ZOOM_SIZE);
    target.drawImage(surface, block.x, block.y, ZOOM_BLOCK, ZOOM_BLOCK, 0, 0, ZOOM_SIZE, ZOOM_SIZE);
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
