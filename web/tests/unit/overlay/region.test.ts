import { describe, expect, it } from 'vitest';

import {
  dragRect,
  flipResizeRect,
  handleBox,
  HANDLE_ANCHORS,
  HANDLE_DIRECTIONS,
  HANDLE_RADIUS,
  hitCursor,
  hitSelection,
  moveRect,
  pickWindow,
  resizeRect,
  sizeLabelPosition,
  sizeLabelText,
  toDeviceRect,
  toolbarPosition,
  type Direction,
  type Handle,
  type Point,
  type Rect,
} from '../../../src/overlay/region';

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
  const SQUARE = { x: 100, y: 100, width: 200, height: 150 };
  it.each<[string, Point, Point, Rect]>([
    // Every direction gives the same region: the corners are ordered.
    ['right and down', { x: 100, y: 100 }, { x: 300, y: 250 }, SQUARE],
    ['left and up', { x: 300, y: 250 }, { x: 100, y: 100 }, SQUARE],
    ['right and up', { x: 100, y: 250 }, { x: 300, y: 100 }, SQUARE],
    ['left and down', { x: 300, y: 100 }, { x: 100, y: 250 }, SQUARE],
    ['straight right', { x: 100, y: 100 }, { x: 300, y: 100 }, { x: 100, y: 100, width: 200, height: 0 }],
    ['straight left', { x: 300, y: 100 }, { x: 100, y: 100 }, { x: 100, y: 100, width: 200, height: 0 }],
    ['straight down', { x: 100, y: 100 }, { x: 100, y: 250 }, { x: 100, y: 100, width: 0, height: 150 }],
    ['straight up', { x: 100, y: 250 }, { x: 100, y: 100 }, { x: 100, y: 100, width: 0, height: 150 }],
    ['a press without a move', { x: 100, y: 100 }, { x: 100, y: 100 }, { x: 100, y: 100, width: 0, height: 0 }],
    // Clamped at every edge.
    ['past the left edge', { x: 100, y: 100 }, { x: -50, y: 200 }, { x: 0, y: 100, width: 100, height: 100 }],
    ['past the top edge', { x: 100, y: 100 }, { x: 200, y: -50 }, { x: 100, y: 0, width: 100, height: 100 }],
    ['past the right edge', { x: 900, y: 100 }, { x: 1200, y: 200 }, { x: 900, y: 100, width: 100, height: 100 }],
    ['past the bottom edge', { x: 100, y: 700 }, { x: 200, y: 900 }, { x: 100, y: 700, width: 100, height: 100 }],
    ['past two edges', { x: 900, y: 700 }, { x: 1200, y: -50 }, { x: 900, y: 0, width: 100, height: 700 }],
    ['from outside to outside', { x: -20, y: -20 }, { x: 1100, y: 900 }, { x: 0, y: 0, width: 1000, height: 800 }],
  ])('%s', (_name, start, point, expected) => {
    expect(dragRect(start, point, OVERLAY)).toEqual(expected);
  });

  it.each<[string, Point, Point, { width: number; height: number }, Rect]>([
    ['a short drag widens forwards', { x: 500, y: 400 }, { x: 510, y: 410 }, OVERLAY, { x: 500, y: 400, width: 50, height: 50 }],
    ['a short drag up and left widens from its top-left corner', { x: 510, y: 410 }, { x: 500, y: 400 }, OVERLAY, { x: 500, y: 400, width: 50, height: 50 }],
    ['at the right edge it widens backwards', { x: 990, y: 400 }, { x: 995, y: 410 }, OVERLAY, { x: 945, y: 400, width: 50, height: 50 }],
    ['at the bottom edge it heightens upwards', { x: 100, y: 790 }, { x: 110, y: 800 }, OVERLAY, { x: 100, y: 750, width: 50, height: 50 }],
    ['a long drag stays as drawn', { x: 100, y: 100 }, { x: 400, y: 300 }, OVERLAY, { x: 100, y: 100, width: 300, height: 200 }],
    ['one short side only', { x: 100, y: 100 }, { x: 400, y: 120 }, OVERLAY, { x: 100, y: 100, width: 300, height: 50 }],
    ['an area smaller than the minimum is filled', { x: 5, y: 5 }, { x: 10, y: 10 }, { width: 30, height: 40 }, { x: 0, y: 0, width: 30, height: 40 }],
  ])('with a minimum of 50: %s', (_name, start, point, area, expected) => {
    expect(dragRect(start, point, area, 50)).toEqual(expected);
  });
});

