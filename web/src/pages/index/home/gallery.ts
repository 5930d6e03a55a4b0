import { create } from 'zustand';

import { convertFileSrc } from '../../../bridge/core';
import { command } from '../../../bridge/commands';
import { listen as listenUntyped, type UnlistenFn } from '../../../bridge/event';
import { listen, type EventName, type EventPayload } from '../../../bridge/events';
import { exists, readDir, remove } from '../../../bridge/fs';
import { appLocalDataDir, BaseDirectory } from '../../../bridge/path';
import { store } from '../../../store/pageStore';
import { ensureAppDataFolders, timestampFromFileName, useMigratingStore } from '../shell';
import { captureOfThumbnail, GalleryFolder, isCaptureThumbnailName, makeGalleryItem, type GalleryItem } from './galleryItem';
import { groupByDay, withSavedItem, type DayGroup } from './groupByDay';
import { expiredItems, retentionDays } from './retention';

// The capture gallery of the home page: the thumbnails of `Thumbnails`, newest first, drawn in
// day groups and loaded a page at a time, kept current by the native side's events.

export const PAGE_SIZE = 20;
// Items whose URL is resolved before the pass gives the page's event loop a turn.
const URL_PASS_BATCH = 3;

const LOCAL = { baseDir: BaseDirectory.AppLocalData };

// Payload of `migration_progress`.
export interface MigrationProgress {
  current: number;
  total: number;
  file_name?: string;
  progress_type?: string;
  success_count?: number;
  error_count?: number;
  migrate_done?: boolean;
}

export interface GalleryState {
  // One item per thumbnail, newest first.
  full: GalleryItem[];
  // The pages loaded so far: always the first items of `full` (new captures enter both at the
  // front, deletions leave both).
  loaded: GalleryItem[];
  // What is drawn.
  groups: DayGroup[];
  more: boolean;
  loading: boolean;
  // The count in the end line.
  total: number;
  // Raised by the event `migrating`: item actions and the refresh button refuse meanwhile.
  migrating: boolean;
  progress?: MigrationProgress;
  percent: number;
  // Retention or clear-all running; `sync_save_setting` is dropped meanwhile.
  busy: boolean;
  // Bumped whenever item URLs were written in place, so that tiles draw them.
  urlVersion: number;
  // The migration dialog: opens and closes with `isMigrating` of the shell's migration state,
  // and closes when the native side reports the move done.
  dialogOpen: boolean;
}

const initial: GalleryState = {
  full: [],
  loaded: [],
  groups: [],
  more: true,
  loading: false,
  total: 0,
  migrating: false,
  progress: undefined,
  percent: 0,
  busy: false,
  urlVersion: 0,
  dialogOpen: false,
};

export const useGallery = create<GalleryState>(() => ({ ...initial }));

const get = () => useGallery.getState();
const set = (patch: Partial<GalleryState>) => useGallery.setState(patch);

// Per page load.
let customDirReady = false;
let retentionRan = false;
// Only the newest of overlapping reloads may fill the lists.
let loadGeneration = 0;

export function resetGalleryForTests(): void {
  customDirReady = false;
  retentionRan = false;
  loadGeneration = 0;
  localDir = undefined;
  useGallery.setState({ ...initial }, true);
}

const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function customFolder(): Promise<string | null | undefined> {
  return store.get<string | null>('custom_screenshots_path');
}

// The local application data folder does not move while the program runs: asked once, and
// again only after a failed answer.
let localDir: Promise<string> | undefined;
function localDataDir(): Promise<string> {
  if (!localDir) {
    localDir = appLocalDataDir();
    localDir.catch(() => (localDir = undefined));
  }
  return localDir;
}

// The tile's picture: the thumbnail (not tested for existence), or the capture itself, which is
// nothing when its file is gone. The time suffix defeats the webview's cache after a file was
// rewritten under the same name.
export async function itemImageUrl(item: GalleryItem, thumbnail: boolean): Promise<string | undefined> {
  if (thumbnail) {
    const base = await localDataDir();
    return `${convertFileSrc(`${base}/${item.thumbnailPath}`)}?t=${Date.now()}`;
  }
  if (!(await exists(item.rootPath))) return undefined;
  return `${convertFileSrc(item.rootPath)}?t=${Date.now()}`;
}

