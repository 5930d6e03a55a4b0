import { invoke } from './core';

// Both raise an exit request that the program's exit rule sees; while the rule cancels the
// exit, the call resolves and the page goes on. Otherwise no reply arrives.

export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}
