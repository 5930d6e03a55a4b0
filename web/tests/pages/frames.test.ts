import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';

import {
  DATA_DIR,
  FRAME_LABEL,
  openChooser,
  openFrameWindow,
  previewsSettled,
  startStaticServer,
  STATIC_PATH,
  type ChooserMock,
} from './framesFixture';
import { holdClock, launchBrowser, launchTimedBrowser, settle, type Browser, type Call } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import { loopback } from '../unit/support/loopback';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let statics: Awaited<ReturnType<typeof startStaticServer>>;
let collector: Awaited<ReturnType<typeof loopback>>;
const SHOTS = process.env.KELVO_FRAME_SHOTS ?? '/tmp';

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
  statics = await startStaticServer();
  collector = await loopback(() => ({ headers: { 'Access-Control-Allow-Origin': '*' } }));
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  await statics?.close();
  await collector?.close();
});

const CHOOSER_ORDER = [
  'MacBook Pro 13"',
  'MacBook Pro 14"',
  'MacBook Pro 15"',
  'MacBook Pro 16"',
  'iMac 24"',
  'iMac 27"',
  'XDR',
  'iPhone 13 ProMax',
  'iPhone 16 ProMax',
  'ipad Pro 11',
  'ipad Pro 13',
  'Dell XPS',
  'Dell',
  'Lenovo',
  '华为MateBook',
];

// As the listing of `Wrappers` returns them: two pictures of other extensions or letter case
// are not frames, a name with several dots is shown up to the first.
const LISTED = ['MacBookPro13.png', 'notes.txt', 'iPhone13ProMax.png', 'Photo.JPG', 'my.mobile.jpeg', 'ipadPro11.png', 'Custom-Mobile.jpg'];

const open = (mock: ChooserMock = {}, on: Browser = browser) =>
  openChooser(on, server.origin, { staticBaseUrl: `${statics.origin}${STATIC_PATH}`, ...mock });

const invoked = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd);

