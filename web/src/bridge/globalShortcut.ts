import { openChannel } from './channel';
import { invoke } from './core';
import { invokePlugin } from './pluginReplies';
import type { UnlistenFn } from './event';

export interface ShortcutEvent {
  shortcut: string;
  id: number;
  state: 'Pressed' | 'Released';
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

// Each register() call gets its own event channel to this page; the channel is dropped once
// every shortcut it serves has been unregistered.
interface Channel {
  unlisten: UnlistenFn;
  shortcuts: Set<string>;
}
const channels = new Set<Channel>();

function list(shortcuts: string | string[]): string[] {
  const all = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
  for (const s of all) {
    if (typeof s !== 'string' || s.length === 0) throw `shortcut must be a non-empty text, got ${JSON.stringify(s)}`;
  }
  return all;
}

function forget(shortcuts: Iterable<string> | 'all'): void {
  for (const channel of [...channels]) {
    if (shortcuts === 'all') channel.shortcuts.clear();
    else for (const s of shortcuts) channel.shortcuts.delete(s);
    if (channel.shortcuts.size === 0) {
      channels.delete(channel);
      channel.unlisten();
    }
  }
}

// Registers system-wide shortcuts ("CommandOrControl+Shift+A"); the handler sees presses and
// releases. Rejects, registering none, when one of them is taken.
export async function register(shortcuts: string | string[], handler: ShortcutHandler): Promise<void> {
  const names = list(shortcuts);
  const channel = await openChannel<ShortcutEvent>('global_shortcut', (e) => handler(e.payload));
  try {
    await invoke('plugin:global-shortcut|register', { shortcuts: names, handler: channel.name });
  } catch (err) {
    channel.unlisten();
    throw err;
  }
  // A shortcut registered again moves to the new handler.
  forget(names);
  channels.add({ unlisten: channel.unlisten, shortcuts: new Set(names) });
}

export async function unregister(shortcuts: string | string[]): Promise<void> {
  const names = list(shortcuts);
  await invoke('plugin:global-shortcut|unregister', { shortcuts: names });
  forget(names);
}

export async function unregisterAll(): Promise<void> {
  await invoke('plugin:global-shortcut|unregister_all', {});
  forget('all');
}

export async function isRegistered(shortcut: string): Promise<boolean> {
  return invokePlugin('plugin:global-shortcut|is_registered', { shortcut: list(shortcut)[0] });
}
