// Pixel work of the mosaic and highlight filters on the source picture (device pixels, RGBA,
// 8 bits per channel). Pure functions over ImageData-like buffers, so they run in tests
// without a browser.

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export const MAX_BLUR_RADIUS = 100;
// Above this radius the blur runs on a half-size copy with half the radius.
export const FULL_RESOLUTION_BLUR_LIMIT = 10;

function makePixels(width: number, height: number): Pixels {
  return { width, height, data: new Uint8ClampedArray(width * height * 4) };
}

const kernels = new Map<number, Float32Array>();

// Gaussian weights for taps −r … r with sigma r / 3, normalised to sum 1; one per radius.
export function gaussianKernel(radius: number): Float32Array {
  const cached = kernels.get(radius);
  if (cached) return cached;
  const sigma = radius / 3;
  const kernel = new Float32Array(2 * radius + 1);
  let sum = 0;
  for (let d = -radius; d <= radius; d++) {
    const w = Math.exp(-(d * d) / (2 * sigma * sigma));
    kernel[d + radius] = w;
    sum += w;
  }
  for (let i = 0; i < kernel.length; i++) kernel[i] /= sum;
  kernels.set(radius, kernel);
  return kernel;
}

// One separable pass along the rows of a channel plane, written transposed (row y of the
// source becomes column y of the destination), so that running it twice blurs both ways
// with sequential reads. Taps that fall outside the picture are skipped and the remaining
// weights renormalised, so the borders keep their brightness.
function blurRowsTransposed(src: Float32Array, dst: Float32Array, width: number, height: number, radius: number): void {
  const kernel = gaussianKernel(radius);
  const taps = 2 * radius + 1;
  for (let y = 0; y < height; y++) {
    const row = y * width;
    for (let x = 0; x < width; x++) {
      let sum = 0;
      if (x >= radius && x + radius < width) {
        // Interior: every tap inside, the weights already sum to 1.
        for (let k = 0, p = row + x - radius; k < taps; k++, p++) sum += src[p] * kernel[k];
      } else {
        const lo = Math.max(0, x - radius);
        const hi = Math.min(width - 1, x + radius);
        let norm = 0;
        for (let j = lo, k = lo - x + radius; j <= hi; j++, k++) {
          const w = kernel[k];
          sum += src[row + j] * w;
          norm += w;
        }
        sum /= norm;
      }
      dst[x * height + y] = sum;
    }
  }
}

function gaussianBlurFull(src: Pixels, radius: number): Pixels {
  const { width, height, data } = src;
  const n = width * height;
  const out = makePixels(width, height);
  // Alpha is blurred only when the picture has any transparency.
  let opaque = true;
  for (let i = 3; i < data.length; i += 4) {
    if (data[i] !== 255) {
      opaque = false;
      break;
    }
  }
  const a = new Float32Array(n);
  const b = new Float32Array(n);
  for (let c = 0; c < 4; c++) {
    if (c === 3 && opaque) {
      for (let i = 0; i < n; i++) out.data[i * 4 + 3] = 255;
      break;
    }
    for (let i = 0; i < n; i++) a[i] = data[i * 4 + c];
    blurRowsTransposed(a, b, width, height, radius);
    blurRowsTransposed(b, a, height, width, radius);
    for (let i = 0; i < n; i++) out.data[i * 4 + c] = a[i];
  }
  return out;
}

// Every second pixel in both directions (nearest), starting at (0, 0).
export function halve(src: Pixels): Pixels {
  const width = Math.max(1, Math.ceil(src.width / 2));
  const height = Math.max(1, Math.ceil(src.height / 2));
  const out = makePixels(width, height);
  const s = new Uint32Array(src.data.buffer, src.data.byteOffset, src.width * src.height);
  const d = new Uint32Array(out.data.buffer);
  for (let y = 0; y < height; y++) {
    const row = Math.min(src.height - 1, y * 2) * src.width;
    for (let x = 0; x < width; x++) d[y * width + x] = s[row + Math.min(src.width - 1, x * 2)];
  }
  return out;
}

// Nearest-neighbour enlargement of a halved picture back to width by height.
export function double(src: Pixels, width: number, height: number): Pixels {
  const out = makePixels(width, height);
  const s = new Uint32Array(src.data.buffer, src.data.byteOffset, src.width * src.height);
  const d = new Uint32Array(out.data.buffer);
  for (let y = 0; y < height; y++) {
    const row = Math.min(src.height - 1, y >> 1) * src.width;
    for (let x = 0; x < width; x++) d[y * width + x] = s[row + Math.min(src.width - 1, x >> 1)];
  }
  return out;
}

