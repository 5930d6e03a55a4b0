import { invoke } from './core';

// Hands an address or a file to the system. The native side checks both against its lists
// (web and mail addresses; files below the user's folders) and refuses anything else.

export async function openUrl(url: string | URL, openWith?: string): Promise<void> {
  const args: Record<string, unknown> = { url: String(url) };
  if (openWith !== undefined) args.with = openWith;
  await invoke('plugin:opener|open_url', args);
}

export async function openPath(path: string, openWith?: string): Promise<void> {
  const args: Record<string, unknown> = { path };
  if (openWith !== undefined) args.with = openWith;
  await invoke('plugin:opener|open_path', args);
}

// Shows the file manager with the item selected.
export async function revealItemInDir(path: string): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', { path });
}