describe('frame chooser', () => {
  it('online lists the 15 models in chooser order with previews from the static server', async () => {
    statics.seen.length = 0;
    const c = await open();
    await expect.poll(() => c.names()).toEqual(CHOOSER_ORDER);
    await previewsSettled(c.page);
    const previews = await c.page.locator('.k-screenshot-wrap-preview').evaluateAll((imgs) =>
      (imgs as HTMLImageElement[]).map((i) => ({ src: i.src, loaded: i.naturalWidth > 0 })),
    );
    expect(previews.map((p) => p.src)).toEqual(
      ['MacBookPro13', 'MacBookPro14', 'MacBookPro15', 'MacBookPro16', 'iMac24', 'iMac27', 'XDR', 'iPhone13ProMax',
        'iPhone16ProMax', 'ipadPro11', 'ipadPro13', 'DellXPS', 'Dell', 'Lenovo', 'HWMateBook'].map(
        (n) => `${statics.origin}${STATIC_PATH}/wrappers/${n}_preview.png`,
      ),
    );
    expect(previews.every((p) => p.loaded)).toBe(true);
    expect(await c.page.locator('header').innerText()).toBe('点击选择模型');
    expect(invoked(await c.calls(), 'plugin:fs|read_dir')).toEqual([]);
    expect(c.errors).toEqual([]);
    await c.page.close();
  });

  it('offline reports it and lists the frame files of Wrappers by their names', async () => {
    const c = await open({ online: false, files: LISTED });
    await expect.poll(() => c.names()).toEqual(['MacBookPro13', 'iPhone13ProMax', 'my', 'ipadPro11', 'Custom-Mobile']);
    expect(c.errors).toEqual(['网络连接失败，访问本地资源']);
    const listing = invoked(await c.calls(), 'plugin:fs|read_dir');
    expect(listing.map((l) => (l.payload as { path: string }).path)).toEqual([`${DATA_DIR}/Wrappers`]);
    const srcs = await c.page.locator('.k-screenshot-wrap-preview').evaluateAll((imgs) => (imgs as HTMLImageElement[]).map((i) => i.src));
    expect(srcs[1]).toBe(`http://localhost/${encodeURIComponent(`${DATA_DIR}/Wrappers/iPhone13ProMax.png`)}`);
    await c.page.close();
  });

  it('a static server out of reach counts as offline: the files of Wrappers and the line saying so', async () => {
    // Online as the browser sees it, but nothing answers on the port.
    const closed = await loopback(() => ({}));
    const address = closed.origin;
    await closed.close();
    const c = await openChooser(browser, server.origin, { staticBaseUrl: `${address}${STATIC_PATH}`, files: ['Dell.png'] });
    await expect.poll(() => c.names()).toEqual(['Dell']);
    expect(await c.page.getByRole('status').innerText()).toBe('网络连接失败，访问本地资源');
    await previewsSettled(c.page);
    const previews = await c.page.locator('.k-screenshot-wrap-preview').evaluateAll((imgs) =>
      (imgs as HTMLImageElement[]).map((i) => i.naturalWidth > 0),
    );
    expect(previews).toEqual([true]);
    // Besides the browser's own lines on the refused connections.
    expect(c.errors.filter((e) => !e.startsWith('Failed to load resource'))).toEqual(['网络连接失败，访问本地资源']);
    await c.page.screenshot({ path: `${SHOTS}/frames-chooser-unreachable.png` });
    await c.page.close();
  });

  it('follows the network: online shows the built-in list, offline the files again', async () => {
    const c = await open({ online: false, files: ['Lenovo.png'] });
    await expect.poll(() => c.names()).toEqual(['Lenovo']);
    await c.setOnline(true);
    await expect.poll(() => c.names()).toEqual(CHOOSER_ORDER);
    await c.setOnline(false);
    await expect.poll(() => c.names()).toEqual(['Lenovo']);
    expect(c.errors).toEqual(['网络连接失败，访问本地资源', '网络连接失败，访问本地资源']);
    expect(invoked(await c.calls(), 'plugin:fs|read_dir')).toHaveLength(2);
    await c.page.close();
  });

  it('an unreadable Wrappers folder gives an empty list and its error', async () => {
    const c = await open({ online: false, files: 'No such file or directory' });
    await expect.poll(() => c.errors.length).toBe(2);
    expect(c.errors[0]).toBe('网络连接失败，访问本地资源');
    expect(c.errors[1]).toMatch(/^读取Wrappers目录失败:/);
    expect(await c.names()).toEqual([]);
    await c.page.close();
  });

  it('a computer model hides the chooser, reports, waits 200 ms, sends the scaled cursor and closes', async () => {
    collector.seen.length = 0;
    const c = await open({ cursor: { x: 3000, y: 301 }, primaryScale: 1.5, collectorBaseUrl: `${collector.origin}/` });
    await c.page.locator('.k-screenshot-wrap-tile').first().click();
    await expect.poll(async () => invoked(await c.calls(), 'plugin:window|close').length).toBe(1);
    const calls = await c.commands();
    const order = calls.map((x) => x.cmd).filter((cmd) => ['plugin:window|hide', 'choose_wrap_event', 'plugin:window|close'].includes(cmd));
    expect(order).toEqual(['plugin:window|hide', 'choose_wrap_event', 'plugin:window|close']);
    expect(invoked(calls, 'choose_wrap_event')[0].payload).toEqual({ wrapName: 'MacBookPro13.png', isMobile: false, cursorX: 2000, cursorY: 200 });
    // The reports (the page load's and the choice's); content travels as URI-encoded JSON.
    const contents = () =>
      collector.seen.map((s) => {
        const message = JSON.parse(new URLSearchParams(s.body.toString()).get('message') ?? '{}') as { content: string };
        return JSON.parse(decodeURIComponent(message.content)) as { from?: string; page_args?: string };
      });
    await expect.poll(() => contents().filter((x) => x.from === 'WITH_WRAP').length).toBe(1);
    expect(contents().find((x) => x.from === 'WITH_WRAP')?.page_args).toBe('{"wrapName":"MacBookPro13.png"}');
    await c.page.close();
  });

  it('waits 200 ms for a computer model and not at all for a phone', async () => {
    // On a clock the test moves: the times below are the page's.
    const timed = await launchTimedBrowser();
    onTestFinished(() => timed.close());
    const c = await open({}, timed);
    await c.page.evaluate(() => {
      const w = window as unknown as { __times: Record<string, number[]>; webkit: { messageHandlers: { kelvo: { postMessage(t: string): void } } } };
      w.__times = {};
      const handler = w.webkit.messageHandlers.kelvo;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (text: string) => {
        const m = JSON.parse(text) as { cmd: string; payload?: { isMobile?: boolean } };
        if (m.cmd === 'plugin:window|hide' || m.cmd === 'choose_wrap_event') (w.__times[m.cmd] ??= []).push(performance.now());
        post(text);
      };
    });
    const computerButton = c.page.locator('[data-wrap-name="MacBookPro16.png"] button');
    const phoneButton = c.page.locator('[data-wrap-name="iPhone16ProMax.png"] button');
    await computerButton.waitFor();
    await phoneButton.waitFor();
    await holdClock(c.page);
    await computerButton.click();
    await c.page.clock.runFor(1000);
    expect(invoked(await c.calls(), 'choose_wrap_event')).toHaveLength(1);
    await phoneButton.click();
    await c.page.clock.runFor(1000);
    expect(invoked(await c.calls(), 'choose_wrap_event')).toHaveLength(2);
    const t = await c.page.evaluate(() => (window as unknown as { __times: Record<string, number[]> }).__times);
    const phone = invoked(await c.calls(), 'choose_wrap_event')[1];
    expect(phone.payload).toMatchObject({ wrapName: 'iPhone16ProMax.png', isMobile: true });
    const [hideComputer, hidePhone] = t['plugin:window|hide'];
    const [computer, phoneAt] = t['choose_wrap_event'];
    // The page's own answers each take a turn of the clock, a millisecond.
    expect(computer - hideComputer).toBeGreaterThanOrEqual(200);
    expect(computer - hideComputer).toBeLessThan(210);
    expect(phoneAt - hidePhone).toBeLessThan(10);
    await c.page.close();
  });

  it('a refused choice keeps the chooser hidden and open and shows the error', async () => {
    const c = await open({ chooseError: '模型图片下载失败' });
    await c.page.locator('.k-screenshot-wrap-tile').nth(2).click();
    await expect.poll(() => c.errors.some((e) => e.includes('模型图片下载失败'))).toBe(true);
    await expect(c.page.locator('.k-screenshot-message').innerText()).resolves.toContain('模型图片下载失败');
    const calls = await c.calls();
    expect(invoked(calls, 'plugin:window|hide')).toHaveLength(1);
    expect(invoked(calls, 'plugin:window|close')).toHaveLength(0);
    await c.page.close();
  });

  it('the close button closes the window', async () => {
    const c = await open();
    await c.page.getByRole('button', { name: '关闭' }).click();
    await expect.poll(async () => invoked(await c.calls(), 'plugin:window|close').length).toBe(1);
    await c.page.close();
  });

  it.each([
    ['online', 'light'],
    ['online', 'dark'],
    ['offline', 'light'],
    ['offline', 'dark'],
  ] as const)('looks finished %s in the %s theme', async (network, scheme) => {
    const c = await open({ online: network === 'online', files: LISTED, colorScheme: scheme });
    await expect.poll(async () => (await c.names()).length).toBe(network === 'online' ? 15 : 5);
    await previewsSettled(c.page);
    // Nothing spills out of the window; the box scrolls its grid.
    const fit = await c.page.evaluate(() => {
      const box = document.querySelector('.k-screenshot-wrap-box') as HTMLElement;
      const r = box.getBoundingClientRect();
      return { right: r.right, bottom: r.bottom, doc: document.documentElement.scrollWidth, w: window.innerWidth, h: window.innerHeight };
    });
    expect(fit.right).toBeLessThanOrEqual(fit.w);
    expect(fit.bottom).toBeLessThanOrEqual(fit.h);
    expect(fit.doc).toBeLessThanOrEqual(fit.w);
    await c.page.screenshot({ path: `${SHOTS}/frames-chooser-${network}-${scheme}.png`, omitBackground: true });
    await c.page.close();
  });
});

