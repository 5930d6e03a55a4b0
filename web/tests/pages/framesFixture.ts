// The device-frame pages over a fake native side: the chooser (`/chooseWrap`) with its static
// resource server for the previews, a scripted `Wrappers` folder and a switchable network
// state, and the phone-frame window (`/mobileWrap`) with its frame picture.
import type { Page } from 'playwright-core';

import { openPage, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';
import { loopback } from '../unit/support/loopback';

export const STATIC_PATH = '/zu-vurerodudu/static';
export const DATA_DIR = '/home/kelvo/.local/share/com.kelvoscreenshot.app';

// Pictures that look like the devices: a laptop or monitor, or a phone or tablet whose screen
// is transparent (as the frame pictures are).
export function deviceSvg(kind: 'laptop' | 'monitor' | 'phone', hue = 210): string {
  const screen = `hsl(${hue}, 70%, 55%)`;
  if (kind === 'phone')
    return `<svg xmlns="http://www.w3.org/2000/svg" width="390" height="788" viewBox="0 0 390 788">
      <path fill-rule="evenodd" fill="#1d1f23" d="M60 0h270a60 60 0 0 1 60 60v668a60 60 0 0 1-60 60H60A60 60 0 0 1 0 728V60A60 60 0 0 1 60 0zM53 22h284a30 30 0 0 1 30 30v684a30 30 0 0 1-30 30H53a30 30 0 0 1-30-30V52a30 30 0 0 1 30-30z"/>
      <rect x="150" y="34" width="90" height="24" rx="12" fill="#000"/></svg>`;
  if (kind === 'monitor')
    return `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="200" viewBox="0 0 240 200">
      <rect x="4" y="4" width="232" height="140" rx="8" fill="#2b2e33"/><rect x="12" y="12" width="216" height="120" rx="3" fill="${screen}"/>
      <path d="M100 144h40l8 40h-56z" fill="#c9ccd1"/><rect x="70" y="184" width="100" height="8" rx="4" fill="#b5b9bf"/></svg>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="240" height="150" viewBox="0 0 240 150">
    <rect x="30" y="6" width="180" height="118" rx="8" fill="#2b2e33"/><rect x="38" y="14" width="164" height="102" rx="2" fill="${screen}"/>
    <path d="M4 128h232l-10 14H14z" fill="#c9ccd1"/></svg>`;
}

function kindOf(name: string): 'laptop' | 'monitor' | 'phone' {
  if (/iphone|ipad/i.test(name)) return 'phone';
  if (/iMac|XDR|Dell\.|Lenovo/.test(name)) return 'monitor';
  return 'laptop';
}

export async function startStaticServer() {
  return loopback((seen) => {
    const name = decodeURIComponent(seen.url.split('/').pop() ?? '');
    if (!seen.url.startsWith(`${STATIC_PATH}/wrappers/`) || !name.endsWith('_preview.png')) return { status: 404 };
    return {
      headers: { 'Content-Type': 'image/svg+xml', 'Access-Control-Allow-Origin': '*' },
      body: deviceSvg(kindOf(name), (name.length * 37) % 360),
    };
  });
}

export interface ChooserMock {
  // Names in `Wrappers` as the listing returns them; a text makes the listing fail with it.
  files?: string[] | string;
  online?: boolean;
  staticBaseUrl?: string;
  collectorBaseUrl?: string;
  cursor?: { x: number; y: number };
  primaryScale?: number;
  // Rejection of choose_wrap_event.
  chooseError?: string;
  colorScheme?: 'light' | 'dark';
}

function chooserHandler(mock: ChooserMock): string {
  const files = mock.files ?? [];
  return `(cmd, payload) => {
    const ok = (value) => ({ ok: true, value });
    switch (cmd) {
      case 'plugin:path|resolve_directory': return ok(payload.directory === 2 ? ${JSON.stringify(DATA_DIR)} : '/tmp');
      case 'plugin:path|join': return ok(payload.paths.join('/'));
      case 'plugin:fs|read_dir': {
        const files = ${JSON.stringify(files)};
        if (typeof files === 'string') return { ok: false, value: files };
        return ok(files.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })));
      }
      case 'plugin:window|cursor_position': return ok(${JSON.stringify(mock.cursor ?? { x: 300, y: 200 })});
      case 'plugin:window|primary_monitor':
        return ok({ name: 'Primary', position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: ${mock.primaryScale ?? 1} });
    }
    return undefined;
  }`;
}

// navigator.onLine as the test sets it; `online` and `offline` events are dispatched with it.
export function networkScript(online: boolean): string {
  return `(() => {
    let online = ${online};
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => online });
    window.__setOnline = (value) => {
      online = value;
      window.dispatchEvent(new Event(value ? 'online' : 'offline'));
    };
  })();`;
}

export interface OpenedChooser extends OpenedPage {
  commands(): Promise<Call[]>;
  names(): Promise<string[]>;
  setOnline(online: boolean): Promise<void>;
}

export async function openChooser(browser: Browser, origin: string, mock: ChooserMock = {}): Promise<OpenedChooser> {
  const opened = await openPage(
    browser,
    `${origin}/chooseWrap`,
    {
      label: 'choose_wrap_window',
      fileScheme: 'http',
      handler: chooserHandler(mock),
      settings: {
        staticBaseUrl: mock.staticBaseUrl ?? '',
        collectorBaseUrl: mock.collectorBaseUrl ?? '',
      },
      errors: mock.chooseError ? { choose_wrap_event: mock.chooseError } : {},
    },
    { width: 1096, height: 604 },
    mock.colorScheme ?? 'light',
    async (page: Page) => {
      await page.addInitScript(networkScript(mock.online ?? true));
      // Local frame files, through the local-file scheme.
      await page.route('http://localhost/**', (route) => {
        const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
        return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: deviceSvg(kindOf(path), 150) });
      });
    },
  );
  await waitForPageLoaded(opened);
  return {
    ...opened,
    commands: async () => (await opened.calls()).filter((c) => !c.cmd.startsWith('plugin:') || c.cmd.startsWith('plugin:window|')),
    names: () => opened.page.locator('.k-screenshot-wrap-name').allInnerTexts(),
    setOnline: (online) => opened.page.evaluate((v) => (window as unknown as { __setOnline(v: boolean): void }).__setOnline(v), online),
  };
}

// Resolves once every preview on the page has loaded (or failed).
export async function previewsSettled(page: Page): Promise<void> {
  await page.waitForFunction(() => Array.from(document.images).every((img) => img.complete));
}

export const FRAME_LABEL = 'mobile_wrap_window_1700000000000';

export async function openFrameWindow(browser: Browser, origin: string, colorScheme: 'light' | 'dark' = 'light') {
  const opened = await openPage(
    browser,
    `${origin}/mobileWrap`,
    { label: FRAME_LABEL, fileScheme: 'http' },
    { width: 390, height: 788 },
    colorScheme,
    async (page: Page) => {
      await page.route('http://localhost/**', (route) =>
        route.fulfill({ status: 200, contentType: 'image/svg+xml', body: deviceSvg('phone') }),
      );
    },
  );
  await waitForPageLoaded(opened);
  // The view registers for its frame once its code has loaded.
  await opened.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
      (c) => c.cmd === 'plugin:event|listen' && (c.payload as { event?: string })?.event === 'mobile_wrap_path',
    ),
  );
  return opened;
}