// Fills in the thumbnail URLs of one page in the background, in order, yielding every third
// item so that the tiles appear while it runs.
async function resolveUrls(slice: GalleryItem[]): Promise<void> {
  let done = 0;
  for (const item of slice) {
    try {
      const url = await itemImageUrl(item, true);
      if (url && !item.url) item.url = url;
    } catch (err) {
      console.error('处理文件失败:', err);
    }
    done += 1;
    if (done % URL_PASS_BATCH === 0) {
      set({ urlVersion: get().urlVersion + 1 });
      await yieldToPage();
    }
  }
  set({ urlVersion: get().urlVersion + 1 });
}

export function loadPage(mode: 'replace' | 'append'): void {
  const state = get();
  if (state.loading) return;
  set({ loading: true });
  try {
    const start = mode === 'replace' ? 0 : state.loaded.length;
    const end = Math.min(start + PAGE_SIZE, state.full.length);
    if (start >= state.full.length) {
      set(state.full.length === 0 ? { more: false, loaded: [], groups: [] } : { more: false });
      return;
    }
    const slice = state.full.slice(start, end);
    const loaded = mode === 'replace' ? slice : [...state.loaded, ...slice];
    set({ loaded, groups: groupByDay([...loaded]), more: end < state.full.length });
    void resolveUrls(slice);
    if (!retentionRan) {
      retentionRan = true;
      void runStoredRetention();
    }
  } finally {
    set({ loading: false });
  }
}

// Scrolled to within 100 px of the end: the next page.
export function onGalleryScroll(el: { scrollHeight: number; scrollTop: number; clientHeight: number }): void {
  const { more, loading } = get();
  if (el.scrollHeight - el.scrollTop - el.clientHeight < 100 && more && !loading) loadPage('append');
}

function showEmpty(): void {
  set({ full: [], loaded: [], groups: [], total: 0, more: false });
}

export async function loadGallery(reset = true): Promise<void> {
  const generation = ++loadGeneration;
  if (reset) set({ more: true, total: 0, loaded: [], full: [] });
  let names: string[];
  try {
    if (!customDirReady) {
      await command('handle_custom_dir');
      customDirReady = true;
    }
    names = (await readDir(GalleryFolder.THUMBNAILS, LOCAL)).map((e) => e.name);
  } catch (err) {
    console.warn('缩略图目录不存在:', err);
    if (generation === loadGeneration) showEmpty();
    return;
  }
  try {
    names.sort((a, b) => timestampFromFileName(b) - timestampFromFileName(a));
    const [custom, base] = await Promise.all([customFolder(), localDataDir()]);
    if (generation !== loadGeneration) return;
    const full = names.map((name) => makeGalleryItem(name, custom, base));
    set({ full, total: full.length });
    loadPage('replace');
  } catch (err) {
    console.error('读取截图失败:', err);
  }
}

// `file_saved`: a capture was saved or rewritten under the given thumbnail name.
export async function onFileSaved(name: string): Promise<void> {
  if (get().full.some((i) => i.fileName === name)) await refreshSavedItem(name);
  else await addSavedItem(name);
}

export async function addSavedItem(name: string): Promise<void> {
  const [custom, base] = await Promise.all([customFolder(), localDataDir()]);
  const item = makeGalleryItem(name, custom, base);
  item.url = (await itemImageUrl(item, true)) ?? '';
  const state = get();
  set({
    full: [item, ...state.full],
    loaded: [item, ...state.loaded],
    total: state.total + 1,
    groups: withSavedItem(state.groups, item),
  });
}

// The tile then shows the capture file itself instead of its thumbnail.
export async function refreshSavedItem(name: string): Promise<void> {
  const item = get().full.find((i) => i.fileName === name);
  if (!item) {
    console.warn(`文件未找到: ${name}`);
    return;
  }
  item.url = '';
  const url = await itemImageUrl(item, false);
  if (!url) {
    console.error(`无法获取文件URL: ${name}`);
    set({ urlVersion: get().urlVersion + 1 });
    return;
  }
  item.url = `${url}?v=${Date.now()}`;
  let found = false;
  const groups = get().groups.map((g) => {
    const at = g.data.findIndex((i) => i.fileName === name);
    if (at < 0) return g;
    found = true;
    const data = [...g.data];
    data[at] = { ...data[at], url: item.url };
    return { ...g, data };
  });
  if (!found) console.warn(`在URLs中未找到文件: ${name}`);
  set({ groups, urlVersion: get().urlVersion + 1 });
}

