import { command } from '../../../bridge/commands';
import { getCurrentWindow } from '../../../bridge/window';
import { register, unregister } from '../../../bridge/globalShortcut';
import { readShortcuts, type AppShortcutEntry } from '../../../annotation/shortcutList';
import { GLOBAL_ACTIONS, type GlobalAction } from '../../../shortcuts';
import { store } from '../../../store/pageStore';

// The shortcut page's writes of a global action. The page writes the store directly and then
// invokes the action's sync command, whose native run registers everything again from the
// store (and may settle on another, free default).

export interface GlobalRowValue {
  // What the row shows: the first default when nothing is stored, "" for no shortcut.
  value: string;
  conflicts: string[];
}

export async function loadGlobalRow(action: GlobalAction): Promise<GlobalRowValue> {
  const stored = await store.get<unknown>(action.storeKey);
  const conflicts = await store.get<unknown>(action.conflictsKey);
  return {
    value: stored === undefined ? action.defaultShortcuts[0] : typeof stored === 'string' ? stored : String(stored),
    conflicts: Array.isArray(conflicts) ? conflicts.filter((c): c is string => typeof c === 'string') : [],
  };
}

// Every entry of the type takes the text; without one, a global entry is appended.
export function withGlobalEntry(list: AppShortcutEntry[], storeKey: string, shortcut: string, firstOnly = false): AppShortcutEntry[] {
  const own = list.filter((e) => e.type === storeKey);
  if (own.length === 0) return [...list, { shortcut, type: storeKey, isGlobal: true }];
  for (const e of firstOnly ? own.slice(0, 1) : own) e.shortcut = shortcut;
  return list;
}

async function writeEntry(action: GlobalAction, shortcut: string, firstOnly = false): Promise<void> {
  await store.set('appShortcuts', withGlobalEntry(await readShortcuts(), action.storeKey, shortcut, firstOnly));
}

// Stores the accelerator under the action's key and in its `appShortcuts` entry.
export async function storeGlobal(action: GlobalAction, shortcut: string): Promise<void> {
  await store.set(action.storeKey, shortcut);
  await writeEntry(action, shortcut);
}

// Not awaited: the page goes on while the native side registers again.
export function syncAction(action: GlobalAction): void {
  command(action.syncCommand).catch((err: unknown) => console.error(`[shortcut] ${action.syncCommand} 失败: ${String(err)}`));
}

// Whether the system lets this program hold the combination: registered with a handler that
// does nothing and released again at once.
export async function tryRegister(shortcut: string): Promise<boolean> {
  try {
    await register(shortcut, () => {});
  } catch {
    return false;
  }
  await unregister(shortcut).catch((err: unknown) => console.error(`[shortcut] 释放试注册的快捷键失败: ${String(err)}`));
  return true;
}

// The action keeps no shortcut: the native run releases the old one and registers nothing.
export async function clearGlobal(action: GlobalAction): Promise<void> {
  await storeGlobal(action, '');
  syncAction(action);
}

// A preset from the list: stored, the old accelerator released, then registered again; the
// `appShortcuts` entry is left to the native registration.
export async function choosePreset(action: GlobalAction, shortcut: string): Promise<void> {
  await store.set(action.storeKey, shortcut);
  await command(action.unregisterCommand);
  syncAction(action);
}

// Every action back to its first default, without trial: where that one is taken, the native
// run falls back to a free default.
export async function resetAllGlobal(): Promise<void> {
  for (const action of GLOBAL_ACTIONS) {
    const first = action.defaultShortcuts[0];
    await store.set(action.storeKey, first);
    await writeEntry(action, first, true);
    syncAction(action);
  }
}

// While a selector records, the window takes every key: a combination this program or another
// one holds as a global shortcut reaches the page whole instead of firing there.
export function takeEveryKey(on: boolean): void {
  getCurrentWindow()
    .setKeyboardGrab(on)
    .catch((err: unknown) => console.error(`[shortcut] ${on ? '独占' : '释放'}键盘失败: ${String(err)}`));
}
