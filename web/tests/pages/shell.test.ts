import { createDecipheriv } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, openPage, settle, waitForPageLoaded, type Browser, type Call, type MockOptions } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import { loopback } from '../unit/support/loopback';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let collector: Awaited<ReturnType<typeof loopback>>;

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
  // Answers like a collector that allows any page: the report is a simple cross-origin POST.
  collector = await loopback(() => ({ headers: { 'Access-Control-Allow-Origin': '*' } }));
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  await collector?.close();
});

async function open(path: string, mock: Partial<MockOptions> = {}, colorScheme: 'light' | 'dark' = 'light') {
  const opened = await openPage(browser, `${server.origin}${path}`, { label: 'probe', ...mock }, undefined, colorScheme);
  await waitForPageLoaded(opened);
  return opened;
}

const nonPlugin = (calls: Call[]) => calls.filter((c) => !c.cmd.startsWith('plugin:'));

describe('routes', () => {
  // Location path, and the view it must show.
  const routes: Array<[string, string]> = [
    ['/shortcut', 'shortcut'],
    ['/about', 'about'],
    ['/ABOUT', 'about'],
    ['/about/', 'about'],
    ['/feedback', 'feedback'],
    ['/toast', 'toast'],
    ['/save', 'save'],
    ['/moreSetting', 'moreSetting'],
    ['/moresetting', 'moreSetting'],
    ['/recorderBar', 'recorderBar'],
    ['/scrollRenderBar', 'scrollRenderBar'],
    ['/chooseWrap', 'chooseWrap'],
    ['/mobileWrap', 'MobileWrap'],
    ['/MobileWrap', 'MobileWrap'],
    ['/pin', 'pin'],
    ['/update', 'update'],
    ['/modal', 'modal'],
    ['/joinCommunity', 'joinCommunity'],
    ['/localModel', 'localModel'],
    ['/localModelInstall', 'localModelInstall'],
    ['/localModelDamage', 'localModelDamage'],
    ['/localModelServeStart', 'localModelServeStart'],
    ['/deviceNoSupport', 'deviceNoSupport'],
    ['/localModelFirstTip/', 'localModelFirstTip'],
  ];

  it.each(routes)('%s shows the %s view', async (path, view) => {
    const opened = await open(path);
    const shown = opened.page.locator('[data-view]');
    await expect(shown.getAttribute('data-view')).resolves.toBe(view);
    expect(await shown.count()).toBe(1);
    expect(await opened.page.locator('main').count()).toBe(0);
    expect(opened.errors).toEqual([]);
    await opened.page.close();
  });

  it('hands the chooser its install mode only on /localModelInstall', async () => {
    for (const [path, mode] of [['/localModelInstall', 'install'], ['/localModel', '']]) {
      const opened = await open(path);
      await expect(opened.page.locator('[data-modal-type]').getAttribute('data-modal-type')).resolves.toBe(mode);
      await opened.page.close();
    }
  });

  it.each(['/no-such-route', '/about/extra', '/settings'])('%s renders an empty transparent page', async (path) => {
    const opened = await open(path);
    const page = opened.page;
    const painted = await page.evaluate(() => ({
      text: document.getElementById('root')?.innerText ?? null,
      views: document.querySelectorAll('[data-view], main').length,
      opaque: Array.from(document.querySelectorAll('*'))
        .filter((e) => {
          const s = getComputedStyle(e);
          return s.backgroundColor !== 'rgba(0, 0, 0, 0)' || s.backgroundImage !== 'none' || s.borderTopWidth !== '0px';
        })
        .map((e) => e.tagName + (e.className ? `.${e.className}` : '')),
    }));
    expect(painted).toEqual({ text: '', views: 0, opaque: [] });
    await page.close();
  });
});

describe('theme', () => {
  const colours = (opened: Awaited<ReturnType<typeof open>>) =>
    opened.page.evaluate(() => ({
      kit: getComputedStyle(document.querySelector('.k-screenshot-app')!).color,
      body: getComputedStyle(document.body).color,
    }));
  const light = { body: 'rgba(0, 0, 0, 0.86)' };

  it('follows the system colour scheme, live', async () => {
    const opened = await open('/about', {}, 'dark');
    const dark = await colours(opened);
    expect(dark.body).toBe('rgba(255, 255, 255, 0.9)');
    expect(dark.kit).toMatch(/^rgba\(255, 255, 255, 0\.\d+\)$/);
    await opened.page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(async () => (await colours(opened)).kit).toMatch(/^rgba\(0, 0, 0, 0\.\d+\)$/);
    expect((await colours(opened)).body).toBe(light.body);
    await opened.page.close();
  });

  it('keeps the update window light for the kit while the style sheet goes dark', async () => {
    const opened = await open('/update', {}, 'dark');
    const c = await colours(opened);
    expect(c.kit).toMatch(/^rgba\(0, 0, 0, 0\.\d+\)$/);
    expect(c.body).toBe('rgba(255, 255, 255, 0.9)');
    await opened.page.close();
  });

  it('the path compare of the light rule is exact: /UPDATE follows the system', async () => {
    const opened = await open('/UPDATE', {}, 'dark');
    expect(await opened.page.locator('[data-view]').getAttribute('data-view')).toBe('update');
    expect((await colours(opened)).kit).toMatch(/^rgba\(255, 255, 255, 0\.\d+\)$/);
    await opened.page.close();
  });
});

