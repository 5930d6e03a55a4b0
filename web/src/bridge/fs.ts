import { asBytes, fromBase64, toBase64 } from './bytes';
import { openChannel } from './channel';
import { invoke } from './core';
import { invokePlugin, type PluginReplies } from './pluginReplies';
import type { BaseDirectory } from './path';
import { Resource } from './resource';

// Paths are absolute, or relative to `baseDir` when one is given (resolved natively). Every
// path is checked natively against the file-system scope; a path outside it is refused with a
// forbidden-path error.

export interface BaseDirOptions {
  baseDir?: BaseDirectory;
}

// One entry of a folder, as the plug-in describes it.
export type DirEntry = PluginReplies['plugin:fs|read_dir'][number];

export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  // Bytes.
  size: number;
  // Null where the file system keeps no such time.
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  mode: number | null;
  uid: number | null;
  gid: number | null;
}

// What the plug-in answers for a file; times in milliseconds since the epoch.
type RawFileInfo = PluginReplies['plugin:fs|stat'];

const toDate = (ms: number | null | undefined) => (typeof ms === 'number' ? new Date(ms) : null);

function toFileInfo(raw: RawFileInfo): FileInfo {
  return {
    isFile: raw.isFile,
    isDirectory: raw.isDirectory,
    isSymlink: raw.isSymlink,
    size: raw.size,
    mtime: toDate(raw.mtime),
    atime: toDate(raw.atime),
    birthtime: toDate(raw.birthtime),
    readonly: raw.readonly,
    mode: raw.mode ?? null,
    uid: raw.uid ?? null,
    gid: raw.gid ?? null,
  };
}

function checkPath(op: string, path: unknown): string {
  if (typeof path !== 'string' || path.length === 0) {
    throw `${op}: path must be a non-empty text, got ${JSON.stringify(path)}`;
  }
  return path;
}

// Only the members the operation knows, and only those given.
function pick<T extends object>(options: T | undefined, names: Array<keyof T>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const name of names) {
    const value = options?.[name];
    if (value !== undefined) out[name as string] = value;
  }
  return out;
}

export async function readDir(path: string, options?: BaseDirOptions): Promise<DirEntry[]> {
  return invokePlugin('plugin:fs|read_dir', {
    path: checkPath('readDir', path),
    options: pick(options, ['baseDir']),
  });
}

export async function readFile(path: string, options?: BaseDirOptions): Promise<Uint8Array> {
  const data = await invokePlugin('plugin:fs|read_file', {
    path: checkPath('readFile', path),
    options: pick(options, ['baseDir']),
  });
  return fromBase64(data);
}

export async function readTextFile(path: string, options?: BaseDirOptions): Promise<string> {
  return invokePlugin('plugin:fs|read_text_file', {
    path: checkPath('readTextFile', path),
    options: pick(options, ['baseDir']),
  });
}

export interface WriteFileOptions extends BaseDirOptions {
  // Add to the end instead of replacing the content.
  append?: boolean;
  // Create the file when missing (the native default: yes).
  create?: boolean;
}

export async function writeFile(
  path: string,
  data: Uint8Array | ArrayBuffer,
  options?: WriteFileOptions,
): Promise<void> {
  await invoke('plugin:fs|write_file', {
    path: checkPath('writeFile', path),
    data: toBase64(asBytes(data)),
    options: pick(options, ['baseDir', 'append', 'create']),
  });
}

export async function writeTextFile(path: string, text: string, options?: WriteFileOptions): Promise<void> {
  if (typeof text !== 'string') throw `writeTextFile: data must be a text, got ${typeof text}`;
  await invoke('plugin:fs|write_text_file', {
    path: checkPath('writeTextFile', path),
    data: text,
    options: pick(options, ['baseDir', 'append', 'create']),
  });
}

export async function exists(path: string, options?: BaseDirOptions): Promise<boolean> {
  return invokePlugin('plugin:fs|exists', { path: checkPath('exists', path), options: pick(options, ['baseDir']) });
}

