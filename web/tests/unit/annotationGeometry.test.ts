import { afterEach, describe, expect, it, vi } from 'vitest';

import { calloutLayout, routeConnector } from '../../src/annotation/shapes/calloutGeometry';
import { usedKinds } from '../../src/annotation/shapes/usage';
import { clampSerial, levelOf, optionBarPlacement, parseDashPattern } from '../../src/annotation/optionMath';
import { SHORTCUT_KEY_CHOICES, arrowHeadValue, circleDiameterOf, fontSizeOf, strokeWidthOf } from '../../src/annotation/presets';
import { ShapeKind } from '../../src/annotation/types';

afterEach(() => vi.restoreAllMocks());

describe('callout layout', () => {
  it('puts the note 20 pixels right of the circle with a straight connector', () => {
    expect(calloutLayout(100, 100, 24, 14, 640)).toEqual({
      flipped: false,
      box: { x: 132, y: 100 - 12 - (14 + 8 - 12) / 2 },
      anchorRight: undefined,
      circle: { x: 88, y: 88 },
      connector: [100, 100, 132, 100],
    });
  });

  it('flips near the right edge: the note goes left and the connector runs up, across and down', () => {
    // N = 600 + 24 + 20 = 644, and 644 + 48 passes 680.
    const l = calloutLayout(600, 200, 48, 24, 680);
    const n = 600 - 48 - 20;
    expect(l.flipped).toBe(true);
    expect(l.box.x).toBe(n);
    expect(l.connector).toEqual([600, 200, 600, 200 - 24 - 10, n + 24, 200 - 24 - 10, n + 24, 200 - 24]);
    // The box grows to the left from a right edge that the connector comes down inside of,
    // short of the circle.
    expect(l.anchorRight).toBeGreaterThan(n + 24);
    expect(l.anchorRight).toBeLessThan(600 - 24);
  });

  it('flips exactly when N + d passes the width', () => {
    expect(calloutLayout(100, 50, 24, 14, 156).flipped).toBe(false);
    expect(calloutLayout(100, 50, 24, 14, 155).flipped).toBe(true);
  });

  const inner = { left: 100, top: 50, right: 200, bottom: 80 };
  it.each([
    ['left of the note', { x: 20, y: 60 }, { x: 100, y: 60 }],
    ['left and far below', { x: 20, y: 300 }, { x: 100, y: 80 }],
    ['right of the note', { x: 260, y: 10 }, { x: 200, y: 50 }],
    ['above it', { x: 150, y: 0 }, { x: 150, y: 50 }],
    ['below it', { x: 120, y: 200 }, { x: 120, y: 80 }],
  ])('re-routes to the nearest edge when the circle is %s', (_name, c, end) => {
    expect(routeConnector(c, inner)).toEqual(end);
  });
});

describe('option bar', () => {
  it.each([
    ['room below', 20, 64, 900, { offset: 47, upward: false }],
    ['toolbar near the bottom', 800, 844, 900, { offset: -48, upward: true }],
    ['lists need more room than is left below the bar', 500, 544, 700, { offset: 47, upward: true }],
  ])('%s', (_name, top, bottom, available, expected) => {
    expect(optionBarPlacement(top, bottom, available)).toEqual(expected);
  });

  it.each([
    [0, 1],
    [0.05, 1],
    [0.5, 6],
    [1, 10],
    [-2, 1],
    [3, 10],
  ])('slider fraction %d is level %i', (f, level) => {
    expect(levelOf(f)).toBe(level);
  });

  it.each([
    [null, 1],
    [Number.NaN, 1],
    [0, 1],
    [150, 99],
    [42.4, 42],
  ])('callout number %s is taken as %i', (value, n) => {
    expect(clampSerial(value)).toBe(n);
  });

  it('parses dash choices and treats bad text as no dashes', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(parseDashPattern('[10,5,5,5]')).toEqual([10, 5, 5, 5]);
    expect(parseDashPattern('[10,')).toEqual([]);
    expect(parseDashPattern('{"a":1}')).toEqual([]);
    expect(error).toHaveBeenCalledTimes(2);
    expect(String(error.mock.calls[0][0])).toMatch(/^Failed to parse dash pattern:/);
  });

  it('offers 36 keys in order without Q', () => {
    const values = SHORTCUT_KEY_CHOICES.map((c) => c.value);
    expect(values).toHaveLength(36);
    expect(values.slice(0, 2)).toEqual(['Digit1', 'Digit2']);
    expect(values.slice(-2)).toEqual(['Space', 'Enter']);
    expect(values).not.toContain('KeyQ');
    expect(SHORTCUT_KEY_CHOICES.find((c) => c.value === 'Space')?.label).toBe('⎵');
  });

  it('shows the arrow choice of the current heads, "triangle" for an unknown pair', () => {
    expect(arrowHeadValue('angle', 'angle')).toBe('doubleAngle');
    expect(arrowHeadValue('none', 'triangle')).toBe('triangle');
    expect(arrowHeadValue('mark', 'none')).toBe('triangle');
  });
});

describe('presets and kinds', () => {
  it('falls back for indexes outside the tables', () => {
    expect([0, 1, 2, 3].map(strokeWidthOf)).toEqual([3, 6, 9, 6]);
    expect([0, 1, 2, 7].map(fontSizeOf)).toEqual([14, 24, 36, 24]);
    expect(circleDiameterOf(5)).toBe(30);
    expect(circleDiameterOf(5, true)).toBe(24);
  });

  it('lists the kinds drawn once each, in the export order', () => {
    expect(usedKinds([ShapeKind.Text, ShapeKind.HighLight, ShapeKind.Rect, ShapeKind.Mosaic, ShapeKind.Rect, ShapeKind.SerialNumber, ShapeKind.Pen])).toEqual([
      'mosaic',
      'rect',
      'serialnumber',
      'pen',
      'text',
      'highlight',
    ]);
    expect(usedKinds([])).toEqual([]);
  });
});
