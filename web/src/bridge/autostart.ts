import { invoke } from './core';
import { invokePlugin } from './pluginReplies';

// Start at login (with the launch argument the program was set up with).

export async function enable(): Promise<void> {
  await invoke('plugin:autostart|enable', {});
}

export async function disable(): Promise<void> {
  await invoke('plugin:autostart|disable', {});
}

export function isEnabled(): Promise<boolean> {
  return invokePlugin('plugin:autostart|is_enabled', {});
}
