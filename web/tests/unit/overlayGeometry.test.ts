import { describe, expect, it } from 'vitest';

import {
  adjustRect,
  dragRect,
  handleBox,
  HANDLE_DIRECTIONS,
  HANDLE_RADIUS,
  magnifierPosition,
  pickWindow,
  samplePoints,
  sizeLabelPosition,
  sizeLabelText,
  toDeviceRect,
  toolbarPosition,
  type Direction,
  type Rect,
} from '../../src/pages/screenshot/geometry';

const OVERLAY = { width: 1000, height: 800 };
const SEL: Rect = { x: 100, y: 100, width: 200, height: 100 };

describe('device rectangles', () => {
  it.each<[number, Rect, Rect]>([
    [1, { x: 100, y: 100, width: 640, height: 480 }, { x: 100, y: 100, width: 640, height: 480 }],
    [1.5, { x: 100, y: 100, width: 640, height: 480 }, { x: 150, y: 150, width: 960, height: 720 }],
    // 33.3 * 1.5 = 49.95 -> 50; 10.1 * 1.5 = 15.15 -> 15; halves go up.
    [1.5, { x: 33.3, y: 10.1, width: 0.5, height: 1 / 3 }, { x: 50, y: 15, width: 1, height: 1 }],
    [1.25, { x: 1, y: 3, width: 2, height: 6 }, { x: 1, y: 4, width: 3, height: 8 }],
  ])('at ratio %s', (ratio, css, device) => {
    expect(toDeviceRect(css, ratio)).toEqual(device);
  });
});

describe('drawing', () => {
  it('orders the corners and clamps them to the overlay', () => {
    expect(dragRect({ x: 740, y: 580 }, { x: 100, y: 100 }, OVERLAY)).toEqual({ x: 100, y: 100, width: 640, height: 480 });
    expect(dragRect({ x: 900, y: 700 }, { x: 1200, y: -50 }, OVERLAY)).toEqual({ x: 900, y: 0, width: 100, height: 700 });
  });
});

describe('moving and resizing', () => {
  it.each<[Direction, number, number, Rect]>([
    ['top', 0, -20, { x: 100, y: 80, width: 200, height: 120 }],
    ['top-right', 30, 10, { x: 100, y: 110, width: 230, height: 90 }],
    ['right', -50, 99, { x: 100, y: 100, width: 150, height: 100 }],
    ['right-bottom', 10, 10, { x: 100, y: 100, width: 210, height: 110 }],
    ['bottom', 5, 40, { x: 100, y: 100, width: 200, height: 140 }],
    ['bottom-left', -10, 10, { x: 90, y: 100, width: 210, height: 110 }],
    ['left', 20, 0, { x: 120, y: 100, width: 180, height: 100 }],
    ['left-top', -100, -100, { x: 0, y: 0, width: 300, height: 200 }],
    ['move', 15, -5, { x: 115, y: 95, width: 200, height: 100 }],
  ])('%s by (%s, %s)', (direction, dx, dy, expected) => {
    expect(adjustRect(direction, SEL, dx, dy, OVERLAY)).toEqual(expected);
  });

  it('flips an edge dragged past the opposite one', () => {
    expect(adjustRect('left', SEL, 250, 0, OVERLAY)).toEqual({ x: 300, y: 100, width: 50, height: 100 });
    expect(adjustRect('bottom', SEL, 0, -150, OVERLAY)).toEqual({ x: 100, y: 50, width: 200, height: 50 });
  });

  it('never gets narrower or lower than 1 pixel', () => {
    expect(adjustRect('right', SEL, -200, 0, OVERLAY)).toMatchObject({ x: 100, width: 1 });
    expect(adjustRect('top', SEL, 0, 100, OVERLAY)).toMatchObject({ y: 200, height: 1 });
  });

  it('stops a move at the border with the size unchanged', () => {
    expect(adjustRect('move', SEL, -500, 0, OVERLAY)).toEqual({ x: 0, y: 100, width: 200, height: 100 });
    expect(adjustRect('move', SEL, 5000, 5000, OVERLAY)).toEqual({ x: 800, y: 700, width: 200, height: 100 });
  });

  it('clamps a resized edge to the overlay', () => {
    expect(adjustRect('right-bottom', SEL, 5000, 5000, OVERLAY)).toEqual({ x: 100, y: 100, width: 900, height: 700 });
  });
});

