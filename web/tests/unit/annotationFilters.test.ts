import { describe, expect, it } from 'vitest';

import {
  bandPolygon,
  blockSideOf,
  filterCacheKey,
  gaussianBlur,
  gaussianKernel,
  pathPoints,
  pixelate,
  type Pixels,
} from '../../src/annotation/filters';

function picture(width: number, height: number, fill: (x: number, y: number) => [number, number, number]): Pixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = fill(x, y);
      data.set([r, g, b, 255], (y * width + x) * 4);
    }
  }
  return { width, height, data };
}

const px = (p: Pixels, x: number, y: number) => Array.from(p.data.slice((y * p.width + x) * 4, (y * p.width + x) * 4 + 4));

describe('gaussian blur', () => {
  it.each([1, 3, 10, 50])('has a normalised, symmetric kernel of 2r + 1 taps (r = %i)', (r) => {
    const k = gaussianKernel(r);
    expect(k.length).toBe(2 * r + 1);
    expect(k.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 5);
    for (let i = 0; i < r; i++) expect(k[i]).toBeCloseTo(k[k.length - 1 - i], 7);
    expect(k[r]).toBe(Math.max(...k));
  });

  it('returns the source for a radius of 0 or less', () => {
    const src = picture(4, 4, () => [10, 20, 30]);
    expect(gaussianBlur(src, 0)).toBe(src);
    expect(gaussianBlur(src, -5)).toBe(src);
  });

  it('keeps a flat picture flat up to its borders (outside taps are renormalised away)', () => {
    for (const r of [4, 30]) {
      const out = gaussianBlur(picture(40, 24, () => [200, 100, 50]), r);
      for (const [x, y] of [
        [0, 0],
        [39, 23],
        [20, 12],
        [0, 12],
      ]) {
        expect(px(out, x, y)).toEqual([200, 100, 50, 255]);
      }
    }
  });

  it('spreads a bright column evenly to both sides', () => {
    const out = gaussianBlur(picture(21, 3, (x) => (x === 10 ? [255, 255, 255] : [0, 0, 0])), 3);
    expect(px(out, 9, 1)).toEqual(px(out, 11, 1));
    expect(px(out, 10, 1)[0]).toBeLessThan(255);
    expect(px(out, 10, 1)[0]).toBeGreaterThan(px(out, 9, 1)[0]);
    expect(px(out, 0, 1)[0]).toBe(0);
  });

  it('works at half resolution above radius 10 and caps the radius at 100', () => {
    const src = picture(64, 40, (x, y) => [(x * 37 + y * 11) % 256, (x * 5) % 256, (y * 23) % 256]);
    const out = gaussianBlur(src, 24);
    // Enlarged back by nearest sampling: every 2 by 2 cell from (0, 0) is one colour.
    for (let y = 0; y < 40; y += 2) {
      for (let x = 0; x < 64; x += 2) {
        expect(px(out, x + 1, y + 1)).toEqual(px(out, x, y));
      }
    }
    expect(px(gaussianBlur(src, 10), 1, 1)).not.toEqual(px(gaussianBlur(src, 10), 0, 0));
    expect(gaussianBlur(src, 250).data).toEqual(gaussianBlur(src, 100).data);
  });
});

describe('pixelation', () => {
  it.each([
    [25, 25],
    [4.4, 4],
    [0.3, 10],
    [0, 10],
    [-3, 1],
    [Number.NaN, 10],
  ])('block size %d gives blocks of %i', (size, side) => {
    expect(blockSideOf(size)).toBe(side);
  });

  it('fills each block from the top-left with the rounded mean colour of its pixels inside the picture', () => {
    // 5 by 3 picture, blocks of 2: the last column and row hold partial blocks.
    const src = picture(5, 3, (x, y) => [x * 10, y * 10, 7]);
    const out = pixelate(src, 2);
    expect(px(out, 0, 0)).toEqual([5, 5, 7, 255]);
    expect(px(out, 1, 1)).toEqual([5, 5, 7, 255]);
    expect(px(out, 2, 0)).toEqual([25, 5, 7, 255]);
    // Partial blocks average only their own pixels.
    expect(px(out, 4, 0)).toEqual([40, 5, 7, 255]);
    expect(px(out, 4, 2)).toEqual([40, 20, 7, 255]);
    expect(px(out, 0, 2)).toEqual([5, 20, 7, 255]);
  });

  it('names cached results by size, level and kind', () => {
    expect(filterCacheKey(400, 300, 25, 'mosaic')).toBe('400x300_blur25_typemosaic');
  });
});

describe('brush band', () => {
  it('offsets a straight stroke by half the band on both sides and scales by the ratio', () => {
    expect(bandPolygon([0, 0, 10, 0, 20, 0], 10)).toEqual([0, 5, 10, 5, 20, 5, 20, -5, 10, -5, 0, -5]);
    expect(bandPolygon([0, 0, 10, 0], 10, 2)).toEqual([0, 10, 20, 10, 20, -10, 0, -10]);
  });

  it('turns inner points by the line through both neighbours', () => {
    const band = bandPolygon([0, 0, 10, 10, 20, 0], 2 * Math.SQRT2);
    // The corner's neighbours lie level, so the corner is pushed straight up and down.
    expect(band[2]).toBeCloseTo(10);
    expect(band[3]).toBeCloseTo(10 + Math.SQRT2);
  });

  it('reads the points of a path list and survives a single point', () => {
    expect(pathPoints([1, 3, 4, 2, 5, 6, 2, 7, 8])).toEqual([3, 4, 5, 6, 7, 8]);
    expect(bandPolygon([5, 5], 10)).toEqual([5, 10, 5, 0]);
    expect(bandPolygon([], 10)).toEqual([]);
  });
});
