import { describe, expect, it } from 'vitest';

import { magnifierPosition, samplePoints } from '../../src/pages/screenshot/geometry';

const OVERLAY = { width: 1000, height: 800 };

describe('magnifier', () => {
  const BOX = { width: 136, height: 210 };
  it.each<[{ x: number; y: number }, { x: number; y: number }]>([
    [{ x: 100, y: 100 }, { x: 115, y: 115 }],
    [{ x: 900, y: 100 }, { x: 749, y: 115 }],
    [{ x: 100, y: 700 }, { x: 115, y: 475 }],
    [{ x: 900, y: 700 }, { x: 749, y: 475 }],
  ])('at %o sits at %o', (pointer, pos) => {
    expect(magnifierPosition(pointer, BOX, OVERLAY)).toEqual(pos);
  });

  it('keeps the 12 by 12 zoom block inside the image', () => {
    const image = { width: 4480, height: 1440 };
    expect(samplePoints({ x: 100.7, y: 50.2 }, image)).toEqual({ pixel: { x: 100, y: 50 }, block: { x: 94, y: 44 } });
    expect(samplePoints({ x: 2, y: 1439.9 }, image)).toEqual({ pixel: { x: 2, y: 1439 }, block: { x: 0, y: 1428 } });
    expect(samplePoints({ x: 4485, y: -3 }, image)).toEqual({ pixel: { x: 4479, y: 0 }, block: { x: 4468, y: 0 } });
  });
});