describe('handles', () => {
  const covers = (corner: { x: number; y: number }, px: number, py: number) =>
    px >= corner.x && px < corner.x + 2 * HANDLE_RADIUS && py >= corner.y && py < corner.y + 2 * HANDLE_RADIUS;

  it.each<[string, Rect]>([
    ['5 x 5', { x: 300, y: 200, width: 5, height: 5 }],
    ['1 x 1', { x: 300, y: 200, width: 1, height: 1 }],
    ['narrow and tall', { x: 300, y: 200, width: 6, height: 400 }],
    ['wide and low', { x: 300, y: 200, width: 400, height: 3 }],
    ['just under four radii', { x: 300, y: 200, width: 19, height: 19 }],
  ])('leave the middle of a %s selection to the move area and stay at its edges', (_name, rect) => {
    const middle = { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
    for (const direction of HANDLE_DIRECTIONS) {
      const at = handleBox(direction, rect);
      expect(covers(at, middle.x, middle.y), direction).toBe(false);
      // The box still touches the selection: grabbed right beside it.
      expect(at.x <= rect.x + rect.width && at.x + 2 * HANDLE_RADIUS >= rect.x, direction).toBe(true);
      expect(at.y <= rect.y + rect.height && at.y + 2 * HANDLE_RADIUS >= rect.y, direction).toBe(true);
    }
  });

  it('sit centred on the corners and edge middles of a selection with room for them', () => {
    const rect = { x: 100, y: 100, width: 20, height: 300 };
    expect(HANDLE_DIRECTIONS.map((d) => handleBox(d, rect))).toEqual([
      { x: 105, y: 95 },
      { x: 115, y: 95 },
      { x: 115, y: 245 },
      { x: 115, y: 395 },
      { x: 105, y: 395 },
      { x: 95, y: 395 },
      { x: 95, y: 245 },
      { x: 95, y: 95 },
    ]);
  });
});

describe('window pick', () => {
  const windows = [
    { title: 'desktop', x: 0, y: 0, width: 1000, height: 800, level: 0 },
    { title: 'editor', x: 50, y: 50, width: 400, height: 300, level: 5 },
    { title: 'dialog', x: 200, y: 200, width: 200, height: 100, level: 9 },
    { title: 'ours', x: 200, y: 200, width: 100, height: 50, level: 9 },
  ];
  it.each<[number, number, string | null]>([
    [10, 10, 'desktop'],
    [60, 60, 'editor'],
    // The upper of two overlapping windows wins.
    [350, 250, 'dialog'],
    // Equal levels: the later entry wins.
    [250, 220, 'ours'],
    // Edges count.
    [450, 350, 'editor'],
    [1001, 10, null],
  ])('at (%s, %s)', (x, y, title) => {
    expect(pickWindow(windows, { x, y })?.title ?? null).toBe(title);
  });
});

describe('size label', () => {
  it('reads width*height rounded', () => {
    expect(sizeLabelText({ x: 0, y: 0, width: 640, height: 480 })).toBe('640*480');
    expect(sizeLabelText({ x: 0, y: 0, width: 639.6, height: 479.4 })).toBe('640*479');
  });

  it.each<[Rect, { x: number; y: number }]>([
    [SEL, { x: 100, y: 62 }],
    // Not above the top border.
    [{ x: 100, y: 10, width: 50, height: 50 }, { x: 100, y: 0 }],
    // Not past the right border.
    [{ x: 980, y: 100, width: 20, height: 20 }, { x: 940, y: 62 }],
  ])('sits above the selection, inside the overlay', (rect, pos) => {
    expect(sizeLabelPosition(rect, { width: 60, height: 28 }, OVERLAY)).toEqual(pos);
  });
});

describe('toolbar position', () => {
  const TB = { width: 600, height: 44 };
  it.each<[string, Rect, { x: number; y: number }]>([
    ['below, right-aligned', SEL, { x: 0, y: 210 }],
    ['below a wide selection', { x: 300, y: 100, width: 600, height: 100 }, { x: 300, y: 210 }],
    // 10 + 44 below would reach past H - 10.
    ['above when too little room is left below', { x: 300, y: 300, width: 600, height: 450 }, { x: 300, y: 246 }],
    ['clamped at the top over a selection filling the height', { x: 300, y: 0, width: 600, height: 800 }, { x: 300, y: 0 }],
  ])('%s', (_name, rect, pos) => {
    expect(toolbarPosition(rect, TB, OVERLAY)).toEqual(pos);
  });
});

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
