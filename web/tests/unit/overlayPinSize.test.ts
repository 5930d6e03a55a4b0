import { describe, expect, it } from 'vitest';

import { clampToLimits, gripResize, nextZoom, pinLimits, wheelZoom, zoomedSize, type Grip } from '../../src/pages/index/views/pinSize';

describe('pin limits', () => {
  it('takes the opening size as initial, 150 or less as smallest, 8 times as largest', () => {
    expect(pinLimits(340.7, 240.2)).toEqual({
      initial: { width: 340, height: 240 },
      min: { width: 150, height: 150 },
      max: { width: 2720, height: 1920 },
      aspect: 1.417,
    });
    expect(pinLimits(140, 840).min).toEqual({ width: 140, height: 150 });
  });
});

describe('wheel zoom', () => {
  const limits = pinLimits(340, 240);
  it('steps by 0.1 between the width floor and 8', () => {
    expect(nextZoom(1, 1, limits)).toBe(1.1);
    expect(nextZoom(1, -1, limits)).toBe(0.9);
    // 150 / 340 = 0.44 -> 0.4.
    expect(nextZoom(0.4, -1, limits)).toBe(0.4);
    expect(nextZoom(8, 1, limits)).toBe(8);
    expect(nextZoom(7.95, 1, limits)).toBe(8);
  });

  it('scales the window and keeps the aspect ratio inside the limits', () => {
    expect(zoomedSize(1.1, limits)).toEqual({ width: 374, height: 264 });
    // At 0.4 the height would be 96, below 150: raised with the aspect kept.
    expect(zoomedSize(0.4, limits)).toEqual({ width: 212, height: 150 });
  });

  const screen = { left: 0, top: 0, width: 1280, height: 800 };
  // With room to halve: both sides 300 or more.
  const roomy = pinLimits(440, 340);
  it.each<[string, ReturnType<typeof pinLimits>, number, number, number, typeof screen | null, ReturnType<typeof wheelZoom>]>([
    ['half size in place', roomy, 0.5, 100, 100, screen, { width: 220, height: 170, zoom: 0.5, left: 100, top: 100, moves: false }],
    ['back to full size', roomy, 1, 100, 100, screen, { width: 440, height: 340, zoom: 1, left: 100, top: 100, moves: false }],
    // The smallest height holds the size: the label says what the window is.
    ['held by the smallest size', limits, 0.4, 100, 100, screen, { width: 212, height: 150, zoom: 212 / 340, left: 100, top: 100, moves: false }],
    ['moved left and up to stay on the monitor', limits, 2, 1000, 700, screen, { width: 680, height: 480, zoom: 2, left: 600, top: 320, moves: true }],
    ['no larger than the monitor', limits, 8, 50, 50, screen, { width: 1133, height: 800, zoom: 1133 / 340, left: 50, top: 0, moves: true }],
    ['on a monitor right of the first', limits, 2, 2500, -20, { left: 1280, top: 0, width: 1920, height: 1080 }, { width: 680, height: 480, zoom: 2, left: 2500, top: 0, moves: true }],
    ['without a monitor', limits, 2, -40, -40, null, { width: 680, height: 480, zoom: 2, left: -40, top: -40, moves: false }],
  ])('a wheel step: %s', (_name, own, zoom, left, top, monitor, expected) => {
    expect(wheelZoom(zoom, own, left, top, monitor)).toEqual(expected);
  });

  it('clamps above the largest size', () => {
    expect(clampToLimits(3000, 2000, limits)).toEqual({ width: 2720, height: 1919 });
    expect(clampToLimits(2000, 3000, limits)).toEqual({ width: 2720, height: 1920 });
  });
});

describe('edge grips', () => {
  const limits = pinLimits(400, 200);
  const start = { width: 400, height: 200, left: 500, top: 300 };
  it.each<[Grip, number, number, { width: number; height: number; left: number; top: number; moves: boolean }]>([
    ['right', 100, 0, { width: 500, height: 250, left: 500, top: 300, moves: false }],
    ['bottom', 0, 50, { width: 500, height: 250, left: 500, top: 300, moves: false }],
    ['bottom-right', 10, 50, { width: 500, height: 250, left: 500, top: 300, moves: false }],
    ['left', -100, 0, { width: 500, height: 250, left: 400, top: 300, moves: true }],
    ['top', 0, -50, { width: 500, height: 250, left: 500, top: 250, moves: true }],
    ['top-left', -100, 20, { width: 500, height: 250, left: 400, top: 250, moves: true }],
    ['top-right', 10, -50, { width: 500, height: 250, left: 500, top: 250, moves: true }],
    ['bottom-left', -100, 10, { width: 500, height: 250, left: 400, top: 300, moves: true }],
  ])('%s by (%s, %s)', (grip, dx, dy, expected) => {
    expect(gripResize(grip, start, dx, dy, limits)).toEqual(expected);
  });

  it('leaves a window dragged below the smallest size at its position of the press', () => {
    expect(gripResize('left', start, 380, 0, limits)).toEqual({ width: 300, height: 150, left: 500, top: 300, moves: false });
  });
});
