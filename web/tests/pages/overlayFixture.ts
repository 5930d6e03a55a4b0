import { deflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';

import { openPage, settle, type Browser, type Call, type OpenedPage } from './support/browser';

// The capture overlay (screenshot.html in `screenshot_panel_all`) over a fake native side: a
// settings store, the temporary folder "/tmp/kelvo", path joining, and the capture commands
// recorded with the time they came. The desktop is a generated picture served at
// http://localhost/ (fileScheme "http"); the fake native side answers the page's pixel reads
// from it.

export const TEMP = '/tmp/kelvo';
export const DATA = '/data';

// ---- pictures -------------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export type Pixel = (x: number, y: number) => [number, number, number, number];

// An 8-bit RGBA PNG.
export function encodePng(width: number, height: number, pixel: Pixel): Buffer {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x++) {
      const [r, g, b, a] = pixel(x, y);
      const o = row + 1 + x * 4;
      raw[o] = r;
      raw[o + 1] = g;
      raw[o + 2] = b;
      raw[o + 3] = a;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The test desktop: a soft gradient with a block of known colour at device pixels
// (300..339, 200..239) and a half-transparent block at (600..619, 400..419).
export const KNOWN = { x: 300, y: 200, size: 40, rgb: [0x12, 0xab, 0x34] as const, hex: '#12AB34' };
export const desktopPixel: Pixel = (x, y) => {
  if (x >= KNOWN.x && x < KNOWN.x + KNOWN.size && y >= KNOWN.y && y < KNOWN.y + KNOWN.size) {
    return [KNOWN.rgb[0], KNOWN.rgb[1], KNOWN.rgb[2], 255];
  }
  if (x >= 600 && x < 620 && y >= 400 && y < 420) return [255, 0, 0, 128];
  return [40 + ((x >> 3) % 64), 60 + ((y >> 3) % 64), 110, 255];
};

// A tiny PNG that crop_image_event answers with (base64, no prefix).
export const CROP_REPLY = encodePng(4, 4, () => [200, 200, 200, 255]).toString('base64');

// ---- the fake native side -------------------------------------------------------------------

export interface OverlayMock {
  store?: Record<string, unknown>;
  // Rejections by command.
  errors?: Record<string, unknown>;
  replies?: Record<string, unknown>;
}

const HANDLER = `(cmd, payload, mock) => {
  const st = mock.state;
  const ok = (value) => ({ ok: true, value });
  st.log.push({ cmd, payload, t: performance.now() });
  if (st.held.includes(cmd)) return { defer: true };
  if (Object.prototype.hasOwnProperty.call(st.errors, cmd)) return { ok: false, value: st.errors[cmd] };
  if (Object.prototype.hasOwnProperty.call(st.replies, cmd)) return ok(st.replies[cmd]);
  switch (cmd) {
    case 'plugin:path|resolve_directory': {
      const folder = payload.directory === 4 ? '${TEMP}' : payload.directory === 2 ? '${DATA}' : '/home/user';
      return ok(payload.path ? folder + '/' + payload.path : folder);
    }
    case 'plugin:path|join': return ok(payload.paths.join('/').replace(/\\/+/g, '/'));
    case 'plugin:store|load': return ok(1);
    case 'plugin:store|get': return ok(payload.key in st.store ? [st.store[payload.key], true] : [null, false]);
    case 'plugin:store|set': st.store[payload.key] = payload.value; return ok(null);
    case 'crop_image_event': return ok('${CROP_REPLY}');
    case 'read_screenshot_pixels': {
      // From the decoded test desktop (window.__kelvoDesktop), clamped as the native side does.
      const d = window.__kelvoDesktop;
      if (!d) return { ok: false, value: '读取像素失败: no desktop' };
      const x = Math.min(payload.x, d.width), y = Math.min(payload.y, d.height);
      const w = Math.min(payload.width, d.width - x), h = Math.min(payload.height, d.height - y);
      let bin = '';
      for (let row = 0; row < h; row++) {
        const from = ((y + row) * d.width + x) * 4;
        for (let i = from; i < from + w * 4; i++) bin += String.fromCharCode(d.data[i]);
      }
      return ok(btoa(bin));
    }
    case 'screenshot_qr_code_event': return ok([]);
    // One frame file on disk: a device frame is at hand (the page has no static server).
    case 'plugin:fs|read_dir': return ok([{ name: 'Dell.png', isFile: true, isDirectory: false, isSymlink: false }]);
  }
  return undefined;
}`;

function handlerFor(mock: OverlayMock): string {
  const state = { store: mock.store ?? {}, errors: mock.errors ?? {}, replies: mock.replies ?? {}, log: [], held: [] };
  return `(() => { let made = false; const h = ${HANDLER}; return (cmd, payload, mock) => {
    if (!made) { mock.state = ${JSON.stringify(state)}; made = true; } return h(cmd, payload, mock); }; })()`;
}

export interface Overlay extends OpenedPage {
  // Commands of the program and the plug-in calls the test cares about, in order.
  commands(filter?: (c: Call) => boolean): Promise<Call[]>;
  storeValue(key: string): Promise<unknown>;
  setStore(key: string, value: unknown): Promise<void>;
  // Hands the page a capture as the native side does, and waits for its background.
  capture(options?: CaptureOptions): Promise<void>;
  // From now on the command is answered only by release (a slow native side).
  hold(cmd: string): Promise<void>;
  // Stops holding the command and answers its calls held so far, in order, with the reply it
  // gets otherwise; the number answered.
  release(cmd: string): Promise<number>;
  releaseEditorEngine(): void;
  // Resolves once the editor's engine has loaded in the page.
  editorEngineLoaded(): Promise<void>;
}

export interface CaptureOptions {
  // Window entries [title, x, y, width, height, level] in device pixels.
  windows?: Array<[string, number, number, number, number, number]>;
  from?: string;
}

export interface OverlayOptions extends OverlayMock {
  // The annotation editor's engine (its page chunk) loads only when releaseEditorEngine is
  // called: a first capture before the engine has loaded.
  holdEditorEngine?: boolean;
  // CSS size of the window; the background is this times the browser's device scale factor.
  viewport?: { width: number; height: number };
  colorScheme?: 'light' | 'dark';
  pixel?: Pixel;
}

// Background pictures are encoded once per size.
const pictures = new Map<string, Buffer>();

function picture(width: number, height: number, pixel: Pixel): Buffer {
  const key = `${width}x${height}:${pixel === desktopPixel ? 'desktop' : pixel.toString()}`;
  let png = pictures.get(key);
  if (!png) {
    png = encodePng(width, height, pixel);
    pictures.set(key, png);
  }
  return png;
}

export async function openOverlay(browser: Browser, origin: string, options: OverlayOptions = {}): Promise<Overlay> {
  const viewport = options.viewport ?? { width: 1280, height: 800 };
  const ratio = browser.deviceScaleFactor;
  const bgWidth = Math.round(viewport.width * ratio);
  const bgHeight = Math.round(viewport.height * ratio);
  const png = picture(bgWidth, bgHeight, options.pixel ?? desktopPixel);
  let releaseEngine = () => undefined as void;
  const engineGate = new Promise<void>((resolve) => (releaseEngine = resolve));
  const prepare = async (page: Page) => {
    if (options.holdEditorEngine) {
      await page.route('**/assets/AnnotationEditor-*.js', async (route) => {
        await engineGate;
        await route.continue();
      });
    }
    await page.route('http://localhost/**', (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', headers: { 'Access-Control-Allow-Origin': '*' }, body: png }),
    );
    await decodeDesktop(page);
  };
  // The test desktop decoded in the page, for the fake pixel reads.
  const decodeDesktop = async (page: Page) => {
    await page.addInitScript(() => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = () => {
        const canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const context = canvas.getContext('2d');
        if (!context) return;
        context.drawImage(img, 0, 0);
        (window as unknown as { __kelvoDesktop: ImageData }).__kelvoDesktop = context.getImageData(0, 0, canvas.width, canvas.height);
      };
      img.src = 'http://localhost/desktop.png';
    });
  };
  const opened = await openPage(
    browser,
    `${origin}/screenshot.html`,
    { label: 'screenshot_panel_all', fileScheme: 'http', handler: handlerFor(options) },
    viewport,
    options.colorScheme ?? 'light',
    prepare,
  );
  const page = opened.page;
  await page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'screenshot_panel_loaded_event'),
  );
  const overlay: Overlay = {
    ...opened,
    commands: async (filter) => {
      const all = await opened.calls();
      return all.filter(filter ?? ((c) => !c.cmd.startsWith('plugin:') || c.cmd.startsWith('plugin:dialog') || c.cmd.startsWith('plugin:opener')));
    },
    storeValue: (key) => page.evaluate((k) => (window as unknown as { __kelvoMock: { state: { store: Record<string, unknown> } } }).__kelvoMock.state.store[k], key),
    setStore: (key, value) =>
      page.evaluate(
        ([k, v]) => {
          (window as unknown as { __kelvoMock: { state: { store: Record<string, unknown> } } }).__kelvoMock.state.store[k as string] = v;
        },
        [key, value] as const,
      ),
    hold: (cmd) =>
      page.evaluate((c) => {
        (window as unknown as { __kelvoMock: { state: { held: string[] } } }).__kelvoMock.state.held.push(c);
      }, cmd),
    release: (cmd) =>
      page.evaluate((c) => {
        type Held = { cmd: string; payload: unknown };
        const mock = (window as unknown as {
          __kelvoMock: {
            state: { held: string[] };
            calls: Held[];
            deferred: Array<{ cmd: string }>;
            release(cmd: string, ok: boolean, value: unknown): boolean;
            answer(cmd: string, payload: unknown): { ok: boolean; value: unknown };
          };
        }).__kelvoMock;
        mock.state.held = mock.state.held.filter((h) => h !== c);
        const calls = mock.calls.filter((call) => call.cmd === c);
        const waiting = mock.deferred.filter((d) => d.cmd === c).length;
        // The held calls are the last ones of that command.
        for (const call of calls.slice(calls.length - waiting)) {
          const answer = mock.answer(c, call.payload);
          mock.release(c, answer.ok, answer.value);
        }
        return waiting;
      }, cmd),
    releaseEditorEngine: () => releaseEngine(),
    editorEngineLoaded: async () => {
      const url = await page.waitForFunction(
        () => performance.getEntriesByType('resource').find((r) => r.name.includes('/AnnotationEditor-'))?.name,
      );
      // As a text: the test runner would rewrite an import() written in a function.
      await page.evaluate(`import(${JSON.stringify(await url.jsonValue())}).then(() => true)`);
    },
    capture: async (capture = {}) => {
      await page.waitForFunction(() => !!(window as unknown as { __kelvoDesktop?: ImageData }).__kelvoDesktop);
      await opened.deliver('screenshot_data', {
        fileName: 'screenshot_bg_all.png',
        label: 'screenshot_panel_all',
        width: bgWidth,
        height: bgHeight,
        mainScaleFactor: ratio,
        from: capture.from ?? 'screenshot',
      });
      await opened.deliver('screenshot_window_positions', capture.windows ?? []);
      await page.waitForSelector('[data-testid="overlay"]');
      // The page reads the pixels it shows from the native side at once; its first answer makes
      // the background ready (editing mode, copies of the whole background).
      await page.waitForFunction(() =>
        (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'read_screenshot_pixels'),
      );
      await settle(page);
    },
  };
  return overlay;
}

// Left-button drag in CSS pixels, with intermediate moves so that the page sees a movement.
export async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 2 });
  await page.mouse.move(to.x, to.y, { steps: 2 });
  await page.mouse.up();
}

export function named(cmd: string) {
  return (c: Call) => c.cmd === cmd;
}
