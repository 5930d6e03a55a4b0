import { describe, expect, it } from 'vitest';

import { dragRect, toolbarPosition } from '../../src/overlay/region';
import { adjustSelection, previewPlacement, startArguments } from '../../src/pages/scrollScreenshot/geometry';

const area = { width: 1920, height: 1080 };

describe('the long-capture selection', () => {
  it('has no minimum when drawn; its first resize makes both sides 200, a move keeps its size', () => {
    const small = dragRect({ x: 500, y: 400 }, { x: 505, y: 405 }, area);
    expect(small).toEqual({ x: 500, y: 400, width: 5, height: 5 });
    expect(adjustSelection('right', small, 2, 0, area)).toEqual({ x: 500, y: 400, width: 200, height: 200 });
    expect(adjustSelection('left-top', small, 1, 1, area)).toEqual({ x: 305, y: 205, width: 200, height: 200 });
    expect(adjustSelection('move', small, 30, -20, area)).toEqual({ x: 530, y: 380, width: 5, height: 5 });
  });

  it.each([
    ['a move against the right edge keeps the width', 'move', { x: 1500, y: 100, width: 300, height: 300 }, 400, 0, { x: 1620, y: 100, width: 300, height: 300 }],
    ['an edge stops 200 from the opposite one', 'top', { x: 100, y: 100, width: 400, height: 400 }, 0, 390, { x: 100, y: 300, width: 400, height: 200 }],
    ['a resize is clamped to the area and rounds the sides only', 'right-bottom', { x: 100.5, y: 50.25, width: 400, height: 400 }, 5000, 10.4, { x: 100.5, y: 50.25, width: 1820, height: 410 }],
  ] as const)('%s', (_name, direction, origin, dx, dy, expected) => {
    expect(adjustSelection(direction, origin, dx, dy, area)).toEqual(expected);
  });

  it('starts in device pixels, each rounded, with the ratio', () => {
    expect(startArguments({ x: 100.4, y: 50, width: 200.6, height: 300 }, 1.5)).toEqual({ x: 151, y: 75, width: 301, height: 450, scaleFactor: 1.5 });
  });

  it('puts the toolbar above a selection whose bottom is within 64 pixels of the area bottom', () => {
    const bar = { width: 260, height: 44 };
    expect(toolbarPosition({ x: 100, y: 100, width: 600, height: 916 }, bar, area).y).toBe(1026);
    expect(toolbarPosition({ x: 100, y: 100, width: 600, height: 917 }, bar, area).y).toBe(100 - 44 - 10);
  });
});

describe('the preview of the stitched image', () => {
  it.each([
    // The example: the right side, limited by the top margin and the selection's bottom.
    ['right', { x: 100, y: 100, width: 800, height: 600 }, 0.2, { x: 910, y: 20, width: 136, height: 680 }],
    ['left when the right has no room', { x: 1000, y: 200, width: 800, height: 600 }, 1, { x: 690, y: 500, width: 300, height: 300 }],
    ['above when neither side has room', { x: 100, y: 500, width: 1750, height: 300 }, 2, { x: 100, y: 340, width: 300, height: 150 }],
    ['below when nothing else has room', { x: 100, y: 100, width: 1750, height: 300 }, 2, { x: 100, y: 410, width: 300, height: 150 }],
    ['inside a selection that fills the area', { x: 0, y: 0, width: 1920, height: 1080 }, 0.5, { x: 10, y: 20, width: 180, height: 360 }],
  ])('%s', (_name, selection, q, expected) => {
    expect(previewPlacement(selection, area, q)).toEqual(expected);
  });
});
