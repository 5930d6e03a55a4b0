import { describe, expect, it } from 'vitest';

import {
  adjustedRegion,
  countdownRegion,
  countdownSeconds,
  drawnRegion,
  regionWithRatio,
  startRegion,
} from '../../src/pages/screenRecording/geometry';

const surface = { width: 1920, height: 1080 };

describe('the recording region', () => {
  it.each([
    ['a small drag widens to the right and down', { x: 500, y: 400 }, { x: 510, y: 410 }, { x: 500, y: 400, width: 50, height: 50 }],
    ['near the right edge it grows to the left', { x: 1890, y: 400 }, { x: 1900, y: 410 }, { x: 1850, y: 400, width: 50, height: 50 }],
    ['corners are ordered and clamped', { x: 300, y: 200 }, { x: -20, y: 1200 }, { x: 0, y: 200, width: 300, height: 880 }],
  ])('%s', (_name, start, point, rect) => expect(drawnRegion(start, point, surface)).toEqual(rect));

  it('moves along the edges and stops a resize at the minimum', () => {
    const r = { x: 100, y: 100, width: 200, height: 100 };
    expect(adjustedRegion('move', r, -500, 5000, surface)).toEqual({ x: 0, y: 980, width: 200, height: 100 });
    expect(adjustedRegion('left', r, 400, 0, surface)).toEqual({ x: 250, y: 100, width: 50, height: 100 });
    expect(adjustedRegion('right-bottom', r, 30, 20, surface)).toEqual({ x: 100, y: 100, width: 230, height: 120 });
  });

  it.each([
    ['a corner drives the width', 'right-bottom', { x: 100, y: 100, width: 320, height: 180 }, 160, 500, { x: 100, y: 100, width: 480, height: 270 }],
    ['the bottom drives the height', 'bottom', { x: 100, y: 100, width: 320, height: 180 }, 0, 90, { x: 100, y: 100, width: 480, height: 270 }],
    ['the room below lowers the width', 'right', { x: 100, y: 900, width: 160, height: 90 }, 400, 0, { x: 100, y: 900, width: 320, height: 180 }],
    ['a top corner keeps the bottom edge', 'left-top', { x: 100, y: 100, width: 480, height: 270 }, -200, -50, { x: 0, y: 44, width: 580, height: 326 }],
    ['the minimum height widens the side', 'left', { x: 100, y: 100, width: 320, height: 180 }, 1000, 0, { x: 331, y: 100, width: 89, height: 50 }],
    ['a minimum past the edge slides back inside', 'left', { x: 10, y: 100, width: 60, height: 50 }, 100, 0, { x: 0, y: 100, width: 89, height: 50 }],
  ] as const)('with 16:9 %s', (_name, handle, origin, dx, dy, rect) => expect(adjustedRegion(handle, origin, dx, dy, surface, 16 / 9)).toEqual(rect));

  it('takes an aspect ratio at its top-left corner', () => {
    expect(regionWithRatio({ x: 0, y: 0, width: 40, height: 40 }, 16 / 9, surface)).toEqual({ x: 0, y: 0, width: 500, height: 281 });
    expect(regionWithRatio({ x: 1850, y: 0, width: 100, height: 100 }, 1, surface)).toEqual({ x: 1850, y: 0, width: 70, height: 70 });
  });

  it('maps to device pixels at a ratio of 1.5: inset at the start, rounded at the countdown', () => {
    const r = { x: 100, y: 100, width: 200, height: 100 };
    expect(startRegion(r, 1.5)).toEqual({ x: 152, y: 152, width: 296, height: 146 });
    expect(countdownRegion(r, 1.5)).toEqual({ x: 150, y: 150, width: 300, height: 150 });
  });

  it.each([
    [0, 3],
    [-0.1, 3],
    [1.8, 1.2],
  ])('a countdown left at %f ran %f s', (left, ran) => expect(countdownSeconds(left)).toBe(ran));
});
