import { exists, mkdir } from '../../bridge/fs';
import { appLocalDataDir, join } from '../../bridge/path';
import { isPlainFileName } from '../../common/fileNames';
import { platformName } from '../../common/platform';

// Folders of the editor below the local application-data folder, and the one way a name from
// elsewhere (a font or sticker of the maker's API) becomes a path in one of them.

export async function assetsFolder(sub: 'ttf' | 'fontPreview' | 'overlays'): Promise<string> {
  return join(await appLocalDataDir(), 'Assets', sub);
}

// The file `name` inside `folder`; refused when the name is not one plain entry.
export async function fileIn(folder: string, name: string): Promise<string> {
  if (!isPlainFileName(name, platformName === 'windows')) throw new Error(`无效的文件名: ${name}`);
  return join(folder, name);
}

export async function ensureFolder(folder: string): Promise<void> {
  if (!(await exists(folder))) await mkdir(folder, { recursive: true });
}

// Work-folder paths are formed as the native side forms them: the folder, "/", the name.
export function inWorkFolder(outputPath: string, name: string): string {
  return `${outputPath}/${name}`;
}
