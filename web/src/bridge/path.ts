import { invokePlugin } from './pluginReplies';

// The program's base folders. The numbers are what travels to the native side (`baseDir`,
// `directory`): never renumber them.
export enum BaseDirectory {
  AppData = 1,
  AppLocalData = 2,
  AppLog = 3,
  Temp = 4,
  Document = 5,
  Desktop = 6,
  Download = 7,
  Home = 8,
  Picture = 9,
  Video = 10,
}

function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invokePlugin('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}

export const appDataDir = () => resolveDirectory(BaseDirectory.AppData);
export const appLocalDataDir = () => resolveDirectory(BaseDirectory.AppLocalData);
export const appLogDir = () => resolveDirectory(BaseDirectory.AppLog);
export const tempDir = () => resolveDirectory(BaseDirectory.Temp);
export const documentDir = () => resolveDirectory(BaseDirectory.Document);
export const desktopDir = () => resolveDirectory(BaseDirectory.Desktop);
export const downloadDir = () => resolveDirectory(BaseDirectory.Download);
export const homeDir = () => resolveDirectory(BaseDirectory.Home);
export const pictureDir = () => resolveDirectory(BaseDirectory.Picture);
export const videoDir = () => resolveDirectory(BaseDirectory.Video);

// A path below one of the base folders, resolved natively.
export function resolveResource(directory: BaseDirectory, path: string): Promise<string> {
  return resolveDirectory(directory, path);
}

export function join(...paths: string[]): Promise<string> {
  return invokePlugin('plugin:path|join', { paths });
}

export function basename(path: string, ext?: string): Promise<string> {
  return invokePlugin('plugin:path|basename', ext === undefined ? { path } : { path, ext });
}

export function dirname(path: string): Promise<string> {
  return invokePlugin('plugin:path|dirname', { path });
}

// Without the dot; "" when the name has none.
export function extname(path: string): Promise<string> {
  return invokePlugin('plugin:path|extname', { path });
}

export function normalize(path: string): Promise<string> {
  return invokePlugin('plugin:path|normalize', { path });
}

// An absolute path.
export function resolve(...paths: string[]): Promise<string> {
  return invokePlugin('plugin:path|resolve', { paths });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invokePlugin('plugin:path|is_absolute', { path });
}
