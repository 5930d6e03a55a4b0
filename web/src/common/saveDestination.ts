import dayjs from 'dayjs';

import { save as saveDialog } from '../bridge/dialog';
import { join } from '../bridge/path';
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
