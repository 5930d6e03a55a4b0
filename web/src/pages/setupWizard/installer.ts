// The installer page's rules, apart from its view: the proposed folder, the folders that may not
// be chosen, the folder built from a choice, whether the previous install folder goes, and how
// the bar follows the worker's progress.

export const PRODUCT_FOLDER = 'KelvoAI截图';
// The proposed install folder when no previous install is known.
export const DEFAULT_INSTALL_PATH = `/opt/${PRODUCT_FOLDER}/`;

// Folders that may not be chosen as the parent of the install folder: the system folders of the
// Windows builds of the setup program, each also with "/" for "\", and this system's own.
const WINDOWS_SYSTEM_FOLDERS = [
  'C:\\Windows',
  'C:\\Windows\\',
  'C:\\Users',
  'C:\\Users\\',
  'C:\\ProgramData',
  'C:\\ProgramData\\',
  'C:\\Windows\\Temp',
  'C:\\Windows\\Temp\\',
  'C:\\$Recycle.Bin',
  'C:\\$Recycle.Bin\\',
  'C:\\System Volume Information',
  'C:\\System Volume Information\\',
  'C:\\',
];
const LINUX_SYSTEM_FOLDERS = [
  '/', '/bin', '/boot', '/dev', '/etc', '/home', '/lib', '/lib64', '/proc', '/root', '/run',
  '/sbin', '/sys', '/tmp', '/usr', '/var', '/var/tmp',
].flatMap((folder) => (folder === '/' ? [folder] : [folder, `${folder}/`]));

export const FORBIDDEN_FOLDERS: readonly string[] = [
  ...WINDOWS_SYSTEM_FOLDERS,
  ...WINDOWS_SYSTEM_FOLDERS.map((folder) => folder.replaceAll('\\', '/')),
  ...LINUX_SYSTEM_FOLDERS,
];

function normalisedFolder(folder: string): string {
  return folder.replaceAll('\\', '/').toLowerCase();
}

const FORBIDDEN = new Set(FORBIDDEN_FOLDERS.map(normalisedFolder));

// Only the listed folders themselves: folders inside them are accepted.
export function isForbiddenFolder(chosen: string): boolean {
  return FORBIDDEN.has(normalisedFolder(chosen));
}

// The install folder for a chosen parent: "<chosen>/KelvoAI截图/".
export function buildInstallFolder(chosen: string): string {
  return `${chosen}${chosen.endsWith('/') ? '' : '/'}${PRODUCT_FOLDER}/`;
}

function comparable(folder: string): string {
  return folder.replaceAll('\\', '/').replace(/\/+$/, '').toLowerCase();
}

// The previous install folder is removed after the installation only when it is another folder
// than the new one, and neither lies inside the other.
export function shouldDeletePrevious(initInstallPath: string | null, installPath: string): boolean {
  if (!initInstallPath) return false;
  const previous = comparable(initInstallPath);
  const next = comparable(installPath);
  if (previous === next) return false;
  const [shorter, longer] = previous.length < next.length ? [previous, next] : [next, previous];
  return !longer.startsWith(`${shorter}/`);
}

// The bar never moves backwards, except that 100 is always taken.
export function nextPercent(current: number, incoming: number): number {
  return incoming >= current || incoming === 100 ? incoming : current;
}

// The payload of `install-progress`: [percent, message].
export function progressPercent(payload: unknown): number | undefined {
  if (!Array.isArray(payload) || typeof payload[0] !== 'number') return undefined;
  return payload[0];
}
