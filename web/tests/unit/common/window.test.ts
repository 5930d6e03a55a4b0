import { afterEach, describe, expect, it, vi } from 'vitest';

import type { DragPress } from '../../../src/common/window';
import { installFakeCore } from '../support/fakeCore';

afterEach(() => vi.unstubAllGlobals());

// The window module with the OS plug-in answering `platform`, loaded fresh because the
// platform name is read once when the module loads.
async function windowModule(platform: string, replies: Record<string, unknown>, devicePixelRatio = 1) {
  const core = installFakeCore('toast_window_1700000000000', { 'plugin:os|platform': platform, ...replies });
  (window as unknown as { devicePixelRatio: number }).devicePixelRatio = devicePixelRatio;
  vi.resetModules();
  const mod = await import('../../../src/common/window');
  return { core, mod };
}

const windowOps = (core: ReturnType<typeof installFakeCore>) =>
  core.sent().filter(([c]) => c.startsWith('plugin:window|'));

describe('fit to the system text scale', () => {
  it('on Windows sizes the page area by devicePixelRatio over the scale factor, then focuses', async () => {
    const { core, mod } = await windowModule(
      'windows',
      { 'plugin:window|inner_size': { width: 630, height: 540 }, 'plugin:window|scale_factor': 1.5 },
      1.8,
    );
    await mod.fitWindowToScale();
    expect(windowOps(core).map(([c, a]) => [c, a])).toEqual([
      ['plugin:window|inner_size', { label: 'toast_window_1700000000000' }],
      ['plugin:window|scale_factor', { label: 'toast_window_1700000000000' }],
      ['plugin:window|set_size', { label: 'toast_window_1700000000000', value: { type: 'Physical', width: 756, height: 648 } }],
      ['plugin:window|set_focus', { label: 'toast_window_1700000000000' }],
    ]);
  });

  it('with the monitor flag uses the monitor scale and rounds down', async () => {
    const { core, mod } = await windowModule(
      'windows',
      {
        'plugin:window|inner_size': { width: 401, height: 741 },
        'plugin:window|current_monitor': { name: 'A', position: { x: 0, y: 0 }, size: { width: 1, height: 1 }, scaleFactor: 1.25 },
      },
      1.5,
    );
    await mod.fitWindowToScale(true);
    expect(core.sent()).toContainEqual([
      'plugin:window|set_size',
      { label: 'toast_window_1700000000000', value: { type: 'Physical', width: 481, height: 889 } },
    ]);
  });

  it.each<[string, string, Record<string, unknown>]>([
    ['on Linux', 'linux', { 'plugin:window|inner_size': { width: 400, height: 740 }, 'plugin:window|scale_factor': 1 }],
    ['without a scale factor', 'windows', { 'plugin:window|inner_size': { width: 400, height: 740 }, 'plugin:window|scale_factor': null }],
    ['without a monitor', 'windows', { 'plugin:window|inner_size': { width: 400, height: 740 }, 'plugin:window|current_monitor': null }],
  ])('does nothing %s', async (_case, platform, replies) => {
    const { core, mod } = await windowModule(platform, replies);
    await mod.fitWindowToScale(_case === 'without a monitor');
    expect(core.sent().some(([c]) => c === 'plugin:window|set_size' || c === 'plugin:window|set_focus')).toBe(false);
  });

  it.each([
    ['windows', 1.5, 1.25, 1.2],
    ['linux', 2, 1, 1],
  ])('the text scale ratio on %s', async (platform, dpr, scale, ratio) => {
    const { mod } = await windowModule(platform, { 'plugin:window|scale_factor': scale }, dpr);
    expect(await mod.getTextScaleRatio()).toBeCloseTo(ratio);
  });
});

describe('dragMoving', () => {
  const area = {} as EventTarget;
  const press = (over: Partial<DragPress> = {}) => ({
    button: 0, detail: 1, target: area, currentTarget: area, clientX: 0, clientY: 0,
    preventDefault: vi.fn(), stopPropagation: vi.fn(), ...over,
  });

  it.each<[string, Partial<DragPress>, boolean]>([
    ['a single primary press on the area', {}, true],
    ['a double click', { detail: 2 }, true],
    ['a triple click', { detail: 3 }, false],
    ['the right button', { button: 2 }, false],
    ['a press on a child', { target: {} as EventTarget }, false],
  ])('%s', async (_case, over, drags) => {
    const { core, mod } = await windowModule('linux', {});
    const e = press(over);
    mod.dragMoving(e);
    await Promise.resolve();
    expect(core.sent().some(([c]) => c === 'plugin:window|start_dragging')).toBe(drags);
    expect(e.preventDefault).toHaveBeenCalledTimes(drags ? 1 : 0);
    expect(e.stopPropagation).toHaveBeenCalledTimes(drags ? 1 : 0);
  });
});
