import { invoke } from './core';
import { internals, NO_BRIDGE, type KelvoInternals, type RawEvent } from './internals';

export interface Event<T> {
  event: string;
  // Id of the local listener that received it.
  id: number;
  payload: T;
  // Label of the window whose page emitted it; empty for events the native side sends.
  source?: string;
  // Label of the window it was addressed to; null (or absent) when it went to every window.
  target?: string | null;
}

export interface ListenOptions {
  // Also receive the events addressed to other windows. Only for the few pages that follow
  // what another window is told.
  everyTarget?: boolean;
}

export type EventCallback<T> = (event: Event<T>) => void;

// Removes the listener. Calling it again does nothing.
export type UnlistenFn = () => void;

// A window by its label, or the kind-and-label form that other framework APIs use. Only the
// label travels: the native side addresses pages by window label.
export type EventTarget = string | { kind: string; label: string };

// The native side keeps one registration per page and event name, not per callback: this page
// says "listen" when its first callback for a name arrives and "unlisten" when its last one
// goes. Callbacks that come while the first registration is on its way wait for it, so that no
// listen() resolves before the native side will deliver.
interface Registration {
  count: number;
  ready: Promise<void>;
}

// Keyed by the bridge core, which is one per page load.
const registrations = new WeakMap<KelvoInternals, Map<string, Registration>>();

function registrationsOf(core: KelvoInternals): Map<string, Registration> {
  let map = registrations.get(core);
  if (!map) {
    map = new Map();
    registrations.set(core, map);
  }
  return map;
}

function checkEventName(event: unknown): string | undefined {
  return typeof event === 'string' && event.length > 0
    ? undefined
    : `event name must be a non-empty text, got ${JSON.stringify(event)}`;
}

// The two kinds of registration of one event name are kept apart, natively as here.
function registrationKey(event: string, everyTarget: boolean): string {
  return everyTarget ? `${event}\u0000every` : event;
}

function nativeArgs(event: string, everyTarget: boolean): Record<string, unknown> {
  return everyTarget ? { event, everyTarget: true } : { event };
}

function release(core: KelvoInternals, event: string, everyTarget: boolean, reg: Registration): void {
  reg.count -= 1;
  const map = registrationsOf(core);
  const key = registrationKey(event, everyTarget);
  if (reg.count > 0 || map.get(key) !== reg) return;
  map.delete(key);
  invoke('plugin:event|unlisten', nativeArgs(event, everyTarget)).catch((err: unknown) => {
    console.error(`[event] unlisten ${event} failed: ${String(err)}`);
  });
}

// Registers handler for events named `event` that reach this page's window (addressed to it or to
// every window), or with `everyTarget` also those addressed to other windows. Resolves once the
// native side delivers them; rejects (and registers nothing) when it refuses.
export async function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const bad = checkEventName(event);
  if (bad) throw bad;
  const core = internals();
  if (!core) throw NO_BRIDGE;
  const everyTarget = options.everyTarget === true;
  const key = registrationKey(event, everyTarget);

  const map = registrationsOf(core);
  let reg = map.get(key);
  if (!reg) {
    const created: Registration = {
      count: 0,
      ready: invoke<unknown>('plugin:event|listen', nativeArgs(event, everyTarget)).then(() => undefined),
    };
    // A refused registration is forgotten, so that the next listen() asks again.
    created.ready.catch(() => {
      if (map.get(key) === created) map.delete(key);
    });
    map.set(key, created);
    reg = created;
  }
  reg.count += 1;

  // The page gets another window's events only while one of its listeners asks for every
  // target; the others leave them alone.
  const own = core.metadata.currentWindow.label;
  const deliver = everyTarget
    ? (handler as (e: RawEvent) => void)
    : (e: RawEvent) => {
        if (typeof e.target === 'string' && e.target !== own) return;
        (handler as (e: RawEvent) => void)(e);
      };
  const id = core.addListener(event, deliver);
  try {
    await reg.ready;
  } catch (err) {
    core.removeListener(event, id);
    reg.count -= 1;
    throw err;
  }

  const held = reg;
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    core.removeListener(event, id);
    release(core, event, everyTarget, held);
  };
}

// Like listen, but the handler runs for the first event only and the listener is then removed.
export async function once<T = unknown>(
  event: string,
  handler: EventCallback<T>,
): Promise<UnlistenFn> {
  let fired = false;
  // Filled in once listen() resolves; an event can arrive before that.
  const held: { unlisten?: UnlistenFn } = {};
  const unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    held.unlisten?.();
    handler(e);
  });
  held.unlisten = unlisten;
  if (fired) unlisten();
  return unlisten;
}

// Sends an event to every window that listens for it (this one included) and to native
// listeners. A missing payload travels as null.
export async function emit(event: string, payload?: unknown): Promise<void> {
  const bad = checkEventName(event);
  if (bad) throw bad;
  await invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
}

// Sends an event to one window, by label.
export async function emitTo(target: EventTarget, event: string, payload?: unknown): Promise<void> {
  const label = typeof target === 'string' ? target : target?.label;
  if (typeof label !== 'string' || label.length === 0) {
    throw `event target must name a window label, got ${JSON.stringify(target)}`;
  }
  const bad = checkEventName(event);
  if (bad) throw bad;
  await invoke('plugin:event|emit_to', {
    target: label,
    event,
    payload: payload === undefined ? null : payload,
  });
}