// Drops an item (matched by its capture path) from both lists and from its group.
export function dropItem(item: GalleryItem): void {
  const state = get();
  const other = (i: GalleryItem) => i.rootPath !== item.rootPath;
  set({
    full: state.full.filter(other),
    loaded: state.loaded.filter(other),
    total: Math.max(0, state.total - 1),
    groups: state.groups.map((g) => ({ ...g, data: g.data.filter(other) })).filter((g) => g.data.length > 0),
  });
}

async function runStoredRetention(): Promise<void> {
  try {
    const value = await store.get<string>('save_time');
    if (value !== undefined && value !== null) await applyRetention(value);
  } catch (err) {
    console.error('读取保存设置失败:', err);
  }
}

// Deletes the captures older than the `save_time` limit, loaded or not, then reloads.
// A thumbnail in the user's own capture folder whose name is not one the program writes does not
// name a capture of ours: only that thumbnail goes, the user's file stays.
export async function applyRetention(value: string): Promise<void> {
  const days = retentionDays(value);
  if (days === undefined || get().busy) return;
  set({ busy: true });
  try {
    const expired = expiredItems(get().full, days);
    const gone = new Set(expired.map((i) => i.fileName));
    set({ full: get().full.filter((i) => !gone.has(i.fileName)) });
    for (const item of expired) {
      const ours = !item.useCustomScreenshotsPath || isCaptureThumbnailName(item.fileName);
      if (ours) await removeCapture(item);
      try {
        await remove(item.thumbnailPath, LOCAL);
      } catch (err) {
        console.error('当前图片没有缩略图或删除失败:', err);
      }
    }
  } finally {
    set({ busy: false });
    await loadGallery();
  }
}

async function removeCapture(item: GalleryItem): Promise<void> {
  try {
    await remove(item.rootPath);
  } catch (err) {
    try {
      if (await exists(item.rootPath)) console.error('删除图片失败:', err);
    } catch {
      console.error('检查文件存在性失败，假设文件已删除:', item.rootPath);
    }
  }
}

// The outcome of one native removal; false when it threw.
async function safeRemove(filePath: string, failure: string): Promise<boolean> {
  try {
    await command('safe_remove_file', { filePath });
    return true;
  } catch (err) {
    console.error(failure, err);
    return false;
  }
}

async function toast(toastType: 'success' | 'error', message: string): Promise<void> {
  try {
    await command('show_toast_window', { toastType, message, monitorId: 'primary' });
  } catch (err) {
    console.error(`[home] 显示提示失败: ${String(err)}`);
  }
}

// The toast after a clear-all whose single removals failed `failed` times.
export function clearFailureText(failed: number): string {
  return `清除未完成：${failed}个文件删除失败`;
}

// `sync_save_setting` "clear": removes every capture named by a thumbnail of the program's
// naming (in the custom folder when one is set) and every thumbnail. A capture that cannot be
// removed keeps its thumbnail, so that it stays visible in the gallery; the toast then says how
// many removals failed instead of claiming success.
export async function clearPics(): Promise<void> {
  set({ busy: true });
  try {
    let failed = 0;
    if (await exists(GalleryFolder.THUMBNAILS, LOCAL)) {
      const custom = await customFolder();
      const base = await localDataDir();
      const thumbnailOf = (name: string) => `${base}/${GalleryFolder.THUMBNAILS}/${name}`;
      for (const { name } of await readDir(GalleryFolder.THUMBNAILS, LOCAL)) {
        const capture = captureOfThumbnail(name);
        if (!capture) {
          if (!(await safeRemove(thumbnailOf(name), `删除缩略图失败: ${name}`))) failed += 1;
          continue;
        }
        const removed = custom
          ? await safeRemove(`${custom}/${capture.name}`, `删除自定义路径原图失败: ${capture.name}`)
          : await safeRemove(`${base}/${capture.folder}/${capture.name}`, `删除本地原图失败: ${capture.name}`);
        if (!removed) {
          failed += 1;
          continue;
        }
        if (!(await safeRemove(thumbnailOf(name), `删除缩略图失败: ${name}`))) failed += 1;
      }
    }
    await toast(failed === 0 ? 'success' : 'error', failed === 0 ? '清除成功' : clearFailureText(failed));
    set({ full: [] });
    await loadGallery();
  } catch (err) {
    console.error('图片清除失败', err);
    await toast('error', '清除失败');
  } finally {
    await ensureAppDataFolders();
    set({ busy: false });
  }
}

