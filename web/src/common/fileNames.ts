// One entry of a folder: never a path that could reach another folder. Names that pages get
// from elsewhere (a capture's name, a font or sticker of the maker's API) become file names
// only through this check. With `windows` the backslash separates too.
export function isPlainFileName(name: unknown, windows = false): name is string {
  if (typeof name !== 'string' || name.length === 0 || name === '.' || name === '..') return false;
  if (name.includes('/') || name.includes('\0')) return false;
  return !(windows && name.includes('\\'));
}
