// The bridge against the real page-side core (framework/js/bridge.js) and its relay
// (framework/js/relay.js), with the WebKit message handler replaced by a recorder: checks the
// wire format that the native side parses.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { emitTo, getCurrentWindow, invoke, listen, LogicalSize } from '../../../src/bridge';
import type { KelvoInternals } from '../../../src/bridge/internals';

const coreSource = readFileSync(
  fileURLToPath(new URL('../../../../framework/js/bridge.js', import.meta.url)),
  'utf8',
);
const relaySource = readFileSync(
  fileURLToPath(new URL('../../../../framework/js/relay.js', import.meta.url)),
  'utf8',
);
const RELAY_EVENT = 'kelvo-bridge-message';

// The document's event dispatch, as far as the bridge and its relay use it.
class FakeCustomEvent {
  constructor(
    readonly type: string,
    init: { detail?: unknown },
  ) {
    this.detail = init.detail;
  }
  readonly detail: unknown;
}
function fakeDocument() {
  const listeners = new Map<string, Array<(e: FakeCustomEvent) => void>>();
  return {
    addEventListener(type: string, fn: (e: FakeCustomEvent) => void) {
      listeners.set(type, [...(listeners.get(type) ?? []), fn]);
    },
    dispatchEvent(e: FakeCustomEvent) {
      for (const fn of listeners.get(e.type) ?? []) fn(e);
      return true;
    },
  };
}

interface Wire {
  t: string;
  id: number;
  cmd: string;
  payload?: unknown;
  raw?: string;
}

interface Page {
  core: KelvoInternals & {
    __reply(id: number, ok: boolean, value: unknown): void;
    __event(name: string, payload: unknown, source?: string, target?: string | null): void;
  };
  posted: Wire[];
}

function loadCore(label: string, extraMeta: Record<string, unknown> = {}): Page {
  const posted: Wire[] = [];
  const document = fakeDocument();
  // The page's world: no message handler at all.
  const sandbox: Record<string, unknown> = { btoa, console, document, CustomEvent: FakeCustomEvent };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  // The relay's world: the same document, and the handler.
  const relayWorld: Record<string, unknown> = {
    document,
    webkit: { messageHandlers: { kelvo: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } },
  };
  relayWorld.window = relayWorld;
  vm.createContext(relayWorld);
  vm.runInContext(`${relaySource}(${JSON.stringify(RELAY_EVENT)});`, relayWorld);
  const meta = { label, token: 'tok-1', pageScheme: 'kelvo', fileScheme: 'kelvo-file', relayEvent: RELAY_EVENT, ...extraMeta };
  vm.runInContext(`${coreSource}(${JSON.stringify(meta)});`, sandbox);
  const core = sandbox.__KELVO_INTERNALS__ as Page['core'];
  vi.stubGlobal('window', { __KELVO_INTERNALS__: core });
  return { core, posted };
}

let page: Page;
beforeEach(() => {
  page = loadCore('screenshot_panel_all');
});
afterEach(() => vi.unstubAllGlobals());

// Answers every call so far that is still waiting.
function answerAll(ok = true, value: unknown = null, from = 0) {
  for (const m of page.posted.slice(from)) page.core.__reply(m.id, ok, value);
}

describe('wire format through the real core', () => {
  it('sends named arguments as payload with the token, and resolves with the reply', async () => {
    const result = invoke('screenshot_crop_event', { monitorId: 'all', action: 'copy' });
    expect(page.posted).toEqual([
      { t: 'tok-1', id: 1, cmd: 'screenshot_crop_event', payload: { monitorId: 'all', action: 'copy' } },
    ]);
    page.core.__reply(1, true, '/tmp/a.png');
    await expect(result).resolves.toBe('/tmp/a.png');
  });

  it('sends raw bytes as base64 without a payload', async () => {
    const result = invoke('upload', new Uint8Array([0, 1, 254, 255]));
    expect(page.posted[0]).toEqual({ t: 'tok-1', id: 1, cmd: 'upload', raw: 'AAH+/w==' });
    answerAll();
    await result;
  });

  it('rejects with the native error text', async () => {
    const result = invoke('save_file');
    page.core.__reply(1, false, '保存失败: permission denied');
    await expect(result).rejects.toBe('保存失败: permission denied');
  });

  it('sends window operations with the label from the page metadata', async () => {
    const result = getCurrentWindow().setSize(new LogicalSize(400, 740));
    await Promise.resolve();
    expect(page.posted[0]).toMatchObject({
      cmd: 'plugin:window|set_size',
      payload: { label: 'screenshot_panel_all', value: { type: 'Logical', width: 400, height: 740 } },
    });
    answerAll();
    await result;
  });

  it('delivers a native event to the listener with event, id, payload, source and target', async () => {
    const handler = vi.fn();
    const pending = listen('screenshot_data', handler);
    expect(page.posted[0]).toMatchObject({ cmd: 'plugin:event|listen', payload: { event: 'screenshot_data' } });
    answerAll();
    const unlisten = await pending;

    page.core.__event('screenshot_data', { width: 3840 }, '', 'screenshot_panel_all');
    expect(handler).toHaveBeenCalledWith({
      event: 'screenshot_data',
      id: expect.any(Number),
      payload: { width: 3840 },
      source: '',
      target: 'screenshot_panel_all',
    });
    // Sent to every window (the native side writes null), or by an older caller without one.
    page.core.__event('screenshot_data', { width: 2 }, 'main', null);
    page.core.__event('screenshot_data', { width: 3 }, 'main');
    expect(handler.mock.calls.slice(1).map(([e]) => (e as { target: unknown }).target)).toEqual([null, null]);
    handler.mockClear();

    unlisten();
    page.core.__event('screenshot_data', { width: 1 }, '');
    expect(handler).toHaveBeenCalledTimes(0);
    expect(page.posted[1]).toMatchObject({ cmd: 'plugin:event|unlisten', payload: { event: 'screenshot_data' } });
    answerAll(true, null, 1);
  });

  it('addresses emitTo by label', async () => {
    const result = emitTo({ kind: 'Window', label: 'main' }, 'file_saved', null);
    await Promise.resolve();
    expect(page.posted[0]).toMatchObject({
      cmd: 'plugin:event|emit_to',
      payload: { target: 'main', event: 'file_saved', payload: null },
    });
    answerAll();
    await result;
  });
});

describe('local file addresses', () => {
  const MEDIA = 'http://127.0.0.1:4711/secret';
  const PNG = '/home/u/.local/share/a b#1.png';
  const MP4 = '/home/u/Videos/clip.mp4';
  const onScheme = (path: string) => `kelvo-file://localhost/${encodeURIComponent(path)}`;
  const onServer = (path: string) => `${MEDIA}/${encodeURIComponent(path)}`;
  it.each([
    ['a picture by the scheme, with the server', MEDIA, 'convertFileSrc', PNG, onScheme(PNG)],
    ['a video by the server', MEDIA, 'convertFileSrc', MP4, onServer(MP4)],
    ['a picture asked for on the server', MEDIA, 'loopbackFileSrc', PNG, onServer(PNG)],
    ['a picture asked for on the server, without one', undefined, 'loopbackFileSrc', PNG, onScheme(PNG)],
    ['a video without the server', undefined, 'convertFileSrc', MP4, onScheme(MP4)],
  ] as const)('%s', (_, mediaBase, fn, path, expected) => {
    const { core } = loadCore('main', mediaBase ? { mediaBase } : {});
    expect(core[fn](path)).toBe(expected);
  });
});