export interface MkdirOptions extends BaseDirOptions {
  // Create missing parents too; without it only the last level is made.
  recursive?: boolean;
}

export async function mkdir(path: string, options?: MkdirOptions): Promise<void> {
  await invoke('plugin:fs|mkdir', { path: checkPath('mkdir', path), options: pick(options, ['baseDir', 'recursive']) });
}

export interface RemoveOptions extends BaseDirOptions {
  // Needed to remove a folder that is not empty.
  recursive?: boolean;
}

export async function remove(path: string, options?: RemoveOptions): Promise<void> {
  await invoke('plugin:fs|remove', { path: checkPath('remove', path), options: pick(options, ['baseDir', 'recursive']) });
}

export interface RenameOptions {
  oldPathBaseDir?: BaseDirectory;
  newPathBaseDir?: BaseDirectory;
}

export async function rename(oldPath: string, newPath: string, options?: RenameOptions): Promise<void> {
  await invoke('plugin:fs|rename', {
    oldPath: checkPath('rename', oldPath),
    newPath: checkPath('rename', newPath),
    options: pick(options, ['oldPathBaseDir', 'newPathBaseDir']),
  });
}

export interface CopyFileOptions {
  fromPathBaseDir?: BaseDirectory;
  toPathBaseDir?: BaseDirectory;
}

export async function copyFile(fromPath: string, toPath: string, options?: CopyFileOptions): Promise<void> {
  await invoke('plugin:fs|copy_file', {
    fromPath: checkPath('copyFile', fromPath),
    toPath: checkPath('copyFile', toPath),
    options: pick(options, ['fromPathBaseDir', 'toPathBaseDir']),
  });
}

// Follows a symbolic link; lstat describes the link itself.
export async function stat(path: string, options?: BaseDirOptions): Promise<FileInfo> {
  return toFileInfo(
    await invokePlugin('plugin:fs|stat', { path: checkPath('stat', path), options: pick(options, ['baseDir']) }),
  );
}

export async function lstat(path: string, options?: BaseDirOptions): Promise<FileInfo> {
  return toFileInfo(
    await invokePlugin('plugin:fs|lstat', { path: checkPath('lstat', path), options: pick(options, ['baseDir']) }),
  );
}

// Bytes; for a folder the sum of the files beneath it.
export async function size(path: string, options?: BaseDirOptions): Promise<number> {
  return invokePlugin('plugin:fs|size', { path: checkPath('size', path), options: pick(options, ['baseDir']) });
}

// Cuts or extends the file to `len` bytes (0 when not given).
export async function truncate(path: string, len?: number, options?: BaseDirOptions): Promise<void> {
  const args: Record<string, unknown> = { path: checkPath('truncate', path), options: pick(options, ['baseDir']) };
  if (len !== undefined) args.len = len;
  await invoke('plugin:fs|truncate', args);
}

export enum SeekMode {
  Start = 0,
  Current = 1,
  End = 2,
}

// An open file. Close it when done: the native side keeps it open until then.
export class FileHandle extends Resource {
  // Fills `buffer` from the current position; the number of bytes read, or null at the end.
  async read(buffer: Uint8Array): Promise<number | null> {
    if (buffer.byteLength === 0) return 0;
    const { data, nread } = await invokePlugin('plugin:fs|read', {
      rid: this.rid,
      len: buffer.byteLength,
    });
    const bytes = fromBase64(data);
    const count = Math.min(nread, bytes.length, buffer.byteLength);
    buffer.set(bytes.subarray(0, count));
    return count === 0 ? null : count;
  }

  // The number of bytes written.
  write(data: Uint8Array | ArrayBuffer): Promise<number> {
    return invokePlugin('plugin:fs|write', { rid: this.rid, data: toBase64(asBytes(data)) });
  }

