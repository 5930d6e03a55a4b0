import { describe, expect, it } from 'vitest';

import { normaliseAngle, resizeBox, toolbarPosition } from '../../../src/pages/videoCrop/OverlayBoard';
import { placeImage } from '../../../src/pages/videoCrop/GifEditContext';
import {
  extensionOfType,
  fitVideoArea,
  formatClock,
  markIndexOf,
  moveEnd,
  moveStart,
  orderCovers,
  sizeFactor,
  SPEED_MARKS,
  toOutputOverlay,
} from '../../../src/pages/videoCrop/model';
import { stickerExtension } from '../../../src/pages/videoCrop/stickers/stickers';
import {
  BUILT_IN_FONTS,
  BUILT_IN_PRESETS,
  DEFAULT_TEXT_SETTINGS,
  effectiveSpacing,
  hexToRgba,
  scaledSettings,
  weightAfterFontChange,
} from '../../../src/pages/videoCrop/text/textModel';

describe('video area', () => {
  it.each([
    [1920, 1080, 926, 520],
    [640, 360, 926, 520],
    [1080, 1920, 342, 608],
    [926, 608, 926, 608],
    [926, 672, 837, 608],
    [600, 1000, 364, 608],
    [3840, 1080, 926, 260],
  ])('%i x %i CSS pixels -> %i x %i', (w, h, ew, eh) => {
    expect(fitVideoArea(w, h)).toEqual({ width: ew, height: eh });
  });
});

describe('speed marks', () => {
  it('are 51 positions with 0.5 twice, no 0.55, whole tenths after 1', () => {
    expect(SPEED_MARKS).toHaveLength(51);
    expect(SPEED_MARKS.slice(0, 11)).toEqual([0.1, 0.2, 0.3, 0.4, 0.5, 0.5, 0.6, 0.7, 0.8, 0.9, 1]);
    expect(SPEED_MARKS).not.toContain(0.55);
    expect(SPEED_MARKS.slice(10, 21)).toEqual([1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2]);
    expect(SPEED_MARKS[50]).toBe(5);
  });
  it.each([
    [0.5, 4],
    [2, 20],
    [0.52, 4],
    [3.04, 30],
    [9, 50],
  ])('speed %f sits at mark %i', (speed, index) => {
    expect(markIndexOf(speed)).toBe(index);
  });
});

describe('trim strip', () => {
  it('keeps at least 1 % selected and formats times as mm:ss:hh', () => {
    expect(moveStart(99.5, 100)).toBe(99);
    expect(moveEnd(-20, 30)).toBe(31);
    expect(moveStart(-5, 50)).toBe(0);
    expect(formatClock(65.5)).toBe('01:05:50');
    expect(formatClock(0)).toBe('00:00:00');
  });
  it('shows covers by name, reversed for the backward orders', () => {
    const names = ['cover_010.png', 'cover_002.png', 'cover_001.png'];
    expect(orderCovers(names, 'normal')).toEqual(['cover_001.png', 'cover_002.png', 'cover_010.png']);
    expect(orderCovers(names, 'boomerang')).toEqual(['cover_010.png', 'cover_002.png', 'cover_001.png']);
  });
});

describe('export overlays', () => {
  it('scales board pixels to the output: 320 for 1920 x 1080 is 0.17, x 100 on a 926 board is 35', () => {
    const f = sizeFactor('320', 1920, 1080);
    expect(f).toBe(0.17);
    expect(toOutputOverlay({ path: 'p', x: 100, y: 50, width: 120, height: 60, rotate: 30 }, 1920, 926, f)).toEqual({
      path: 'p', x: 35, y: 18, width: 42, height: 21, rotate: 30,
    });
    expect(sizeFactor('1920', 1920, 1080)).toBe(1);
    expect(sizeFactor('960', 1080, 1920)).toBe(0.5);
  });
  it.each([
    ['image/png', '.png'],
    ['image/jpeg', '.jpg'],
    ['image/jpg', '.jpg'],
    ['image/gif', '.gif'],
    ['image/svg+xml', '.svg'],
    ['application/octet-stream', '.png'],
    ['', '.png'],
  ])('a blob of type %j is written as %s', (type, ext) => {
    expect(extensionOfType(type)).toBe(ext);
  });
});