describe('moving', () => {
  it.each<[string, number, number, Rect, Rect]>([
    ['inside', 15, -5, SEL, { x: 115, y: 95, width: 200, height: 100 }],
    ['against the left edge', -500, 0, SEL, { x: 0, y: 100, width: 200, height: 100 }],
    ['against the top edge', 0, -500, SEL, { x: 100, y: 0, width: 200, height: 100 }],
    ['against the right edge', 5000, 0, SEL, { x: 800, y: 100, width: 200, height: 100 }],
    ['against the bottom edge', 0, 5000, SEL, { x: 100, y: 700, width: 200, height: 100 }],
    ['into a corner', 5000, 5000, SEL, { x: 800, y: 700, width: 200, height: 100 }],
    ['a region larger than the area stays at its corner', 50, 50, { x: 0, y: 0, width: 1200, height: 900 }, { x: 0, y: 0, width: 1200, height: 900 }],
    ['a region under any minimum keeps its size', 30, -20, { x: 500, y: 400, width: 5, height: 0.5 }, { x: 530, y: 380, width: 5, height: 0.5 }],
  ])('%s', (_name, dx, dy, origin, expected) => {
    expect(moveRect(origin, dx, dy, OVERLAY)).toEqual(expected);
  });
});

describe('resizing', () => {
  // Each handle moves its own edges only, the same whether an edge may turn over or not.
  it.each<[Handle, number, number, Rect]>([
    ['top', 0, -20, { x: 100, y: 80, width: 200, height: 120 }],
    ['top-right', 30, 10, { x: 100, y: 110, width: 230, height: 90 }],
    ['right', -50, 99, { x: 100, y: 100, width: 150, height: 100 }],
    ['right-bottom', 10, 10, { x: 100, y: 100, width: 210, height: 110 }],
    ['bottom', 5, 40, { x: 100, y: 100, width: 200, height: 140 }],
    ['bottom-left', -10, 10, { x: 90, y: 100, width: 210, height: 110 }],
    ['left', 20, 0, { x: 120, y: 100, width: 180, height: 100 }],
    ['left-top', -100, -100, { x: 0, y: 0, width: 300, height: 200 }],
  ])('%s by (%s, %s)', (handle, dx, dy, expected) => {
    expect(resizeRect(handle, SEL, dx, dy, OVERLAY, 50)).toEqual(expected);
    expect(flipResizeRect(handle, SEL, dx, dy, OVERLAY)).toEqual(expected);
  });
});

describe('resizing with a minimum', () => {
  it.each<[Handle, number, number, Rect]>([
    // Dragged past the opposite edge, each stops 50 before it.
    ['top', 0, 500, { x: 100, y: 150, width: 200, height: 50 }],
    ['top-right', -500, 500, { x: 100, y: 150, width: 50, height: 50 }],
    ['right', -500, 0, { x: 100, y: 100, width: 50, height: 100 }],
    ['right-bottom', -500, -500, { x: 100, y: 100, width: 50, height: 50 }],
    ['bottom', 0, -500, { x: 100, y: 100, width: 200, height: 50 }],
    ['bottom-left', 500, -500, { x: 250, y: 100, width: 50, height: 50 }],
    ['left', 500, 0, { x: 250, y: 100, width: 50, height: 100 }],
    ['left-top', 500, 500, { x: 250, y: 150, width: 50, height: 50 }],
    // Clamped at every edge.
    ['left-top', -5000, -5000, { x: 0, y: 0, width: 300, height: 200 }],
    ['top-right', 5000, -5000, { x: 100, y: 0, width: 900, height: 200 }],
    ['right-bottom', 5000, 5000, { x: 100, y: 100, width: 900, height: 700 }],
    ['bottom-left', -5000, 5000, { x: 0, y: 100, width: 300, height: 700 }],
  ])('%s by (%s, %s)', (handle, dx, dy, expected) => {
    expect(resizeRect(handle, SEL, dx, dy, OVERLAY, 50)).toEqual(expected);
  });

  it.each<[string, Handle, Rect, number, Rect]>([
    ['a short region grows from the edge the handle does not move', 'right', { x: 500, y: 400, width: 5, height: 5 }, 2, { x: 500, y: 400, width: 50, height: 50 }],
    ['from the left-top handle it grows up and left', 'left-top', { x: 500, y: 400, width: 5, height: 5 }, 1, { x: 455, y: 355, width: 50, height: 50 }],
    ['grown past the left edge it slides back inside', 'left', { x: 10, y: 100, width: 20, height: 300 }, 0, { x: 0, y: 100, width: 50, height: 300 }],
    ['grown past the bottom edge it slides back inside', 'top', { x: 100, y: 780, width: 300, height: 20 }, 5, { x: 100, y: 750, width: 300, height: 50 }],
  ])('%s', (_name, handle, origin, d, expected) => {
    expect(resizeRect(handle, origin, d, d, OVERLAY, 50)).toEqual(expected);
  });

  it('rounds the sides, not the corner', () => {
    expect(resizeRect('right-bottom', { x: 100.5, y: 50.25, width: 400, height: 400 }, 10.4, 10.6, OVERLAY, 50)).toEqual({
      x: 100.5,
      y: 50.25,
      width: 410,
      height: 411,
    });
  });
});

