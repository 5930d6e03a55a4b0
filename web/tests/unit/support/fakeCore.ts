import { vi } from 'vitest';
import type { KelvoInternals, RawEvent } from '../../../src/bridge/internals';

// What the fake native side answers a command with: a value, or a function of the arguments
// that returns the value or throws the rejection value.
export type Reply = unknown | ((args: unknown) => unknown);

export interface FakeCore extends KelvoInternals {
  invoke: ReturnType<typeof vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>>;
  // Commands seen so far, in order.
  sent(): Array<[string, unknown]>;
  // Delivers an event the way the native side does: to the callbacks registered locally, with
  // the label it was addressed to when given.
  deliver(event: string, payload: unknown, source?: string, target?: string | null): void;
  localListeners(event: string): number;
}

// A stand-in for window.__KELVO_INTERNALS__ with the same local listener semantics as the real
// core; installed as the page's window global for one test.
export function installFakeCore(label = 'main', replies: Record<string, Reply> = {}): FakeCore {
  const listeners = new Map<string, Map<number, (e: RawEvent) => void>>();
  let nextId = 1;
  const invoke = vi.fn(async (cmd: string, args?: unknown) => {
    const reply = replies[cmd];
    return typeof reply === 'function' ? reply(args) : (reply ?? null);
  });
  const core: FakeCore = {
    invoke,
    convertFileSrc: (path, protocol) => `${protocol ?? 'kelvo-file'}://localhost/${encodeURIComponent(path)}`,
    loopbackFileSrc: (path) => `kelvo-file://localhost/${encodeURIComponent(path)}`,
    addListener(event, callback) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, callback);
      return id;
    },
    removeListener(event, id) {
      return listeners.get(event)?.delete(id) ?? false;
    },
    metadata: {
      currentWindow: { label },
      currentWebview: { label },
      pageScheme: 'kelvo',
      fileScheme: 'kelvo-file',
    },
    sent: () => invoke.mock.calls.map(([cmd, args]) => [cmd, args]),
    deliver(event, payload, source = '', target) {
      for (const [id, cb] of listeners.get(event) ?? []) {
        cb({ event, id, payload, source, ...(target !== undefined ? { target } : {}) });
      }
    },
    localListeners: (event) => listeners.get(event)?.size ?? 0,
  };
  vi.stubGlobal('window', { __KELVO_INTERNALS__: core });
  return core;
}

// A promise with its settle functions, to hold a native reply back.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
