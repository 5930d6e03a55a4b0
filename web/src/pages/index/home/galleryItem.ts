import { timestampFromFileName } from '../shell';

// The gallery's folders below the local application data folder. `Thumbnails` is the gallery's
// only list: one thumbnail per capture, named after the capture's timestamp and kind.
export const GalleryFolder = {
  THUMBNAILS: 'Thumbnails',
  SCREENSHOTS: 'Screenshots',
  SCREEN_RECORDINGS: 'ScreenRecordings',
} as const;

export type GalleryFileType = 'png' | 'gif' | 'mp4';

// One thumbnail of the gallery. Item objects are shared by the full list, the loaded list and
// the day groups: a URL written into one is seen by all three.
export interface GalleryItem {
  // Epoch milliseconds from the name; 0 for a name without the 13-digit stamp.
  date: number;
  // What the tile shows; "" until resolved.
  url: string;
  // Relative to the local application data folder.
  thumbnailPath: string;
  // The capture, relative to the local application data folder.
  path: string;
  // The thumbnail's name; it identifies the item.
  fileName: string;
  fileType: GalleryFileType;
  // Seconds (MP4 only).
  duration?: number;
  durationFormat?: string;
  useCustomScreenshotsPath: boolean;
  // Absolute path of the capture file; every file action uses it.
  rootPath: string;
}

// The names the program itself writes: `{T}.png` (screenshot), `{T}_gif.png` (GIF) and
// `{T}_{N}s.png` (MP4 of N seconds), T being 13 digits of epoch milliseconds.
export const CAPTURE_THUMBNAIL_NAME = /^(\d{13})(?:_(?:gif|\d+s))?\.png$/;

const MP4_MARK = /_\d+s/;

// True when the thumbnail names a capture the program wrote; anything else is a file the user
// (or another program) put there.
export function isCaptureThumbnailName(name: string): boolean {
  return CAPTURE_THUMBNAIL_NAME.test(name);
}

// Minutes (at least two digits, hours folded in) and seconds: 75 gives "01:15", 3725 "62:05".
// "minute" is the one format the gallery knows.
export function formatDuration(seconds: number, _format: 'minute' = 'minute'): string {
  const total = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(total / 3600);
  const minutes = hours * 60 + Math.floor((total % 3600) / 60);
  const rest = total % 60;
  return `${String(minutes).padStart(2, '0')}:${String(rest).padStart(2, '0')}`;
}

// The kind is found by a search anywhere in the name, "_gif" first; the loader takes every
// thumbnail, whatever its name.
export function makeGalleryItem(name: string, customFolder: string | null | undefined, appLocalDataDir: string): GalleryItem {
  const date = timestampFromFileName(name);
  const custom = typeof customFolder === 'string' && customFolder.length > 0;
  const base = {
    date,
    url: '',
    thumbnailPath: `${GalleryFolder.THUMBNAILS}/${name}`,
    fileName: name,
    useCustomScreenshotsPath: custom,
  };
  let item: GalleryItem;
  if (name.includes('_gif')) {
    item = { ...base, fileType: 'gif', path: `${GalleryFolder.SCREEN_RECORDINGS}/${date}.gif`, rootPath: '' };
  } else if (MP4_MARK.test(name)) {
    const afterMark = name.slice(name.indexOf('_') + 1).split(/[_.]/)[0];
    const duration = Number.parseInt(afterMark.split('s')[0], 10) || 0;
    item = {
      ...base,
      fileType: 'mp4',
      duration,
      durationFormat: formatDuration(duration, 'minute'),
      path: `${GalleryFolder.SCREEN_RECORDINGS}/${date}.mp4`,
      rootPath: '',
    };
  } else {
    item = { ...base, fileType: 'png', path: `${GalleryFolder.SCREENSHOTS}/${name}`, rootPath: '' };
  }
  // Plain text joins: the folder part keeps the separators the platform gave it.
  item.rootPath = custom
    ? `${customFolder}/${item.fileType === 'png' ? name : `${date}.${item.fileType}`}`
    : `${appLocalDataDir}/${item.path}`;
  return item;
}

// The capture that clear-all removes for a thumbnail of the program's own naming, relative to
// the gallery folder: the name alone in a custom folder, under its app-data folder otherwise.
export function captureOfThumbnail(name: string): { folder: string; name: string } | undefined {
  const m = CAPTURE_THUMBNAIL_NAME.exec(name);
  if (!m) return undefined;
  const stamp = m[1];
  if (name.includes('_gif')) return { folder: GalleryFolder.SCREEN_RECORDINGS, name: `${stamp}.gif` };
  if (MP4_MARK.test(name)) return { folder: GalleryFolder.SCREEN_RECORDINGS, name: `${stamp}.mp4` };
  return { folder: GalleryFolder.SCREENSHOTS, name: `${stamp}.png` };
}

// What the user calls the item in notices.
export function kindWord(item: Pick<GalleryItem, 'fileType'>): '视频' | '图片' {
  return item.fileType === 'mp4' ? '视频' : '图片';
}

// Label of the pin window of a PNG capture: one fixed label per capture.
export function pinLabelOf(item: Pick<GalleryItem, 'fileName'>): string {
  return `pin_panel_${item.fileName.replace('.png', '')}`;
}
