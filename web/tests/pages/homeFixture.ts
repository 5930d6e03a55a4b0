import type { Page } from 'playwright-core';

import { openPage, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';

// The main window's home page over a fake native side with state: a file system rooted at the
// local application data folder "/data" (absolute paths; baseDir 2 is relative to it), a
// settings store, and the gallery commands that touch files. Local files load from
// http://localhost/ (fileScheme "http"), answered with drawn pictures.

export const DATA = '/data';

export interface HomeMock {
  // Absolute path -> "dir" or "file".
  tree: Record<string, 'dir' | 'file'>;
  // The settings store.
  store?: Record<string, unknown>;
  // Absolute paths whose removal fails, through the file-system plug-in and safe_remove_file.
  failRemove?: string[];
  // Rejections by command, over the fake.
  errors?: Record<string, unknown>;
  replies?: Record<string, unknown>;
  platform?: string;
}

const HANDLER = `(cmd, payload, mock) => {
  const st = mock.state;
  const abs = (p, o) => (o && o.baseDir === 2 ? '${DATA}/' + p : p);
  const children = (dir) => Object.keys(st.tree).filter((q) => q.startsWith(dir + '/') && !q.slice(dir.length + 1).includes('/'));
  const ok = (value) => ({ ok: true, value });
  const fail = (value) => ({ ok: false, value });
  st.log.push({ cmd, payload, t: performance.now() });
  if (Object.prototype.hasOwnProperty.call(st.errors, cmd)) return fail(st.errors[cmd]);
  switch (cmd) {
    case 'plugin:path|resolve_directory': return payload.directory === 2 ? ok('${DATA}') : fail('no such folder');
    case 'plugin:fs|exists': return ok(abs(payload.path, payload.options) in st.tree);
    case 'plugin:fs|mkdir': st.tree[abs(payload.path, payload.options)] = 'dir'; return ok(null);
    case 'plugin:fs|read_dir': {
      const p = abs(payload.path, payload.options);
      if (st.tree[p] !== 'dir') return fail('读取目录失败: ' + p);
      return ok(children(p).map((q) => ({ name: q.slice(p.length + 1), isDirectory: st.tree[q] === 'dir',
        isFile: st.tree[q] === 'file', isSymlink: false })));
    }
    case 'plugin:fs|remove': {
      const p = abs(payload.path, payload.options);
      if (st.failRemove.includes(p)) return fail('Permission denied: ' + p);
      if (!(p in st.tree)) return fail('No such file: ' + p);
      delete st.tree[p];
      return ok(null);
    }
    case 'plugin:fs|read_file': return ok('iVBORw0KGgo=');
    case 'plugin:store|load': return ok(1);
    case 'plugin:store|get': return ok(payload.key in st.store ? [st.store[payload.key], true] : [null, false]);
    case 'plugin:store|set': st.store[payload.key] = payload.value; return ok(null);
    case 'safe_remove_file': {
      const p = payload.filePath;
      if (st.failRemove.includes(p)) return fail('删除文件失败: Permission denied');
      const had = p in st.tree;
      delete st.tree[p];
      return ok(had);
    }
    case 'open_file_with_system': return ok({ status: true, message: '打开成功' });
  }
  return undefined;
}`;

function handlerFor(mock: HomeMock): string {
  const state = {
    tree: mock.tree,
    store: mock.store ?? {},
    failRemove: mock.failRemove ?? [],
    errors: mock.errors ?? {},
    log: [],
  };
  return `(() => { let made = false; const h = ${HANDLER}; return (cmd, payload, mock) => {
    if (!made) { mock.state = ${JSON.stringify(state)}; made = true; } return h(cmd, payload, mock); }; })()`;
}

// A gallery tree: the app-data folders, the given thumbnails and, for each, its capture where
// `captures` says (the app-data folders by default).
export function galleryTree(thumbnails: string[], captures: 'app' | string | 'none' = 'app'): Record<string, 'dir' | 'file'> {
  const tree: Record<string, 'dir' | 'file'> = {};
  for (const f of ['Screenshots', 'Thumbnails', 'Previews', 'ScreenRecordings', 'Pins', 'Assets']) tree[`${DATA}/${f}`] = 'dir';
  if (captures !== 'app' && captures !== 'none') tree[captures] = 'dir';
  for (const name of thumbnails) {
    tree[`${DATA}/Thumbnails/${name}`] = 'file';
    if (captures === 'none') continue;
    const stamp = name.slice(0, 13);
    const [folder, file] = name.includes('_gif')
      ? ['ScreenRecordings', `${stamp}.gif`]
      : /_\d+s/.test(name)
        ? ['ScreenRecordings', `${stamp}.mp4`]
        : ['Screenshots', name];
    tree[captures === 'app' ? `${DATA}/${folder}/${file}` : `${captures}/${file}`] = 'file';
  }
  return tree;
}

// Pictures for the tiles: small desktop scenes, varied by file name.
function picture(path: string): string {
  let h = 0;
  for (const c of path) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  const palettes = [
    ['#1e293b', '#38bdf8', '#f8fafc'],
    ['#fef3c7', '#f97316', '#1f2937'],
    ['#ecfdf5', '#10b981', '#064e3b'],
    ['#eef2ff', '#6366f1', '#1e1b4b'],
    ['#fdf2f8', '#ec4899', '#500724'],
    ['#f1f5f9', '#0ea5e9', '#0f172a'],
  ];
  const [bg, accent, ink] = palettes[h % palettes.length];
  const kind = (h >> 3) % 3;
  const bars = Array.from({ length: 6 }, (_, i) => {
    const v = 20 + ((h >> (i + 2)) % 50);
    return `<rect x="${20 + i * 30}" y="${150 - v}" width="18" height="${v}" rx="3" fill="${accent}" opacity="${0.5 + i * 0.08}"/>`;
  }).join('');
  const lines = Array.from({ length: 7 }, (_, i) => {
    const w = 60 + ((h >> i) % 110);
    return `<rect x="${i % 2 ? 34 : 20}" y="${44 + i * 17}" width="${w}" height="7" rx="3.5" fill="${i % 3 ? ink : accent}" opacity="${i % 3 ? 0.25 : 0.8}"/>`;
  }).join('');
  const photo = `<circle cx="170" cy="62" r="22" fill="${accent}" opacity="0.85"/><path d="M0 176 L70 96 L120 140 L160 110 L228 176Z" fill="${ink}" opacity="0.55"/>`;
  const body = kind === 0 ? bars : kind === 1 ? lines : photo;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="228" height="176" viewBox="0 0 228 176">
<rect width="228" height="176" fill="${bg}"/>
<rect x="0" y="0" width="228" height="22" fill="${ink}" opacity="0.08"/>
<circle cx="12" cy="11" r="4" fill="#ff5f57"/><circle cx="24" cy="11" r="4" fill="#febc2e"/><circle cx="36" cy="11" r="4" fill="#28c840"/>
${body}</svg>`;
}

export interface FakeState {
  tree: Record<string, string>;
  store: Record<string, unknown>;
  log: Array<{ cmd: string; payload: Record<string, unknown>; t: number }>;
}

export interface OpenedHome extends OpenedPage {
  // Commands of the program (not framework operations), in order.
  commands(): Promise<Call[]>;
  // The fake's state as the page left it; `log` holds every call with its time (ms).
  state(): Promise<FakeState>;
  // Delivers an event once the page has registered for it.
  send(event: string, payload: unknown): Promise<void>;
}

export interface OpenHomeOptions {
  colorScheme?: 'light' | 'dark';
  // Freezes the page's clock at this epoch millisecond before it loads.
  clockAt?: number;
}

// Date.now() and new Date() at a fixed moment for this page alone (the browser's own clock
// control applies to the whole context, which the other tests share); timers run as usual.
function fixedClock(at: number): string {
  return `(() => {
    const RealDate = Date;
    function FixedDate(...args) {
      if (!new.target) return new RealDate(${at}).toString();
      return args.length ? new RealDate(...args) : new RealDate(${at});
    }
    FixedDate.prototype = RealDate.prototype;
    FixedDate.now = () => ${at};
    FixedDate.parse = RealDate.parse;
    FixedDate.UTC = RealDate.UTC;
    globalThis.Date = FixedDate;
  })();`;
}

export async function openHome(browser: Browser, origin: string, mock: HomeMock, options: OpenHomeOptions = {}): Promise<OpenedHome> {
  const opened = await openPage(
    browser,
    `${origin}/index.html`,
    {
      label: 'main',
      fileScheme: 'http',
      handler: handlerFor(mock),
      replies: { ...(mock.platform ? { 'plugin:os|platform': mock.platform } : {}), ...(mock.replies ?? {}) },
    },
    undefined,
    options.colorScheme ?? 'light',
    async (page) => {
      await page.route('http://localhost/**', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'image/svg+xml',
          body: picture(decodeURIComponent(new URL(route.request().url()).pathname)),
        }),
      );
      if (options.clockAt !== undefined) await page.addInitScript(fixedClock(options.clockAt));
    },
  );
  await waitForPageLoaded(opened);
  return {
    ...opened,
    commands: async () => (await opened.calls()).filter((c) => !c.cmd.startsWith('plugin:')),
    send: async (event, payload) => {
      await opened.page.waitForFunction(
        (name) =>
          (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
            (c) => c.cmd === 'plugin:event|listen' && (c.payload as { event?: string }).event === name,
          ),
        event,
      );
      await opened.deliver(event, payload);
    },
    state: () => opened.page.evaluate(() => (window as unknown as { __kelvoMock: { state: FakeState } }).__kelvoMock.state),
  };
}

// The labels of the day groups as drawn, with their tiles' file names.
export async function drawnGroups(page: Page): Promise<Array<{ label: string; files: string[] }>> {
  return page.$$eval('[data-testid="day-group"]', (groups) =>
    groups.map((g) => ({
      label: g.getAttribute('data-label') ?? '',
      files: Array.from(g.querySelectorAll('[data-testid="tile"]')).map((t) => t.getAttribute('data-file') ?? ''),
    })),
  );
}

// The transient notices at the top of the window, as texts.
export async function notices(page: Page): Promise<string[]> {
  return page.$$eval('.k-screenshot-message-notice', (els) => els.map((e) => (e as HTMLElement).innerText.trim()));
}
