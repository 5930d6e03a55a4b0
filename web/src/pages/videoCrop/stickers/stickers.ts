import { convertFileSrc } from '../../../bridge/core';
import { exists, writeFile } from '../../../bridge/fs';
import { assetsFolder, ensureFolder, fileIn } from '../folders';

// Sticker files of the maker's API, cached by name in the `overlays` folder of the assets.

export interface Sticker {
  name: string;
  // The full image, or the file address of the cached copy.
  url: string;
  smallUrl: string;
  // The cached file; empty while not cached.
  path: string;
}

export interface CachedSticker {
  path: string;
  src: string;
}

export const PAGE_SIZE = 15;

export const DEFAULT_CATEGORIES = [
  { name: '热门', id: 1 },
  { name: '夏日', id: 2 },
  { name: '互动', id: 3 },
  { name: '指示', id: 4 },
  { name: '表情', id: 5 },
  { name: '热梗', id: 6 },
];

export const BUILT_IN_STICKERS = [
  'xr24.png', 'xr31.png', 'xr21.png', 'bq1.png', 'zs59.png', 'hd3.png', 'bq32.png', 'zs1.png',
  'hd17.png', 'zs14.png', 'hd7.png', 'zs15.png', 'bq46.png', 'bq51.png', 'hd2.png',
];

// The part of the name after its first dot: "a.b.png" gives "b".
export function stickerExtension(name: string): string {
  const i = name.indexOf('.');
  if (i < 0) return '';
  const rest = name.slice(i + 1);
  const j = rest.indexOf('.');
  return j < 0 ? rest : rest.slice(0, j);
}

export async function cachedPath(name: string): Promise<string> {
  return fileIn(await assetsFolder('overlays'), name);
}

export async function findCachedSticker(name: string): Promise<CachedSticker | undefined> {
  const path = await cachedPath(name);
  return (await exists(path)) ? { path, src: convertFileSrc(path) } : undefined;
}

export async function downloadSticker(name: string, url: string): Promise<CachedSticker> {
  try {
    const cached = await findCachedSticker(name);
    if (cached) return cached;
    const path = await cachedPath(name);
    await ensureFolder(await assetsFolder('overlays'));
    const ext = stickerExtension(name);
    const reply = await fetch(`${url}?x-oss-process=image/format,${ext}`, { headers: { Accept: `image/${ext}` } });
    if (!reply.ok) throw new Error(`Failed to download overlay image: ${reply.statusText}`);
    await writeFile(path, new Uint8Array(await reply.arrayBuffer()));
    return { path, src: convertFileSrc(path) };
  } catch (err) {
    if (err instanceof Error) {
      console.error('Error loading remote overlay:', err.message);
      throw err;
    }
    throw new Error('Unknown error occurred while loading remote overlay');
  }
}
