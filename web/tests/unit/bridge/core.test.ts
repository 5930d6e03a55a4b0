import { afterEach, describe, expect, it, vi } from 'vitest';

import { convertFileSrc, emit, getCurrentWindow, invoke, isNativeBridge, listen } from '../../../src/bridge';
import { installFakeCore } from '../support/fakeCore';

afterEach(() => vi.unstubAllGlobals());

describe('invoke', () => {
  it('passes the command and its arguments through and resolves with the reply', async () => {
    const core = installFakeCore('main', { get_store_value: { value: 3 } });
    await expect(invoke('get_store_value', { key: 'a' })).resolves.toEqual({ value: 3 });
    expect(core.sent()).toEqual([['get_store_value', { key: 'a' }]]);
  });

  it.each([
    ['ArrayBuffer', new ArrayBuffer(4)],
    ['Uint8Array', new Uint8Array([1, 2, 3])],
  ])('hands raw bytes (%s) to the core untouched', async (_kind, bytes) => {
    const core = installFakeCore();
    await invoke('write_bytes', bytes);
    expect(core.invoke.mock.calls[0][1]).toBe(bytes);
  });

  it('rejects with the native error value itself', async () => {
    installFakeCore('main', {
      save: () => {
        throw '保存失败: disk full';
      },
    });
    await expect(invoke('save')).rejects.toBe('保存失败: disk full');
  });

  it('delegates convertFileSrc to the core', () => {
    installFakeCore();
    expect(convertFileSrc('/tmp/a b.png')).toBe('kelvo-file://localhost/%2Ftmp%2Fa%20b.png');
    expect(isNativeBridge()).toBe(true);
  });
});

describe('outside the program', () => {
  it.each([
    ['no window at all', undefined],
    ['a window without the core', {}],
  ])('with %s every call fails clearly and nothing throws at load', async (_case, win) => {
    vi.stubGlobal('window', win);
    expect(isNativeBridge()).toBe(false);
    await expect(invoke('anything')).rejects.toBe('native bridge is not available');
    await expect(emit('page_loaded')).rejects.toBe('native bridge is not available');
    await expect(listen('x', () => {})).rejects.toBe('native bridge is not available');
    expect(() => convertFileSrc('/a.png')).toThrow('native bridge is not available');
    const current = getCurrentWindow();
    expect(current.label).toBe('');
    await expect(current.show()).rejects.toBe('native bridge is not available');
  });
});
