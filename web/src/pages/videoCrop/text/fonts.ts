import { convertFileSrc } from '../../../bridge/core';
import { exists, writeFile } from '../../../bridge/fs';
import { fontApiV1List } from '../../../api/sdk';
import { STATIC_BASE_URL } from '../../../common/settings';
import { assetsFolder, ensureFolder, fileIn } from '../folders';
import { BUILT_IN_FONTS, cssWeightOf, type FontDescriptor } from './textModel';

function parseJson<T>(text: string | undefined | null): T {
  if (!text) return {} as T;
  return JSON.parse(text) as T;
}

// The maker's list; rejects when it cannot be had. Offline, the built-in one.
export async function requestFontList(): Promise<FontDescriptor[]> {
  if (!navigator.onLine) return BUILT_IN_FONTS;
  const { data } = await fontApiV1List();
  return (data?.data ?? []).map((item) => parseJson<FontDescriptor>(item.fontJson));
}

// The list a text is drawn with: the built-in one whenever the maker's cannot be had (offline,
// the service unreachable or refusing, a reply that does not parse), so that a text can always
// be added.
export async function fetchFontList(): Promise<FontDescriptor[]> {
  try {
    return await requestFontList();
  } catch (err) {
    console.warn('获取字体列表失败，使用内置字体:', err);
    return BUILT_IN_FONTS;
  }
}

// Families and the weights of each already loaded into this page.
const loaded = new Map<string, Set<string>>();

// Makes a family's weight usable on canvases: from the local font folder when the file is
// there, else from the resource server (the bytes are stored for next time, not waited for).
// False when the face could not be loaded: the text is then drawn in the fallback font.
export async function loadFontFace(font: FontDescriptor, weight: string): Promise<boolean> {
  if (loaded.get(font.name)?.has(weight)) return true;
  try {
    if (!font.weights?.includes(weight)) {
      console.warn(`字体 ${font.name} 不支持字重 ${weight}，将使用默认字重`);
      weight = font.weights?.[0] ?? 'Regular';
    }
    const folder = await assetsFolder('ttf');
    try {
      await ensureFolder(folder);
    } catch (err) {
      console.error('创建字体目录失败:', err);
    }
    if (!font.path) throw new Error('无效的字体文件路径');
    const local = await fileIn(folder, font.path);
    let url: string;
    if (await exists(local)) {
      url = convertFileSrc(local);
    } else {
      url = `${STATIC_BASE_URL}/fonts/ttf/${encodeURIComponent(font.path)}`;
      void fetch(url)
        .then((r) => {
          if (!r.ok) throw new Error(`${r.status} ${r.statusText}`);
          return r.arrayBuffer();
        })
        .then((bytes) => writeFile(local, new Uint8Array(bytes)))
        .catch((err: unknown) => console.error('下载字体文件失败:', err));
    }
    const face = new FontFace(font.name, `url("${url}")`, { weight: String(cssWeightOf(weight)), style: font.style || 'normal', display: 'swap' });
    await face.load();
    document.fonts.add(face);
    const set = loaded.get(font.name) ?? new Set<string>();
    set.add(weight);
    loaded.set(font.name, set);
    return true;
  } catch (err) {
    console.error(`加载字体 ${font.name} 失败:`, err);
    return false;
  }
}