describe('resizing that turns over', () => {
  it.each<[Handle, number, number, Rect]>([
    // An edge dragged past the opposite one swaps with it.
    ['left', 250, 0, { x: 300, y: 100, width: 50, height: 100 }],
    ['right', -300, 0, { x: 0, y: 100, width: 100, height: 100 }],
    ['top', 0, 200, { x: 100, y: 200, width: 200, height: 100 }],
    ['bottom', 0, -150, { x: 100, y: 50, width: 200, height: 50 }],
    ['left-top', 300, 200, { x: 300, y: 200, width: 100, height: 100 }],
    // Clamped to the overlay, also after turning over.
    ['right-bottom', 5000, 5000, { x: 100, y: 100, width: 900, height: 700 }],
    ['left', 5000, 0, { x: 300, y: 100, width: 700, height: 100 }],
    ['top', 0, -5000, { x: 100, y: 0, width: 200, height: 200 }],
    // Never narrower or lower than 1 pixel.
    ['right', -200, 0, { x: 100, y: 100, width: 1, height: 100 }],
    ['top', 0, 100, { x: 100, y: 200, width: 200, height: 1 }],
  ])('%s by (%s, %s)', (handle, dx, dy, expected) => {
    expect(flipResizeRect(handle, SEL, dx, dy, OVERLAY)).toEqual(expected);
  });

  it('keeps its pixel inside at the far edges', () => {
    expect(flipResizeRect('left', { x: 990, y: 100, width: 10, height: 100 }, 10, 0, OVERLAY)).toEqual({ x: 999, y: 100, width: 1, height: 100 });
    expect(flipResizeRect('top', { x: 100, y: 790, width: 10, height: 10 }, 0, 10, OVERLAY)).toEqual({ x: 100, y: 799, width: 10, height: 1 });
  });
});

describe('hit-testing', () => {
  // Each handle is found at its anchor, also a little off it inside its box.
  it.each(HANDLE_DIRECTIONS.map((h) => [h] as const))('the %s handle', (handle) => {
    const [fx, fy] = HANDLE_ANCHORS[handle];
    const anchor = { x: SEL.x + SEL.width * fx, y: SEL.y + SEL.height * fy };
    expect(hitSelection(SEL, anchor)).toBe(handle);
    expect(hitSelection(SEL, { x: anchor.x - HANDLE_RADIUS, y: anchor.y + HANDLE_RADIUS - 0.1 })).toBe(handle);
    expect(hitCursor(handle)).toMatch(/-resize$/);
  });

  it.each<[string, Point, Direction | null]>([
    ['inside', { x: 200, y: 150 }, 'move'],
    ['just inside the top-left edge', { x: 100, y: 120 }, 'move'],
    ['on the right edge, between handles', { x: 300, y: 120 }, null],
    ['outside', { x: 50, y: 50 }, null],
    // A box holds its top and left edge, not its bottom and right one.
    ['on the right handle box\'s right edge', { x: 305, y: 150 }, null],
    ['on the right handle box\'s left edge', { x: 295, y: 150 }, 'right'],
    ['on the left-top handle box\'s top-left corner', { x: 95, y: 95 }, 'left-top'],
  ])('%s', (_name, p, expected) => {
    expect(hitSelection(SEL, p)).toBe(expected);
  });

  it('of two overlapping boxes takes the later handle', () => {
    // A 6 wide region: the top box (x 98 to 108) and the top-right box, stood out past the
    // right edge (x 106 to 116), overlap.
    const narrow = { x: 100, y: 100, width: 6, height: 300 };
    expect(hitSelection(narrow, { x: 107, y: 100 })).toBe('top-right');
    expect(hitSelection(narrow, { x: 105, y: 100 })).toBe('top');
  });

  it('moves under the move cursor', () => {
    expect(hitCursor('move')).toBe('move');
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