describe('console errors reach the native log', () => {
  it('sends the first argument only, at error level; warnings stay in the page', async () => {
    const opened = await open('/about');
    const before = (await opened.calls()).length;
    await opened.page.evaluate(() => {
      console.error('x', { secret: 1 });
      console.error({ notText: true });
      console.warn('stays here');
    });
    const logged = async () => (await opened.calls()).slice(before).filter((c) => c.cmd === 'plugin:log|log');
    await expect.poll(async () => (await logged()).length).toBeGreaterThan(0);
    await settle(opened.page);
    const logs = await logged();
    expect(logs).toHaveLength(1);
    expect(logs[0].payload).toMatchObject({ level: 1, message: 'x' });
    expect((logs[0].payload as { location?: string }).location).toMatch(/:\d+:\d+$/);
    expect(JSON.stringify(logs[0])).not.toContain('secret');
    await opened.page.close();
  });
});

const KEY = 'mvxa5273';
function decrypt(base64: string): string {
  const d = createDecipheriv('des-ede3-cbc', Buffer.from(KEY.repeat(3)), Buffer.from(KEY));
  return Buffer.concat([d.update(Buffer.from(base64, 'base64')), d.final()]).toString('utf8');
}

describe('usage report of every page load', () => {
  it('a toast window sends its own "preview" report to the collector', async () => {
    collector.seen.length = 0;
    const opened = await open('/toast', {
      label: 'toast_window_1700000000000',
      settings: { collectorBaseUrl: `${collector.origin}/` },
      replies: { 'plugin:store|get': ['0123456789abcdef0123456789abcdef', true] },
    });
    await expect.poll(() => collector.seen.length).toBe(1);
    const [req] = collector.seen;
    expect(req.url).toBe('/util-servlet/clientservice');
    expect(req.headers['content-type']).toBe('application/x-www-form-urlencoded');
    const [topic, message] = req.body.toString().split('&');
    expect(topic).toBe('topic=ai');
    const members = JSON.parse(decodeURIComponent(message.slice('message='.length))) as Record<string, string>;
    const record = Object.fromEntries(
      Object.entries(members).map(([k, v]) => [k, k === 'content' ? JSON.parse(decodeURIComponent(v)) : decrypt(v)]),
    );
    expect(record).toMatchObject({
      title: 'NorvaneAI_Kelvo截图_Orlex版',
      channel: 'orlex',
      deviceid: '0123456789abcdef0123456789abcdef',
      user_agent: 'linux/6.1.0-test/x86_64',
      browser_language: 'zh-CN',
      event_name: 'preview',
      content: { model: 'ai', appVersion: '1.3.0', channel: 'orlex' },
    });
    expect(Object.keys(record)).toEqual([
      'title', 'platform_code', 'channel', 'insert_time', 'userid', 'deviceid', 'host', 'user_agent',
      'browser_language', 'env', 'event_name', 'content',
    ]);
    expect(opened.errors).toEqual([]);
    await opened.page.close();
  });
});

// A file system of the local application data folder in the page: paths relative to it.
const FAKE_FS = `(cmd, payload, mock) => {
  if (!cmd.startsWith('plugin:fs|')) return undefined;
  const tree = mock.tree;
  const p = payload.path;
  const children = (dir) => Object.keys(tree).filter((q) => q.startsWith(dir + '/') && !q.slice(dir.length + 1).includes('/'));
  switch (cmd) {
    case 'plugin:fs|exists': return { ok: true, value: p in tree };
    case 'plugin:fs|mkdir': tree[p] = 'dir'; return { ok: true, value: null };
    case 'plugin:fs|read_dir': return { ok: true, value: children(p).map((q) => ({ name: q.slice(p.length + 1),
      isDirectory: tree[q] === 'dir', isFile: tree[q] === 'file', isSymlink: false })) };
    case 'plugin:fs|remove':
      for (const q of Object.keys(tree)) if (q === p || (payload.options.recursive && q.startsWith(p + '/'))) delete tree[q];
      return { ok: true, value: null };
  }
  return { ok: false, value: 'unexpected ' + cmd };
}`;