// Blur with radius r (device pixels), limited to 100; 0 or less gives the source back. Above
// 10 the picture is halved once, blurred with the radius halved (rounded down) and enlarged
// back; the halving is not repeated for radii that stay above 10 after it.
export function gaussianBlur(src: Pixels, radius: number): Pixels {
  const r = Math.min(Math.round(radius), MAX_BLUR_RADIUS);
  if (!(r > 0) || src.width === 0 || src.height === 0) return src;
  if (r > FULL_RESOLUTION_BLUR_LIMIT) {
    const small = halve(src);
    return double(gaussianBlurFull(small, Math.floor(r / 2)), src.width, src.height);
  }
  return gaussianBlurFull(src, r);
}

// The block side used for a block size setting: rounded, 10 when that gives 0, at least 1.
export function blockSideOf(blockSize: number): number {
  const rounded = Math.round(blockSize);
  if (rounded === 0 || Number.isNaN(rounded)) return 10;
  return Math.max(1, rounded);
}

// b by b blocks from the top-left corner; each takes the rounded mean red, green and blue of
// its pixels inside the picture. Alpha stays per pixel.
export function pixelate(src: Pixels, blockSize: number): Pixels {
  const b = blockSideOf(blockSize);
  const { width, height } = src;
  const out = makePixels(width, height);
  const s = src.data;
  const d = out.data;
  for (let by = 0; by < height; by += b) {
    const yEnd = Math.min(height, by + b);
    for (let bx = 0; bx < width; bx += b) {
      const xEnd = Math.min(width, bx + b);
      let r = 0;
      let g = 0;
      let bl = 0;
      for (let y = by; y < yEnd; y++) {
        for (let x = bx, p = (y * width + bx) * 4; x < xEnd; x++, p += 4) {
          r += s[p];
          g += s[p + 1];
          bl += s[p + 2];
        }
      }
      const n = (yEnd - by) * (xEnd - bx);
      const mr = Math.round(r / n);
      const mg = Math.round(g / n);
      const mb = Math.round(bl / n);
      for (let y = by; y < yEnd; y++) {
        for (let x = bx, p = (y * width + bx) * 4; x < xEnd; x++, p += 4) {
          d[p] = mr;
          d[p + 1] = mg;
          d[p + 2] = mb;
          d[p + 3] = s[p + 3];
        }
      }
    }
  }
  return out;
}

// Cache key of a processed source, for example "400x300_blur25_typemosaic".
export function filterCacheKey(width: number, height: number, level: number, kind: string): string {
  return `${width}x${height}_blur${level}_type${kind}`;
}

// The clip band of a brush stroke: every point is pushed half the band width to both sides,
// across the direction given by its neighbours (the ends by their one neighbour, inner points
// by the line through both neighbours). The polygon runs along the left offsets and back along
// the right ones, scaled by `ratio`. `points` is [x0, y0, x1, y1, ...].
export function bandPolygon(points: readonly number[], bandWidth: number, ratio = 1): number[] {
  const n = Math.floor(points.length / 2);
  if (n === 0) return [];
  const half = bandWidth / 2;
  const left: number[] = [];
  const right: number[] = [];
  for (let i = 0; i < n; i++) {
    const prev = Math.max(0, i - 1);
    const next = Math.min(n - 1, i + 1);
    let dx = points[next * 2] - points[prev * 2];
    let dy = points[next * 2 + 1] - points[prev * 2 + 1];
    const len = Math.hypot(dx, dy);
    if (len === 0) {
      dx = 1;
      dy = 0;
    } else {
      dx /= len;
      dy /= len;
    }
    const nx = -dy * half;
    const ny = dx * half;
    const x = points[i * 2];
    const y = points[i * 2 + 1];
    left.push((x + nx) * ratio, (y + ny) * ratio);
    right.push((x - nx) * ratio, (y - ny) * ratio);
  }
  const out = left;
  for (let i = right.length - 2; i >= 0; i -= 2) out.push(right[i], right[i + 1]);
  return out;
}

// Points of a path number list (1 x y move-to, 2 x y line-to) as [x0, y0, x1, y1, ...].
export function pathPoints(path: readonly number[]): number[] {
  const out: number[] = [];
  for (let i = 0; i + 2 < path.length; i += 3) out.push(path[i + 1], path[i + 2]);
  return out;
}
