import { error as logError } from '../bridge/log';
import { isNativeBridge } from '../bridge/core';

// The script address, line and column of the function that called console.error, from a stack
// text ("    at f (kelvo://localhost/assets/x.js:1:2)" or "f@kelvo://localhost/assets/x.js:1:2").
export function callerLocation(stack: string | undefined): string | undefined {
  const frames = (stack ?? '').split('\n').filter((l) => /:\d+:\d+\)?\s*$/.test(l));
  // [0] is the forwarding function itself, [1] its caller.
  const frame = frames[1];
  if (!frame) return undefined;
  const m = /\(?([^\s()@]+:\d+:\d+)\)?\s*$/.exec(frame);
  return m?.[1];
}

let installed = false;

// Replaces console.error by one that passes its first argument, and only that, to the page's
// console and, when it is a text, to the native log at error level. console.warn stays in the
// page.
export function installConsoleErrorForwarding(): void {
  if (installed) return;
  installed = true;
  const original = console.error.bind(console);
  console.error = function forwardedError(first?: unknown) {
    original(first);
    if (typeof first !== 'string' || !isNativeBridge()) return;
    const location = callerLocation(new Error().stack);
    logError(first, location ? { location } : undefined).catch((err: unknown) => {
      original(`[log] 写入日志失败: ${String(err)}`);
    });
  };
}
