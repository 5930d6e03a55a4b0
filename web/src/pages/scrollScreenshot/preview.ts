import { create } from 'zustand';

import { fromBase64 } from '../../bridge/bytes';
import { command, type Commands } from '../../bridge/commands';
import type { Rect } from '../../overlay/region';
import { previewPlacement } from './geometry';
import { onReset, useScroll } from './state';

// The stitched image growing beside the selection, as the native side shrinks it for this
// place: after each step only the preview rows that the step changed are fetched and drawn into
// a canvas, shown scaled to its place. The whole work image is never loaded here. A fetch that
// fails, or that a newer opening has overtaken, leaves the preview as it was.

type Band = NonNullable<Commands['get_scroll_screenshot_preview']['reply']>;

// The preview's pixels as fetched so far: rows of `width` RGBA pixels, in a buffer that grows
// by doubling (a step adds a few rows at the bottom).
export class PreviewPixels {
  width = 0;
  rows = 0;
  data = new Uint8ClampedArray(0);

  // Lays the band over the rows held (the rows from band.y down are replaced); false for a band
  // that does not fit (another width while rows are kept, a gap below the rows held, or pixel
  // data of the wrong length), which changes nothing.
  apply(band: Band, pixels: Uint8ClampedArray): boolean {
    const rowBytes = band.previewWidth * 4;
    if (!(band.previewWidth > 0) || pixels.length !== band.rows * rowBytes) return false;
    if (band.y + band.rows !== band.previewHeight) return false;
    if (band.y > 0 && (band.previewWidth !== this.width || band.y > this.rows)) return false;
    const bytes = band.previewHeight * rowBytes;
    if (band.y === 0 || bytes > this.data.length) {
      const grown = new Uint8ClampedArray(band.y === 0 ? bytes : Math.max(bytes, this.data.length * 2));
      if (band.y > 0) grown.set(this.data.subarray(0, band.y * rowBytes));
      this.data = grown;
    }
    this.data.set(pixels, band.y * rowBytes);
    this.width = band.previewWidth;
    this.rows = band.previewHeight;
    return true;
  }

  clear(): void {
    this.width = 0;
    this.rows = 0;
    this.data = new Uint8ClampedArray(0);
  }
}

interface PreviewState {
  // The revision shown, 0 while nothing is.
  revision: number;
  // The long image's size.
  width: number;
  height: number;
  // The preview's rows shown.
  rows: number;
  canvas: HTMLCanvasElement | null;
  pos: Rect;
}

const EMPTY: PreviewState = { revision: 0, width: 0, height: 0, rows: 0, canvas: null, pos: { x: 0, y: 0, width: 0, height: 0 } };

export const usePreview = create<PreviewState>(() => ({ ...EMPTY }));

const pixels = new PreviewPixels();
// Raised by every reset: a fetch of an earlier opening draws nothing.
let epoch = 0;
let fetching: Promise<void> | null = null;
let fetchAgain = false;

onReset(() => {
  epoch += 1;
  if (timer) clearTimeout(timer);
  timer = null;
  lastFetch = -Infinity;
  pixels.clear();
  usePreview.setState({ ...EMPTY });
});

// Draws the band into the canvas; a canvas too small for the rows (or of another width) is
// replaced by a larger one drawn from all the rows held.
function draw(band: Band, fetched: Uint8ClampedArray): HTMLCanvasElement | null {
  let canvas = usePreview.getState().canvas;
  let from = band.y;
  let rows = band.rows;
  let source = fetched;
  if (!canvas || canvas.width !== pixels.width || canvas.height < pixels.rows) {
    canvas = document.createElement('canvas');
    canvas.width = pixels.width;
    canvas.height = Math.max(1, pixels.data.length / (pixels.width * 4));
    from = 0;
    rows = pixels.rows;
    source = pixels.data.subarray(0, pixels.rows * pixels.width * 4);
  }
  // A canvas in plain memory: the preview is small, and a canvas on the graphics side keeps
  // caches of every size it had.
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (rows > 0) context?.putImageData(new ImageData(new Uint8ClampedArray(source), pixels.width, rows), 0, from);
  // The canvas may hold more rows than are drawn: it is shown scaled so that the drawn rows fill
  // the place, the rest cut off below.
  canvas.className = 'k-screenshot-scroll-preview-canvas';
  canvas.style.height = `${(100 * canvas.height) / Math.max(1, pixels.rows)}%`;
  return canvas;
}

async function fetchOnce(): Promise<void> {
  const mine = epoch;
  const since = usePreview.getState().revision;
  let band: Commands['get_scroll_screenshot_preview']['reply'];
  try {
    band = await command('get_scroll_screenshot_preview', { since });
  } catch (err) {
    console.warn('无法获取长截图预览:', err);
    return;
  }
  if (mine !== epoch || !band || band.revision === since) return;
  const fetched = new Uint8ClampedArray(fromBase64(band.data).buffer);
  if (!pixels.apply(band, fetched)) {
    // Out of step with the native side: everything again at the next update.
    pixels.clear();
    usePreview.setState({ revision: 0 });
    return;
  }
  const { bounds, width, height } = useScroll.getState();
  const canvas = draw(band, fetched);
  if (!bounds || !(band.height > 0)) return;
  const pos = previewPlacement(bounds, { width, height }, band.width / band.height);
  useScroll.setState({ imagePos: pos });
  usePreview.setState({ revision: band.revision, width: band.width, height: band.height, rows: pixels.rows, canvas, pos });
}

// Every redraw of the preview repaints the whole overlay window: the preview follows the
// steps at most this often, the last step always shown.
export const PREVIEW_INTERVAL_MS = 1000;
let lastFetch = -Infinity;
let timer: ReturnType<typeof setTimeout> | null = null;

function fetchNow(): Promise<void> {
  if (fetching) {
    fetchAgain = true;
    return fetching;
  }
  fetching = (async () => {
    do {
      fetchAgain = false;
      lastFetch = Date.now();
      await fetchOnce();
    } while (fetchAgain);
  })().finally(() => {
    fetching = null;
  });
  return fetching;
}

// `scroll_screenshot_image_update_event`: one fetch at a time, at most one a
// PREVIEW_INTERVAL_MS; updates in between make one more at its end.
export function reloadPreview(): Promise<void> {
  const wait = lastFetch + PREVIEW_INTERVAL_MS - Date.now();
  if (wait <= 0 && !timer) return fetchNow();
  if (!timer) {
    const mine = epoch;
    timer = setTimeout(() => {
      timer = null;
      if (mine === epoch) void fetchNow();
    }, Math.max(0, wait));
  }
  return Promise.resolve();
}
