import { filterCacheKey, gaussianBlur, pixelate, type Pixels } from './filters';
import type { FilterSources } from './shapes/base';
import type { FilterType } from './types';

export type SourcePicture = HTMLImageElement | HTMLCanvasElement | ImageBitmap;

// The picture under the editor at device-pixel size, and its processed copies for the mosaic
// and highlight filters. A copy is computed once per size, level and kind and kept until the
// surface is created anew (`clear`).
export class FilterSourceCanvas implements FilterSources {
  private source: HTMLCanvasElement | null = null;
  private pixels: Pixels | null = null;
  private failed = false;
  private readonly cache = new Map<string, HTMLCanvasElement>();
  // Called after a processed copy was computed, with its key and the milliseconds it took.
  onComputed?: (key: string, ms: number) => void;

  // Draws the picture over a canvas of width by height device pixels.
  setPicture(picture: SourcePicture | null, width: number, height: number): void {
    this.clear();
    if (!picture || width <= 0 || height <= 0) {
      this.source = null;
      return;
    }
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    if (!ctx) throw new Error('no 2d context for the filter source');
    ctx.drawImage(picture, 0, 0, width, height);
    this.source = canvas;
  }

  hasPicture(): boolean {
    return this.source !== null;
  }

  clear(): void {
    this.cache.clear();
    this.pixels = null;
    this.failed = false;
  }

  private readPixels(): Pixels | null {
    if (this.pixels || this.failed || !this.source) return this.pixels;
    try {
      const ctx = this.source.getContext('2d', { willReadFrequently: true })!;
      const data = ctx.getImageData(0, 0, this.source.width, this.source.height);
      this.pixels = { width: data.width, height: data.height, data: data.data };
    } catch (err) {
      // A picture from another origin cannot be read back.
      console.warn('[annotation] reading the source picture failed:', err);
      this.failed = true;
    }
    return this.pixels;
  }

  processed(type: FilterType, level: number): CanvasImageSource | null {
    if (!this.source) return null;
    const { width, height } = this.source;
    const key = filterCacheKey(width, height, level, type);
    const hit = this.cache.get(key);
    if (hit) return hit;
    const started = performance.now();
    const out = document.createElement('canvas');
    out.width = width;
    out.height = height;
    const ctx = out.getContext('2d')!;
    const pixels = this.readPixels();
    if (!pixels) {
      // Unreadable source: a white fill at the filter's opacity takes its place.
      ctx.fillStyle = 'rgba(255,255,255,0.7)';
      ctx.fillRect(0, 0, width, height);
    } else {
      const result = type === 'mosaic' ? pixelate(pixels, level) : gaussianBlur(pixels, level);
      ctx.putImageData(new ImageData(new Uint8ClampedArray(result.data), width, height), 0, 0);
    }
    this.cache.set(key, out);
    this.onComputed?.(key, performance.now() - started);
    return out;
  }
}
