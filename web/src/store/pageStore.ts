import { load, type Store } from '../bridge/store';

// The pages' settings: the same `store.json` that native code reads and writes, through one
// handle per page. No cache, no defaults, no validation: callers apply their own defaults, and
// learn of changes made elsewhere by reading again (event `sync_setting`).

const STORE_FILE = 'store.json';

// Empty until a load completes. Calls made before then each load the store themselves; every
// load yields a handle on the same shared store, and the last to complete is kept. A failed
// load leaves it empty, so the next call tries again.
let handle: Store | undefined;

function loadHandle(): Promise<Store> {
  return load(STORE_FILE, { autoSave: true }).then((store) => {
    handle = store;
    return store;
  });
}

function current(): Promise<Store> {
  return handle ? Promise.resolve(handle) : loadHandle();
}

// Started by the common page module before any view renders; nobody waits for it.
export function openPageStore(): void {
  loadHandle().catch((err: unknown) => {
    console.error(`[store] 打开设置失败: ${String(err)}`);
  });
}

export const store = {
  // Nothing (undefined) when the key is absent; a stored null reads as null.
  async get<T = unknown>(key: string): Promise<T | undefined> {
    return (await current()).get<T>(key);
  },
  // Saved by the plug-in's automatic save.
  async set(key: string, value: unknown): Promise<void> {
    await (await current()).set(key, value);
  },
  async has(key: string): Promise<boolean> {
    return (await current()).has(key);
  },
  // Whether a key was removed.
  async delete(key: string): Promise<boolean> {
    return (await current()).delete(key);
  },
};

// For tests: forget the page handle.
export function resetPageStoreForTests(): void {
  handle = undefined;
}
