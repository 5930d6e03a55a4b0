import { internals, NO_BRIDGE } from './internals';

// Named arguments travel as one JSON object; raw bytes travel base64-encoded and reach the
// command as its body.
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

// Calls a native command or a framework operation ("plugin:<name>|<op>"). Rejects with the value
// the native side answered with: for our commands a Chinese message followed by the reason.
// Pages call the program's own commands through `command` (./commands), which is typed from
// the command table.
export function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  const core = internals();
  if (!core) return Promise.reject(NO_BRIDGE);
  return core.invoke(cmd, args) as Promise<T>;
}

// Address under which the page can load a local file (image, video) through the program's
// local-file scheme. The native side still checks the path against its scope.
export function convertFileSrc(path: string, protocol?: string): string {
  const core = internals();
  if (!core) throw new Error(NO_BRIDGE);
  return core.convertFileSrc(path, protocol);
}

// The same file's address on the program's loopback server, for a large file the page loads
// again and again: there it reaches the page at a fraction of the local-file scheme's cost. The
// same scope checks apply.
export function loopbackFileSrc(path: string): string {
  const core = internals();
  if (!core) throw new Error(NO_BRIDGE);
  return core.loopbackFileSrc(path);
}

// True inside a window of the program, false in a plain browser.
export function isNativeBridge(): boolean {
  return internals() !== undefined;
}
