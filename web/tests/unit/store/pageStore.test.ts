import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { openPageStore, resetPageStoreForTests, store } from '../../../src/store/pageStore';
import { deferred, installFakeCore } from '../support/fakeCore';

beforeEach(() => resetPageStoreForTests());
afterEach(() => vi.unstubAllGlobals());

// A fake native store: one shared map, a new handle per load.
function nativeStore(initial: Record<string, unknown> = {}) {
  const values = new Map(Object.entries(initial));
  let rid = 0;
  return {
    values,
    replies: {
      'plugin:store|load': () => ++rid,
      'plugin:store|get': (a: unknown) => {
        const { key } = a as { key: string };
        return [values.get(key) ?? null, values.has(key)];
      },
      'plugin:store|set': (a: unknown) => {
        const { key, value } = a as { key: string; value: unknown };
        values.set(key, value);
        return null;
      },
      'plugin:store|has': (a: unknown) => values.has((a as { key: string }).key),
      'plugin:store|delete': (a: unknown) => values.delete((a as { key: string }).key),
    },
  };
}

describe('page settings store', () => {
  it('opens store.json with automatic saving once and reuses the handle', async () => {
    const native = nativeStore({ deviceId: 'abc' });
    const core = installFakeCore('main', native.replies);
    expect(await store.get('deviceId')).toBe('abc');
    await store.set('save_time', '7d');
    const loads = core.sent().filter(([c]) => c === 'plugin:store|load');
    expect(loads).toEqual([['plugin:store|load', { path: 'store.json', options: { autoSave: true } }]]);
    expect(core.sent()).toContainEqual(['plugin:store|set', { rid: 1, key: 'save_time', value: '7d' }]);
    expect(core.sent().some(([c]) => c === 'plugin:store|save')).toBe(false);
  });

  it('tells a stored null from an absent key, and delete from has', async () => {
    const native = nativeStore();
    installFakeCore('main', native.replies);
    await store.set('custom_screenshots_path', null);
    expect(await store.has('custom_screenshots_path')).toBe(true);
    expect(await store.get('custom_screenshots_path')).toBeNull();
    expect(await store.delete('custom_screenshots_path')).toBe(true);
    expect(await store.delete('custom_screenshots_path')).toBe(false);
    expect(await store.get('custom_screenshots_path')).toBeUndefined();
  });

  it('sees what native code wrote without reloading', async () => {
    const native = nativeStore();
    installFakeCore('main', native.replies);
    expect(await store.get('update_info')).toBeUndefined();
    native.values.set('update_info', { version: '1.4.0', show_dot: true });
    expect(await store.get('update_info')).toEqual({ version: '1.4.0', show_dot: true });
  });

  it('answers every call made while the first load is still on its way', async () => {
    const native = nativeStore({ a: 1, b: 2, c: 3 });
    const first = deferred<number>();
    let loads = 0;
    const core = installFakeCore('main', {
      ...native.replies,
      'plugin:store|load': () => (++loads === 1 ? first.promise : loads),
    });
    openPageStore();
    const reads = Promise.all([store.get('a'), store.get('b'), store.get('c'), store.has('d')]);
    first.resolve(1);
    expect(await reads).toEqual([1, 2, 3, false]);
    // The load at module start plus one per early call; each gets a handle on the same store.
    expect(core.sent().filter(([c]) => c === 'plugin:store|load')).toHaveLength(5);
  });

  it('rejects the call whose load fails and loads again on the next', async () => {
    const native = nativeStore({ k: 'v' });
    let fail = true;
    installFakeCore('main', {
      ...native.replies,
      'plugin:store|load': () => {
        if (fail) throw 'store.json 读取失败';
        return 4;
      },
    });
    await expect(store.get('k')).rejects.toBe('store.json 读取失败');
    fail = false;
    expect(await store.get('k')).toBe('v');
  });
});
