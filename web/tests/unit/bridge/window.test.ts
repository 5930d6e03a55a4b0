import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  getCurrentWindow,
  LogicalPosition,
  LogicalSize,
  PhysicalPosition,
  PhysicalSize,
  type AppWindow,
  type Size,
} from '../../../src/bridge';
import { installFakeCore } from '../support/fakeCore';

afterEach(() => vi.unstubAllGlobals());

const noop = () => {};

// Method call, the command it must send, and the arguments beyond the label (null: the call
// sends no label, because it is an event call).
const calls: Array<[string, (w: AppWindow) => Promise<unknown>, string, Record<string, unknown> | null]> = [
  ['show', (w) => w.show(), 'plugin:window|show', {}],
  ['hide', (w) => w.hide(), 'plugin:window|hide', {}],
  ['close', (w) => w.close(), 'plugin:window|close', {}],
  ['destroy', (w) => w.destroy(), 'plugin:window|destroy', {}],
  ['setFocus', (w) => w.setFocus(), 'plugin:window|set_focus', {}],
  ['minimize', (w) => w.minimize(), 'plugin:window|minimize', {}],
  ['unminimize', (w) => w.unminimize(), 'plugin:window|unminimize', {}],
  ['maximize', (w) => w.maximize(), 'plugin:window|maximize', {}],
  ['unmaximize', (w) => w.unmaximize(), 'plugin:window|unmaximize', {}],
  ['toggleMaximize', (w) => w.toggleMaximize(), 'plugin:window|toggle_maximize', {}],
  ['center', (w) => w.center(), 'plugin:window|center', {}],
  ['startDragging', (w) => w.startDragging(), 'plugin:window|start_dragging', {}],
  ['setSize logical', (w) => w.setSize(new LogicalSize(400, 740)), 'plugin:window|set_size',
    { value: { type: 'Logical', width: 400, height: 740 } }],
  ['setSize physical', (w) => w.setSize(new PhysicalSize(800, 1480)), 'plugin:window|set_size',
    { value: { type: 'Physical', width: 800, height: 1480 } }],
  ['setPosition logical', (w) => w.setPosition(new LogicalPosition(-10, 20.5)), 'plugin:window|set_position',
    { value: { type: 'Logical', x: -10, y: 20.5 } }],
  ['setPosition physical', (w) => w.setPosition(new PhysicalPosition(1920, 0)), 'plugin:window|set_position',
    { value: { type: 'Physical', x: 1920, y: 0 } }],
  ['setAlwaysOnTop', (w) => w.setAlwaysOnTop(true), 'plugin:window|set_always_on_top', { value: true }],
  ['setIgnoreCursorEvents', (w) => w.setIgnoreCursorEvents(false), 'plugin:window|set_ignore_cursor_events',
    { value: false }],
  ['setKeyboardGrab', (w) => w.setKeyboardGrab(true), 'plugin:window|set_keyboard_grab', { value: true }],
  ['isVisible', (w) => w.isVisible(), 'plugin:window|is_visible', {}],
  ['isMinimized', (w) => w.isMinimized(), 'plugin:window|is_minimized', {}],
  ['isMaximized', (w) => w.isMaximized(), 'plugin:window|is_maximized', {}],
  ['isFocused', (w) => w.isFocused(), 'plugin:window|is_focused', {}],
  ['scaleFactor', (w) => w.scaleFactor(), 'plugin:window|scale_factor', {}],
  ['title', (w) => w.title(), 'plugin:window|title', {}],
  ['innerPosition', (w) => w.innerPosition(), 'plugin:window|inner_position', {}],
  ['outerPosition', (w) => w.outerPosition(), 'plugin:window|outer_position', {}],
  ['innerSize', (w) => w.innerSize(), 'plugin:window|inner_size', {}],
  ['outerSize', (w) => w.outerSize(), 'plugin:window|outer_size', {}],
  ['currentMonitor', (w) => w.currentMonitor(), 'plugin:window|current_monitor', {}],
  ['primaryMonitor', (w) => w.primaryMonitor(), 'plugin:window|primary_monitor', {}],
  ['availableMonitors', (w) => w.availableMonitors(), 'plugin:window|available_monitors', {}],
  ['cursorPosition', (w) => w.cursorPosition(), 'plugin:window|cursor_position', {}],
  ['listen', (w) => w.listen('e', noop), 'plugin:event|listen', null],
  ['once', (w) => w.once('e', noop), 'plugin:event|listen', null],
  ['emit', (w) => w.emit('e', 1), 'plugin:event|emit', null],
  ['emitTo', (w) => w.emitTo('main', 'e', 1), 'plugin:event|emit_to', null],
];