function withTree(tree: Record<string, string>): string {
  return `(() => { let made = false; const h = ${FAKE_FS}; return (cmd, payload, mock) => {
    if (!made) { mock.tree = ${JSON.stringify(tree)}; made = true; } return h(cmd, payload, mock); }; })()`;
}

describe('start-up of the main page', () => {
  it('at "/" makes the missing folders, refreshes, and clears the recording work folders the last run left', async () => {
    const opened = await open('/index.html', {
      label: 'main',
      handler: withTree({
        Screenshots: 'dir',
        ScreenRecordings: 'dir',
        'ScreenRecordings/1700000000000': 'dir',
        'ScreenRecordings/1700000000000/segment_000.mp4': 'file',
        'ScreenRecordings/1700000000001.mp4': 'file',
        Previews: 'dir',
        'Previews/1700000000002.png': 'file',
      }),
    });
    const page = opened.page;
    await page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'reflash_screenshots'),
    );
    await settle(page);
    const calls = await opened.calls();
    expect(calls.filter((c) => c.cmd === 'plugin:fs|mkdir').map((c) => (c.payload as { path: string }).path)).toEqual([
      'Thumbnails',
      'Pins',
      'Assets',
    ]);
    // The home page's own start (gallery folder, update check on focus) is not the shell's.
    const homeOwn = ['handle_custom_dir', 'check_update'];
    expect(nonPlugin(calls).map((c) => c.cmd).filter((cmd) => !homeOwn.includes(cmd))).toEqual(['reflash_screenshots']);
    const tree = await page.evaluate(() => Object.keys((window as unknown as { __kelvoMock: { tree: object } }).__kelvoMock.tree).sort());
    // Previews and Pins are the native side's to empty, before any window opens.
    expect(tree).toEqual(['Assets', 'Pins', 'Previews', 'Previews/1700000000002.png', 'ScreenRecordings', 'ScreenRecordings/1700000000001.mp4', 'Screenshots', 'Thumbnails']);
    expect(opened.errors).toEqual([]);
    await page.close();
  });

  it('on another route touches no folder, and resets the webview position after a second', async () => {
    const opened = await open('/about', { label: 'about_window', handler: withTree({}) });
    await opened.page.waitForFunction(
      () => (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'plugin:webview|set_webview_position'),
      undefined,
      { timeout: 3000 },
    );
    const calls = await opened.calls();
    expect(calls.filter((c) => c.cmd.startsWith('plugin:fs|'))).toEqual([]);
    expect(calls.find((c) => c.cmd === 'plugin:webview|set_webview_position')!.payload).toEqual({
      label: 'about_window',
      value: { type: 'Logical', x: 0, y: 0 },
    });
    await opened.page.close();
  });

  // The text-scale fit applies where the OS plug-in reports Windows.
  it.each([
    ['/toast', true],
    ['/about', true],
    ['/pin', false],
    ['/recorderBar', false],
    ['/scrollRenderBar', false],
  ])('with a text scale, %s fits the window: %s', async (path, fits) => {
    const opened = await open(path, {
      replies: { 'plugin:os|platform': 'windows', 'plugin:window|inner_size': { width: 300, height: 60 }, 'plugin:window|scale_factor': 1 },
    });
    const sized = async () =>
      (await opened.calls()).filter((c) => c.cmd === 'plugin:window|set_size' || c.cmd === 'plugin:window|set_focus').map((c) => c.cmd);
    if (fits) await expect.poll(sized).toEqual(['plugin:window|set_size', 'plugin:window|set_focus']);
    await settle(opened.page);
    expect(await sized()).toEqual(fits ? ['plugin:window|set_size', 'plugin:window|set_focus'] : []);
    await opened.page.close();
  });

  it('logs the text scale at "/" where it applies', async () => {
    const opened = await open('/', {
      label: 'main',
      handler: withTree({}),
      replies: { 'plugin:os|platform': 'windows', 'plugin:window|scale_factor': 1 },
    });
    const info = async () =>
      (await opened.calls()).filter((c) => c.cmd === 'plugin:log|log' && (c.payload as { level: number }).level === 3).map((c) => (c.payload as { message: string }).message);
    await expect.poll(info).toEqual(['[main] 字体缩放率: 1']);
    await settle(opened.page);
    expect(await info()).toEqual(['[main] 字体缩放率: 1']);
    await opened.page.close();
  });
});