  // The new position, in bytes from the start.
  seek(offset: number, whence: SeekMode): Promise<number> {
    return invokePlugin('plugin:fs|seek', { rid: this.rid, offset, whence });
  }

  async truncate(len?: number): Promise<void> {
    await invoke('plugin:fs|ftruncate', len === undefined ? { rid: this.rid } : { rid: this.rid, len });
  }

  async stat(): Promise<FileInfo> {
    return toFileInfo(await invokePlugin('plugin:fs|fstat', { rid: this.rid }));
  }
}

export interface OpenOptions extends BaseDirOptions {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  // Fails when the file exists.
  createNew?: boolean;
}

export async function open(path: string, options?: OpenOptions): Promise<FileHandle> {
  const rid = await invokePlugin('plugin:fs|open', {
    path: checkPath('open', path),
    options: pick(options, ['read', 'write', 'append', 'truncate', 'create', 'createNew', 'baseDir']),
  });
  return new FileHandle(rid);
}

// Creates the file (emptying an existing one) and opens it for writing.
export async function create(path: string, options?: BaseDirOptions): Promise<FileHandle> {
  const rid = await invokePlugin('plugin:fs|create', {
    path: checkPath('create', path),
    options: pick(options, ['baseDir']),
  });
  return new FileHandle(rid);
}

// The lines of a text file, read one at a time. The native side answers [line, false] for each
// line and [null, true] after the last one; the file is closed when the lines run out, when the
// loop is left early, or when a read fails.
export async function readTextFileLines(
  path: string,
  options?: BaseDirOptions,
): Promise<AsyncIterableIterator<string>> {
  const rid = await invokePlugin('plugin:fs|read_text_file_lines', {
    path: checkPath('readTextFileLines', path),
    options: pick(options, ['baseDir']),
  });
  const handle = new Resource(rid);
  let finished = false;
  let lastLineSeen = false;
  const finish = async () => {
    if (finished) return;
    finished = true;
    await handle.close();
  };
  const done = { done: true as const, value: undefined };
  const lines: AsyncIterableIterator<string> = {
    async next(): Promise<IteratorResult<string>> {
      if (finished || lastLineSeen) {
        await finish();
        return done;
      }
      let reply: [string | null, boolean];
      try {
        reply = await invokePlugin('plugin:fs|read_text_file_lines_next', { rid });
      } catch (err) {
        await finish().catch(() => undefined);
        throw err;
      }
      const [line, eof] = reply;
      if (typeof line !== 'string') {
        await finish();
        return done;
      }
      // A last line that comes together with the end flag is still a line.
      if (eof) lastLineSeen = true;
      return { done: false, value: line };
    },
    async return(): Promise<IteratorResult<string>> {
      await finish();
      return done;
    },
    [Symbol.asyncIterator]() {
      return lines;
    },
  };
  return lines;
}

export interface WatchEvent {
  type: unknown;
  paths: string[];
}

export interface WatchOptions extends BaseDirOptions {
  recursive?: boolean;
  // Changes within this many milliseconds arrive as one event.
  delayMs?: number;
}

export type UnwatchFn = () => Promise<void>;

// Calls `callback` for changes of the paths until the returned function is called.
export async function watch(
  paths: string | string[],
  callback: (event: WatchEvent) => void,
  options?: WatchOptions,
): Promise<UnwatchFn> {
  const list = (Array.isArray(paths) ? paths : [paths]).map((p) => checkPath('watch', p));
  const channel = await openChannel<WatchEvent>('fs_watch', (e) => callback(e.payload));
  let rid: number;
  try {
    rid = await invokePlugin('plugin:fs|watch', {
      paths: list,
      options: pick(options, ['baseDir', 'recursive', 'delayMs']),
      onEvent: channel.name,
    });
  } catch (err) {
    channel.unlisten();
    throw err;
  }
  let stopped = false;
  return async () => {
    if (stopped) return;
    stopped = true;
    channel.unlisten();
    await invoke('plugin:fs|unwatch', { rid });
  };
}
