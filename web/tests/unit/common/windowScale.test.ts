import { describe, expect, it, vi } from 'vitest';

import { installFakeCore } from '../support/fakeCore';

async function windowModule(platform: string, replies: Record<string, unknown>, devicePixelRatio: number) {
  installFakeCore('pin_panel_1700000000000', { 'plugin:os|platform': platform, ...replies });
  (window as unknown as { devicePixelRatio: number }).devicePixelRatio = devicePixelRatio;
  vi.resetModules();
  return import('../../../src/common/window');
}

describe('scale helpers', () => {
  it.each<[string, string, number, unknown, number]>([
    ['the inverse text scale on Windows', 'windows', 1.5, 1.25, 1 / 1.2],
    ['1 on Linux, whatever the ratio', 'linux', 2, 1, 1],
    ['1 for a scale that makes no ratio', 'windows', 1.5, 0, 1],
  ])('getInverseFontScale gives %s', async (_case, platform, dpr, scale, expected) => {
    const mod = await windowModule(platform, { 'plugin:window|scale_factor': scale }, dpr);
    expect(await mod.getInverseFontScale()).toBeCloseTo(expected, 10);
  });

  it('getCurrentScaleFactor reads the monitor, else devicePixelRatio', async () => {
    const monitor = { name: 'A', position: { x: 0, y: 0 }, size: { width: 1, height: 1 }, scaleFactor: 1.75 };
    let mod = await windowModule('linux', { 'plugin:window|current_monitor': monitor }, 1);
    expect(await mod.getCurrentScaleFactor()).toBe(1.75);
    mod = await windowModule('linux', { 'plugin:window|current_monitor': null }, 1.25);
    expect(await mod.getCurrentScaleFactor()).toBe(1.25);
  });
});