export function onSyncSaveSetting(value: unknown): void {
  if (get().busy || typeof value !== 'string') return;
  if (value === 'clear') void clearPics();
  else void applyRetention(value);
}

// current / total as a whole percentage, halves rounded up.
export function migrationPercent(p: MigrationProgress): number {
  return p.total > 0 ? Math.round((p.current / p.total) * 100) : 0;
}

export function onMigrationProgress(payload: MigrationProgress): void {
  const percent = migrationPercent(payload);
  set({ progress: payload, percent });
  if (payload.migrate_done) {
    set({ dialogOpen: false });
    void loadGallery();
  }
}

// `set_other_image`: the preview window asks for the item before or after the one it shows.
// Returns the item to open, or nothing.
export function neighbourOf(full: GalleryItem[], opType: unknown, imageUrl: unknown): GalleryItem | undefined {
  if (full.length === 0 || (opType !== 'previous' && opType !== 'next')) return undefined;
  const shown = typeof imageUrl === 'string' ? imageUrl.split('?')[0] : '';
  const at = full.findIndex((i) => convertFileSrc(i.rootPath) === shown);
  if (opType === 'previous') return full[at <= 0 ? full.length - 1 : at - 1];
  return full[at < 0 || at === full.length - 1 ? 0 : at + 1];
}

export interface GalleryEvents {
  // Opens an item in the preview (a PNG replaces the preview's image).
  openPreview(item: GalleryItem): void;
}

// Page start of the gallery: the first load and the listeners, which stay while the page lives.
// Returns the function that removes them again. The folder housekeeping of the start is the
// shell's, which runs it at this same moment on "/": a second run beside it would only race
// its folder creations.
export function startGallery(events: GalleryEvents): () => void {
  void loadGallery();
  const unlistens: UnlistenFn[] = [];
  let stopped = false;
  const keep = (name: string, listening: Promise<UnlistenFn>) => {
    listening
      .then((unlisten) => (stopped ? unlisten() : unlistens.push(unlisten)))
      .catch((err: unknown) => console.error(`[home] 监听 ${name} 失败: ${String(err)}`));
  };
  const on = <E extends EventName>(name: E, handler: (payload: EventPayload<E>) => void) =>
    keep(name, listen(name, (e) => handler(e.payload)));
  on('file_saved', (name) => {
    if (typeof name !== 'string' || !name) return;
    onFileSaved(name).catch((err: unknown) => console.error(`[home] 更新图库失败: ${String(err)}`));
  });
  on('set_other_image', (p) => {
    const item = neighbourOf(get().full, p?.opType, p?.imageUrl);
    if (item) events.openPreview(item);
  });
  on('screenshots_folder_changed', () => void loadGallery());
  on('screenshots_refreshed', () => void loadGallery());
  on('migrating', (flag) => set({ migrating: flag === true }));
  on('migration_progress', (p) => {
    if (p && typeof p === 'object') onMigrationProgress(p);
  });
  // Sent by the save settings page, not by the native side.
  keep('sync_save_setting', listenUntyped('sync_save_setting', (e) => onSyncSaveSetting(e.payload)));
  const unsubscribe = useMigratingStore.subscribe((now, before) => {
    if (now.isMigrating !== before.isMigrating) set({ dialogOpen: now.isMigrating });
  });
  return () => {
    stopped = true;
    unsubscribe();
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}
