import { afterEach, describe, expect, it, vi } from 'vitest';

import { emit, emitTo, listen, once, type EventTarget } from '../../../src/bridge';
import { deferred, installFakeCore } from '../support/fakeCore';

afterEach(() => vi.unstubAllGlobals());

describe('listen', () => {
  it('registers with the native side, delivers locally and unregisters', async () => {
    const core = installFakeCore();
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>('file_saved', (e) => seen.push(e));
    expect(core.sent()).toEqual([['plugin:event|listen', { event: 'file_saved' }]]);

    core.deliver('file_saved', { n: 1 }, 'screenshot_panel_all');
    expect(seen).toEqual([
      { event: 'file_saved', id: expect.any(Number), payload: { n: 1 }, source: 'screenshot_panel_all' },
    ]);

    unlisten();
    unlisten();
    core.deliver('file_saved', { n: 2 });
    expect(seen).toHaveLength(1);
    expect(core.localListeners('file_saved')).toBe(0);
    expect(core.sent()).toEqual([
      ['plugin:event|listen', { event: 'file_saved' }],
      ['plugin:event|unlisten', { event: 'file_saved' }],
    ]);
  });

  it('keeps one native registration per event name while any callback holds it', async () => {
    const core = installFakeCore();
    const a = vi.fn();
    const b = vi.fn();
    const offA = await listen('sync_setting', a);
    const offB = await listen('sync_setting', b);
    await listen('other', () => {});

    offA();
    core.deliver('sync_setting', 'k');
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
    expect(core.sent().filter(([cmd]) => cmd === 'plugin:event|unlisten')).toEqual([]);

    offB();
    const sync = core.sent().filter(([, args]) => (args as { event: string }).event === 'sync_setting');
    expect(sync.map(([cmd]) => cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);

    // A new callback after the last one left registers again.
    await listen('sync_setting', a);
    expect(core.sent().at(-1)).toEqual(['plugin:event|listen', { event: 'sync_setting' }]);
  });

  it('listens for every target apart from the own-window registration of the same event', async () => {
    const core = installFakeCore('more_setting_window');
    const every = vi.fn();
    const own = vi.fn();
    const offEvery = await listen('tray_setting_changed', every, { everyTarget: true });
    const offOwn = await listen('tray_setting_changed', own);
    expect(core.sent()).toEqual([
      ['plugin:event|listen', { event: 'tray_setting_changed', everyTarget: true }],
      ['plugin:event|listen', { event: 'tray_setting_changed' }],
    ]);

    // Which listeners an event reaches, by the window it was addressed to.
    const cases: Array<[string | null | undefined, boolean]> = [
      ['main', false],
      ['more_setting_window', true],
      [null, true],
      [undefined, true],
    ];
    for (const [target, reachesOwn] of cases) {
      every.mockClear();
      own.mockClear();
      core.deliver('tray_setting_changed', true, '', target);
      expect(every, String(target)).toHaveBeenCalledTimes(1);
      expect(own, String(target)).toHaveBeenCalledTimes(reachesOwn ? 1 : 0);
    }

    offEvery();
    offOwn();
    expect(core.sent().slice(2)).toEqual([
      ['plugin:event|unlisten', { event: 'tray_setting_changed', everyTarget: true }],
      ['plugin:event|unlisten', { event: 'tray_setting_changed' }],
    ]);
  });

  it('does not resolve a second listen before the native side has registered the first', async () => {
    const reply = deferred();
    installFakeCore('main', { 'plugin:event|listen': () => reply.promise });
    let second = false;
    const first = listen('e', () => {});
    const other = listen('e', () => {}).then(() => (second = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(second).toBe(false);
    reply.resolve(null);
    await Promise.all([first, other]);
    expect(second).toBe(true);
  });

  it('registers nothing when the native side refuses, and asks again next time', async () => {
    let refuse = true;
    const core = installFakeCore('main', {
      'plugin:event|listen': () => {
        if (refuse) throw '事件未授权';
        return null;
      },
    });
    const handler = vi.fn();
    await expect(listen('e', handler)).rejects.toBe('事件未授权');
    expect(core.localListeners('e')).toBe(0);

    refuse = false;
    await listen('e', handler);
    core.deliver('e', 1);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(core.sent().map(([cmd]) => cmd)).toEqual(['plugin:event|listen', 'plugin:event|listen']);
  });

  it('logs a refused unlisten instead of leaving an unhandled rejection', async () => {
    installFakeCore('main', {
      'plugin:event|unlisten': () => {
        throw 'window gone';
      },
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const off = await listen('e', () => {});
    off();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[event] unlisten e failed: window gone'));
    error.mockRestore();
  });

  it('refuses an empty event name without asking the native side', async () => {
    const core = installFakeCore();
    await expect(listen('', () => {})).rejects.toMatch(/event name/);
    await expect(emit('')).rejects.toMatch(/event name/);
    expect(core.invoke).not.toHaveBeenCalled();
  });
});

describe('once', () => {
  it('runs the handler for the first event only and unregisters', async () => {
    const core = installFakeCore();
    const handler = vi.fn();
    await once('dialog_data', handler);
    core.deliver('dialog_data', 1);
    core.deliver('dialog_data', 2);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0][0].payload).toBe(1);
    expect(core.sent().at(-1)).toEqual(['plugin:event|unlisten', { event: 'dialog_data' }]);
  });

  it('handles an event that arrives before the registration is answered', async () => {
    const reply = deferred();
    const core = installFakeCore('main', { 'plugin:event|listen': () => reply.promise });
    const handler = vi.fn();
    const pending = once('toast_panel', handler);
    await Promise.resolve();
    core.deliver('toast_panel', 'early');
    core.deliver('toast_panel', 'late');
    reply.resolve(null);
    await pending;
    expect(handler).toHaveBeenCalledTimes(1);
    expect(core.localListeners('toast_panel')).toBe(0);
    expect(core.sent().at(-1)).toEqual(['plugin:event|unlisten', { event: 'toast_panel' }]);
  });
});

describe('emit', () => {
  it.each([
    ['no payload', undefined, null],
    ['null', null, null],
    ['zero', 0, 0],
    ['false', false, false],
    ['a text', 'x', 'x'],
    ['an object', { path: '/a.png' }, { path: '/a.png' }],
  ])('sends an event with %s', async (_case, payload, sent) => {
    const core = installFakeCore();
    await emit('page_loaded', payload);
    expect(core.sent()).toEqual([['plugin:event|emit', { event: 'page_loaded', payload: sent }]]);
  });
});

describe('emitTo', () => {
  it.each<[string, EventTarget, string]>([
    ['a label', 'main', 'main'],
    ['a window target', { kind: 'Window', label: 'preview_window' }, 'preview_window'],
    ['a webview-window target', { kind: 'WebviewWindow', label: 'pin_panel_1' }, 'pin_panel_1'],
  ])('addresses %s by its label', async (_case, target, label) => {
    const core = installFakeCore();
    await emitTo(target, 'set_preview_data', { a: 1 });
    expect(core.sent()).toEqual([
      ['plugin:event|emit_to', { target: label, event: 'set_preview_data', payload: { a: 1 } }],
    ]);
  });

  it.each<[string, unknown]>([
    ['an empty label', ''],
    ['a target without label', { kind: 'Any', label: '' }],
    ['null', null],
    ['a number', 7],
  ])('refuses %s without asking the native side', async (_case, target) => {
    const core = installFakeCore();
    await expect(emitTo(target as EventTarget, 'e')).rejects.toMatch(/event target/);
    expect(core.invoke).not.toHaveBeenCalled();
  });
});