describe('phone-frame window', () => {
  const frameCalls = async (page: Awaited<ReturnType<typeof openFrameWindow>>) => page.calls();

  it('listens for its frame before it reports itself loaded with an object', async () => {
    const f = await openFrameWindow(browser, server.origin);
    await expect
      .poll(async () => (await frameCalls(f)).some((c) => c.cmd === 'plugin:event|emit' && (c.payload as { payload?: unknown }).payload !== null))
      .toBe(true);
    const calls = await frameCalls(f);
    const listen = calls.findIndex((c) => c.cmd === 'plugin:event|listen' && (c.payload as { event: string }).event === 'mobile_wrap_path');
    const own = calls.findIndex(
      (c) => c.cmd === 'plugin:event|emit' && (c.payload as { event: string; payload: unknown }).event === 'page_loaded' &&
        typeof (c.payload as { payload: unknown }).payload === 'object' && (c.payload as { payload: unknown }).payload !== null,
    );
    expect(listen).toBeGreaterThanOrEqual(0);
    expect(own).toBeGreaterThan(listen);
    expect((calls[own].payload as { payload: unknown }).payload).toEqual({});
    // Nothing is drawn before the frame arrives.
    expect(await f.page.locator('img').count()).toBe(0);
    expect(await f.page.getByRole('button').count()).toBe(0);
    await f.page.close();
  });

  it('shows the frame stretched over the window with the capture button, which captures once', async () => {
    const f = await openFrameWindow(browser, server.origin);
    const path = '/home/kelvo/.local/share/com.kelvoscreenshot.app/Wrappers/iPhone13ProMax.png';
    await f.deliver('mobile_wrap_path', { wrapName: 'iPhone13ProMax.png', wrapPath: path });
    const img = f.page.locator('img.k-screenshot-mobile-wrap-frame');
    await expect.poll(() => img.count()).toBe(1);
    expect(await img.getAttribute('src')).toBe(`http://localhost/${encodeURIComponent(path)}`);
    const box = await img.boundingBox();
    expect(box).toEqual({ x: 0, y: 0, width: 390, height: 788 });
    const button = f.page.getByRole('button');
    expect(await button.innerText()).toBe('截图');
    expect(await button.getAttribute('tabindex')).toBe('-1');
    const b = await button.boundingBox();
    expect(Math.abs(b!.x + b!.width / 2 - 195)).toBeLessThan(1);
    expect(Math.abs(b!.y + b!.height / 2 - 394)).toBeLessThan(1);
    const calls = await frameCalls(f);
    expect(calls.some((c) => c.cmd === 'plugin:window|show')).toBe(true);
    expect(calls.find((c) => c.cmd === 'plugin:log|log')?.payload).toMatchObject({ level: 3, message: 'mobile_wrap_path received' });
    await f.page.evaluate(() => document.fonts.ready);
    await f.page.screenshot({ path: `${SHOTS}/frames-phone-page.png`, omitBackground: true });

    await button.click();
    expect(await f.page.getByRole('button').count()).toBe(0);
    await expect.poll(async () => (await frameCalls(f)).filter((c) => c.cmd === 'mobile_wrap_screenshot_event').length).toBe(1);
    const capture = (await frameCalls(f)).find((c) => c.cmd === 'mobile_wrap_screenshot_event');
    expect(capture?.payload).toEqual({ wrapName: 'iPhone13ProMax.png', label: FRAME_LABEL });
    // A late copy of the frame does not bring the button back.
    await f.deliver('mobile_wrap_path', { wrapName: 'iPhone13ProMax.png', wrapPath: path });
    const received = async () =>
      (await frameCalls(f)).filter((c) => c.cmd === 'plugin:log|log' && (c.payload as { message?: string }).message === 'mobile_wrap_path received').length;
    await expect.poll(received).toBe(2);
    await settle(f.page);
    expect(await f.page.getByRole('button').count()).toBe(0);
    await f.page.close();
  });

  it('Escape closes the window through close_panel and clears the frame', async () => {
    const f = await openFrameWindow(browser, server.origin);
    await f.deliver('mobile_wrap_path', { wrapName: 'ipadPro13.png', wrapPath: '/x/ipadPro13.png' });
    await expect.poll(() => f.page.locator('img').count()).toBe(1);
    await f.page.keyboard.press('Escape');
    await expect.poll(async () => (await frameCalls(f)).filter((c) => c.cmd === 'close_panel').map((c) => c.payload)).toEqual([{ label: FRAME_LABEL }]);
    expect(await f.page.locator('img').count()).toBe(0);
    await f.page.close();
  });

  it('an empty payload changes nothing', async () => {
    const f = await openFrameWindow(browser, server.origin);
    await f.deliver('mobile_wrap_path', null);
    await settle(f.page);
    expect(await f.page.locator('img').count()).toBe(0);
    expect(await f.page.getByRole('button').count()).toBe(0);
    await f.page.close();
  });
});
