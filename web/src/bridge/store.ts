import { invoke } from './core';
import { invokePlugin } from './pluginReplies';
import { Resource } from './resource';

// The settings store plug-in. One store per file for the whole process: native code and every
// page work on the same values; the handle (rid) is this page's own.

export interface StoreOptions {
  // true: save automatically after changes (the plug-in's delay); a number: after that many
  // milliseconds; false: only on save().
  autoSave?: boolean | number;
  // Values for keys that are absent when the store is first created.
  defaults?: Record<string, unknown>;
  createNew?: boolean;
}

function checkKey(op: string, key: unknown): string {
  if (typeof key !== 'string') throw `store.${op}: key must be a text, got ${JSON.stringify(key)}`;
  return key;
}

export class Store extends Resource {
  // Undefined when the key is absent; a stored null reads as null.
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = (await invokePlugin('plugin:store|get', { rid: this.rid, key: checkKey('get', key) })) as [T, boolean];
    return exists ? value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    // undefined would vanish from the JSON and reach the native side as a missing value.
    if (value === undefined) throw `store.set: value of ${JSON.stringify(key)} is undefined (store null, or delete the key)`;
    await invoke('plugin:store|set', { rid: this.rid, key: checkKey('set', key), value });
  }

  async has(key: string): Promise<boolean> {
    return invokePlugin('plugin:store|has', { rid: this.rid, key: checkKey('has', key) });
  }

  // Whether a key was removed.
  async delete(key: string): Promise<boolean> {
    return invokePlugin('plugin:store|delete', { rid: this.rid, key: checkKey('delete', key) });
  }

  async clear(): Promise<void> {
    await invoke('plugin:store|clear', { rid: this.rid });
  }

  // Back to the defaults given when the store was created.
  async reset(): Promise<void> {
    await invoke('plugin:store|reset', { rid: this.rid });
  }

  keys(): Promise<string[]> {
    return invokePlugin('plugin:store|keys', { rid: this.rid });
  }

  values<T = unknown>(): Promise<T[]> {
    return invokePlugin('plugin:store|values', { rid: this.rid }) as Promise<T[]>;
  }

  entries<T = unknown>(): Promise<Array<[string, T]>> {
    return invokePlugin('plugin:store|entries', { rid: this.rid }) as Promise<Array<[string, T]>>;
  }

  length(): Promise<number> {
    return invokePlugin('plugin:store|length', { rid: this.rid });
  }

  // Replaces the values with the file's.
  async reload(): Promise<void> {
    await invoke('plugin:store|reload', { rid: this.rid });
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
}

// Opens the store of a file (a relative name lies in the application data folder).
export async function load(path: string, options: StoreOptions = {}): Promise<Store> {
  if (typeof path !== 'string' || path.length === 0) throw `store.load: path must be a non-empty text`;
  const opts: Record<string, unknown> = {};
  if (options.autoSave !== undefined) opts.autoSave = options.autoSave;
  if (options.defaults !== undefined) opts.defaults = options.defaults;
  if (options.createNew !== undefined) opts.createNew = options.createNew;
  const rid = await invokePlugin('plugin:store|load', { path, options: opts });
  if (typeof rid !== 'number') throw `store.load: no store handle in the reply for ${path}`;
  return new Store(rid);
}

// A store that is already loaded, or null.
export async function getStore(path: string): Promise<Store | null> {
  const rid = await invokePlugin('plugin:store|get_store', { path });
  return typeof rid === 'number' ? new Store(rid) : null;
}