const monitor = { name: 'HDMI-1', position: { x: 1920, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 1.5 };

const replies = {
  'plugin:window|inner_position': { x: 1, y: 2 },
  'plugin:window|outer_position': { x: 1, y: 2 },
  'plugin:window|inner_size': { width: 3, height: 4 },
  'plugin:window|outer_size': { width: 3, height: 4 },
  'plugin:window|cursor_position': { x: 5.5, y: 6 },
  'plugin:window|current_monitor': monitor,
  'plugin:window|primary_monitor': null,
  'plugin:window|available_monitors': [monitor],
};

describe('window operations', () => {
  it.each(calls)('%s sends its operation with the own label', async (_name, call, cmd, extra) => {
    const core = installFakeCore('pin_panel_1700000000000', replies);
    const w = getCurrentWindow();
    expect(w.label).toBe('pin_panel_1700000000000');
    await call(w);
    const [sentCmd, sentArgs] = core.sent()[0];
    expect(sentCmd).toBe(cmd);
    if (extra) expect(sentArgs).toEqual({ label: 'pin_panel_1700000000000', ...extra });
  });

  it('turns replies into physical positions, sizes and monitors', async () => {
    installFakeCore('main', replies);
    const w = getCurrentWindow();
    const size = await w.innerSize();
    expect(size).toBeInstanceOf(PhysicalSize);
    expect(size).toMatchObject({ type: 'Physical', width: 3, height: 4 });
    expect(await w.outerPosition()).toMatchObject({ type: 'Physical', x: 1, y: 2 });
    expect(await w.cursorPosition()).toMatchObject({ x: 5.5, y: 6 });
    expect(await w.primaryMonitor()).toBeNull();
    const [m] = await w.availableMonitors();
    expect(m.name).toBe('HDMI-1');
    expect(m.scaleFactor).toBe(1.5);
    expect(m.position).toBeInstanceOf(PhysicalPosition);
    expect(m.size.toLogical(m.scaleFactor)).toMatchObject({ type: 'Logical', width: 2560 / 1.5, height: 960 });
  });

  it.each<[string, (w: AppWindow) => Promise<unknown>, RegExp]>([
    ['a NaN width', (w) => w.setSize(new LogicalSize(Number.NaN, 10)), /setSize: width must be a finite number/],
    ['an infinite y', (w) => w.setPosition(new PhysicalPosition(0, Infinity)), /setPosition: y must be a finite/],
    ['a size without unit', (w) => w.setSize({ width: 1, height: 1 } as unknown as Size), /setSize: expected/],
    ['no position', (w) => w.setPosition(undefined as unknown as PhysicalPosition), /setPosition: expected/],
  ])('refuses %s without asking the native side', async (_case, call, message) => {
    const core = installFakeCore();
    await expect(call(getCurrentWindow())).rejects.toMatch(message);
    expect(core.invoke).not.toHaveBeenCalled();
  });

  it('passes a native failure through', async () => {
    installFakeCore('main', {
      'plugin:window|show': () => {
        throw 'window not found';
      },
    });
    await expect(getCurrentWindow().show()).rejects.toBe('window not found');
  });
});