describe('overlay board', () => {
  it('places an image twice as wide as the board at half its width, centred', () => {
    expect(placeImage({ width: 926, height: 520 }, 1852, 200)).toEqual({ x: 231.5, y: 235, width: 463, height: 50 });
    // Too tall: limited by half the height.
    expect(placeImage({ width: 926, height: 520 }, 100, 600)).toEqual({ x: (926 - 260 / 6) / 2, y: 130, width: (260 / 600) * 100, height: 260 });
  });
  it('resizes by the horizontal movement only, never below 50 px, keeping the opposite edges', () => {
    const start = { x: 100, y: 100, width: 200, height: 100, originalWidth: 200, originalHeight: 100 };
    expect(resizeBox(start, 'br', 40)).toEqual({ x: 100, y: 100, width: 240, height: 120, scale: 1.2 });
    expect(resizeBox(start, 'tl', 300)).toEqual({ x: 250, y: 175, width: 50, height: 25, scale: 0.25 });
    expect(resizeBox(start, 'bl', -20)).toMatchObject({ x: 80, y: 100, width: 220 });
  });
  it('brings angles into 0..360 and lifts the toolbar of an upturned element by 60 px', () => {
    expect(normaliseAngle(360)).toBe(0);
    expect(normaliseAngle(-30)).toBe(330);
    const e = { x: 100, y: 200, width: 84 };
    expect(toolbarPosition({ ...e, rotation: 0 })).toEqual({ left: 100, top: 158 });
    expect(toolbarPosition({ ...e, rotation: 180 }).top).toBe(98);
    expect(toolbarPosition({ ...e, rotation: 240 }).top).toBe(158);
  });
});

describe('text settings', () => {
  it('spaces characters 0.9 x the outline width apart', () => {
    expect(effectiveSpacing({ ...DEFAULT_TEXT_SETTINGS, letterSpacing: 0 })).toBeCloseTo(1.8);
    expect(effectiveSpacing({ ...DEFAULT_TEXT_SETTINGS, enableStroke: false })).toBe(0);
  });
  it('scales every length of a text image and rounds the size', () => {
    const s = scaledSettings({ ...DEFAULT_TEXT_SETTINGS, enableShadow: true }, 1.5);
    expect(s.fontSize).toBe(48);
    expect(s.stroke.width).toBe(3);
    expect(s.shadow).toMatchObject({ offsetX: 6, offsetY: 6, blur: 15 });
    expect(s.background).toMatchObject({ paddingHorizontal: 12, paddingVertical: 12, borderRadius: 12 });
    expect(DEFAULT_TEXT_SETTINGS.fontSize).toBe(32);
  });
  it.each([
    ['#ff8000', undefined, 'rgba(255, 128, 0, 1)'],
    ['#00000080', undefined, `rgba(0, 0, 0, ${128 / 255})`],
    ['#00000080', 0.25, 'rgba(0, 0, 0, 0.25)'],
  ])('hexToRgba(%s, %s)', (hex, opacity, out) => {
    expect(hexToRgba(hex, opacity)).toBe(out);
  });
  it('lands on Regular after a font change when the font offers it', () => {
    const byName = (n: string) => BUILT_IN_FONTS.find((f) => f.name === n);
    expect(weightAfterFontChange(byName('淘宝买菜体'))).toBe('Regular');
    expect(weightAfterFontChange(byName('Roboto'))).toBe('Regular');
    expect(weightAfterFontChange({ ...byName('Roboto')!, weights: ['Thin', 'Bold'] })).toBe('Thin');
    expect(byName('Aa剑豪体')).toMatchObject({ value: 'AaJianHaoTi', suffix: 'ttf', weightType: 'Single' });
  });
  it('has the 23 built-in presets T2 to T24 in their three groups', () => {
    expect(BUILT_IN_PRESETS.map((p) => p.key)).toEqual(Array.from({ length: 23 }, (_, i) => `T${i + 2}`));
    const t = (k: string) => BUILT_IN_PRESETS.find((p) => p.key === k)!.fontOptions;
    expect(t('T5')).toMatchObject({ enableStroke: true, enableShadow: false, fill: { color: '#ffffff' }, stroke: { color: '#fd8a80' } });
    expect(t('T17')).toMatchObject({ enableBackground: true, background: { color: '#ffde00', opacity: 1 }, stroke: { color: '#a74f5a' } });
    expect(t('T24')).toMatchObject({ enableShadow: true, shadow: { color: '#69f0ae', opacity: 1, offsetX: 2, blur: 5 }, background: { color: '#00000080' } });
  });
});

describe('sticker names', () => {
  it.each([
    ['xr24.png', 'png'],
    ['a.b.png', 'b'],
    ['noext', ''],
  ])('%s is downloaded as %j', (name, ext) => {
    expect(stickerExtension(name)).toBe(ext);
  });
});
