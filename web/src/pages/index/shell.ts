import { command } from '../../bridge/commands';
import { exists, mkdir, readDir, remove } from '../../bridge/fs';
import { warn as logWarn } from '../../bridge/log';
import { BaseDirectory } from '../../bridge/path';
import { showError } from '../../common/notice';
import { UsageEventName, usage_reporter } from '../../report/usageReporter';
import { store } from '../../store/pageStore';
import { useMigratingStore } from './migratingStore';

export { useMigratingStore } from './migratingStore';

// The app-data folders of the features, below the local application data folder, in the
// order in which they are made.
export const APP_DATA_FOLDERS = ['Screenshots', 'Thumbnails', 'Previews', 'ScreenRecordings', 'Pins', 'Assets'] as const;

const LOCAL = { baseDir: BaseDirectory.AppLocalData };

// A gallery file: 13-digit epoch milliseconds, an optional "_" suffix ("_gif", "_12s"), ".png".
const GALLERY_NAME = /^(\d{13})(?:_[^.]+)?\.png$/;

export function timestampFromFileName(name: string): number {
  const m = GALLERY_NAME.exec(name);
  return m ? Number(m[1]) : 0;
}

// Makes the missing feature folders (one level each), then has the native side drop the
// thumbnails whose capture is gone. The first failure ends it: later folders and the refresh
// are skipped, and the user sees nothing.
export async function ensureAppDataFolders(): Promise<void> {
  try {
    for (const folder of APP_DATA_FOLDERS) {
      if (!(await exists(folder, LOCAL))) await mkdir(folder, LOCAL);
    }
    await command('reflash_screenshots');
  } catch (err) {
    logWarn(`[main] 准备应用数据文件夹失败: ${String(err)}`).catch(() => undefined);
  }
}

const FIRST_LOAD_KEY = 'kelvo-main-first-load';

// When this page first loaded in its window, in Unix milliseconds: the session storage outlives
// reloads of the page, so a reload still knows which recordings began after the program did.
export function firstLoadMillis(): number {
  try {
    const kept = Number(sessionStorage.getItem(FIRST_LOAD_KEY));
    if (Number.isFinite(kept) && kept > 0) return kept;
    const now = Date.now();
    sessionStorage.setItem(FIRST_LOAD_KEY, String(now));
    return now;
  } catch {
    return Date.now();
  }
}

// A recording's work folder is named by the millisecond it began: one that began after this
// page first loaded belongs to this run (a recording or an edit may be using it).
function inUse(name: string, since: number): boolean {
  return /^\d+$/.test(name) && Number(name) >= since;
}

// The files by which a work folder holds a recording that never got finished: its journal, or
// the mark of one that could not be finished. The program finishes such a recording at start,
// or keeps its files for the user.
const UNFINISHED_RECORDING = new Set(['recording.json', 'unfinished.txt']);

// A folder that cannot be listed is taken to hold one: it is left alone.
async function holdsUnfinishedRecording(folder: string): Promise<boolean> {
  try {
    return (await readDir(folder, LOCAL)).some((entry) => entry.isFile && UNFINISHED_RECORDING.has(entry.name));
  } catch {
    return true;
  }
}

// Start-up clean-up of what a previous run left: the work folders of recordings (sub-folders
// of ScreenRecordings, except those of this run and those holding an unfinished recording; the
// finished videos beside them stay). The native side empties Previews and Pins itself before any
// window opens: a pin or preview may open before this page first loads. The listing is awaited;
// removals are started without waiting, and a failed one is ignored. A symbolic link is never
// followed: it is not a folder of ours.
export async function cleanTransientFolders(): Promise<void> {
  const since = firstLoadMillis();
  try {
    if (await exists('ScreenRecordings', LOCAL)) {
      for (const entry of await readDir('ScreenRecordings', LOCAL)) {
        if (!entry.isDirectory || entry.isSymlink || inUse(entry.name, since)) continue;
        const folder = `ScreenRecordings/${entry.name}`;
        if (await holdsUnfinishedRecording(folder)) continue;
        remove(folder, { ...LOCAL, recursive: true }).catch(() => undefined);
      }
    }
  } catch (err) {
    logWarn(`[main] 清理临时文件夹失败: ${String(err)}`).catch(() => undefined);
  }
}

export async function refreshScreenshots(): Promise<void> {
  await command('reflash_screenshots');
}

// Opens the gallery folder. While the gallery still lives in the app-data folders it is first
// moved to the default capture folder, which then becomes the gallery folder.
export async function openScreenshotsFolder(): Promise<void> {
  const custom = await store.get<string | null>('custom_screenshots_path');
  if (custom) {
    const reply = await command('open_screenshots_folder');
    if (reply && !reply.status) showError(reply.message);
  } else {
    const { triggerMigratingEvent } = useMigratingStore.getState();
    triggerMigratingEvent(true);
    try {
      const target = await command('reset_custom_screenshots_path');
      const allMoved = await command('migrate_files_to_custom_path', { targetPath: target });
      if (allMoved === false) showError('部分文件迁移失败，请检查文件正确性');
      await command('open_screenshots_folder');
    } catch (err) {
      console.error('迁移失败', err);
    } finally {
      triggerMigratingEvent(false);
    }
  }
  usage_reporter({
    event_name: UsageEventName.OPEN_IMAGE_PATH,
    content: { from: 'open_screenshots_folder', page_args: custom },
  });
}

export async function openManualSaveFolder(): Promise<void> {
  const folder = await store.get<string>('manual_save_path');
  if (!folder) {
    showError('请先设置手动保存路径');
    return;
  }
  const reply = await command('open_manual_save_folder');
  if (reply && !reply.status) showError(reply.message);
}
