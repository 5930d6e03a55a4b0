import dayjs from 'dayjs';

import { save as saveDialog } from '../bridge/dialog';
import { BaseDirectory, join, resolveResource } from '../bridge/path';
import { store } from '../store/pageStore';

// Save As of a picture (capture overlay, preview): "kl_" and the local time to the second,
// without separators.
export function saveAsFileName(at: Date = new Date()): string {
  return `kl_${dayjs(at).format('YYYYMMDDHHmmss')}.png`;
}

// The file to write: in the manual-save folder without asking while the settings say so,
// otherwise as the user chooses in the save dialog (null when cancelled). The dialog starts in
// that folder when one is set; with a bare name the dialog starts in the user's Pictures folder.
export async function chooseSaveDestination(): Promise<string | null> {
  const name = saveAsFileName();
  const folder = await store.get<unknown>('manual_save_path');
  const manual = await store.get<unknown>('manual_save');
  const hasFolder = typeof folder === 'string' && folder.length > 0;
  if (hasFolder && manual === false) return join(folder, name);
  const defaultPath = hasFolder ? await join(folder, name) : name;
  return saveDialog({ defaultPath, filters: [{ name: 'Image', extensions: ['png'] }] });
}

// The gallery copy's path while `copy_auto_save` is on: the capture folder (the user's or
// `Screenshots` of the local data folder) and the epoch milliseconds; "" otherwise. The reads
// go out together: each is a round trip to the native side, and a copy waits for the path.
export async function autoSavePath(now = Date.now()): Promise<string> {
  const name = `${now}.png`;
  const [on, custom, inLocalData] = await Promise.all([
    store.get<unknown>('copy_auto_save'),
    store.get<unknown>('custom_screenshots_path'),
    resolveResource(BaseDirectory.AppLocalData, `Screenshots/${name}`),
  ]);
  if (on !== true) return '';
  return typeof custom === 'string' && custom.length > 0 ? join(custom, name) : inLocalData;
}
