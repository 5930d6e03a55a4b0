import { create } from 'zustand';

import { emit } from '../bridge/event';
import { listen } from '../bridge/events';
import { DEFAULT_TOOL_SHORTCUTS } from '../shortcuts/config';
import { store } from '../store/pageStore';

// The toolbar's view of the settings key `appShortcuts`: read when a button first shows and
// again whenever this window receives `sync_setting`; written by the tooltips' key choice.

export interface AppShortcutEntry {
  shortcut: string;
  type: string;
  isGlobal: boolean;
}

const KEY = 'appShortcuts';

function asList(value: unknown): AppShortcutEntry[] {
  return Array.isArray(value) ? (value.filter((e) => e && typeof e === 'object') as AppShortcutEntry[]) : [];
}

export async function readShortcuts(): Promise<AppShortcutEntry[]> {
  return asList(await store.get(KEY));
}

// Gives a shortcut type a new key: the entry of that type takes it, or a new toolbar entry is
// appended. Then every window is told to read the list again.
export async function writeToolShortcut(type: string, shortcut: string): Promise<AppShortcutEntry[]> {
  return writeToolShortcuts([[type, shortcut]]);
}

// Every toolbar entry back to its default key; the other entries stay as they are.
export async function resetToolShortcuts(): Promise<AppShortcutEntry[]> {
  return writeToolShortcuts(DEFAULT_TOOL_SHORTCUTS.map((d) => [d.type, d.shortcut]));
}

async function writeToolShortcuts(keys: ReadonlyArray<readonly [string, string]>): Promise<AppShortcutEntry[]> {
  const list = await readShortcuts();
  for (const [type, shortcut] of keys) {
    const entry = list.find((e) => e.type === type);
    if (entry) entry.shortcut = shortcut;
    else list.push({ shortcut, type, isGlobal: false });
  }
  // Shown at once; a failed write reads the stored list back.
  useShortcutList.setState({ list: [...list], loaded: true });
  await store.set(KEY, list);
  await emit('sync_setting', {});
  return list;
}

interface ShortcutListState {
  list: AppShortcutEntry[];
  loaded: boolean;
}

export const useShortcutList = create<ShortcutListState>(() => ({ list: [], loaded: false }));

export async function reloadShortcuts(): Promise<void> {
  try {
    useShortcutList.setState({ list: await readShortcuts(), loaded: true });
  } catch (err) {
    console.error(`[toolbar] 读取快捷键失败: ${String(err)}`);
  }
}

let watching: Promise<void> | undefined;

// Starts following `sync_setting` once per page; the first call also reads the list.
export function watchShortcuts(): void {
  if (watching) return;
  watching = listen('sync_setting', () => void reloadShortcuts())
    .then(() => undefined)
    .catch((err: unknown) => {
      console.warn('[toolbar] sync_setting not followed:', err);
    });
  void reloadShortcuts();
}

// The key of a shortcut type, or "" when no entry has one.
export function shortcutOf(list: readonly AppShortcutEntry[], type: string): string {
  return list.find((e) => e.type === type)?.shortcut ?? '';
}

// Keys held by any entry: offered disabled, the button's own key included.
export function usedKeys(list: readonly AppShortcutEntry[]): Set<string> {
  return new Set(list.map((e) => e.shortcut).filter((s) => typeof s === 'string' && s.length > 0));
}
