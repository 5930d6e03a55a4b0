import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';

import { drag, encodePng, named } from './overlayFixture';
import { launchBrowser, openPage, type Browser, type Call, type OpenedPage } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

// The long-capture overlay (scrollScreenshot.html in `scroll_screenshot_panel_all`) over a fake
// native side; the work image is a generated picture served at http://localhost/.

let browser: Browser;
let fine: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
  fine = await launchBrowser({ deviceScaleFactor: 1.5 });
});
afterAll(async () => {
  await browser?.close();
  await fine?.close();
  await server?.close();
});

const LABEL = 'scroll_screenshot_panel_all';
// A work image of 1000 x 5000 (ratio 0.2).
const WORK = encodePng(1000, 5000, (_x, y) => [(y >> 4) % 256, 80, 160, 255]);

const HANDLER = `(cmd, payload) => {
  if (cmd === 'plugin:path|resolve_directory') return { ok: true, value: '/data' };
  if (cmd === 'plugin:path|join') return { ok: true, value: payload.paths.join('/') };
  // The native side's preview of a 1000 x 5000 long image, shrunk to 20 x 100, all at once.
  if (cmd === 'get_scroll_screenshot_preview') {
    if (payload.since === 1) return { ok: true, value: null };
    const pixel = String.fromCharCode(40, 80, 160, 255);
    return { ok: true, value: { revision: 1, width: 1000, height: 5000, previewWidth: 20, previewHeight: 100, y: 0, rows: 100, data: btoa(pixel.repeat(20 * 100)) } };
  }
  return undefined;
}`;

async function open(on: Browser, width: number, height: number): Promise<OpenedPage> {
  const o = await openPage(
    on,
    `${server.origin}/scrollScreenshot.html`,
    { label: LABEL, fileScheme: 'http', handler: HANDLER, replies: { 'plugin:window|scale_factor': on.deviceScaleFactor } },
    { width, height },
    'light',
    async (page) => {
      await page.route('http://localhost/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: WORK }));
    },
  );
  onTestFinished(() => o.page.close());
  await o.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'scroll_screenshot_panel_loaded_event'),
  );
  return o;
}

// The native side sends the desktop over its main scale factor, and the selection unchanged.
function data(width: number, height: number, bounds = { x: 0, y: 0, boundsWidth: 0, boundsHeight: 0 }, monitorId = 'all') {
  return { label: LABEL, width, height, ...bounds, monitorId };
}

async function sent(o: OpenedPage, cmd: string, timeout = 5000): Promise<Record<string, unknown>> {
  await expect.poll(async () => (await o.calls()).filter(named(cmd)).length, { timeout }).toBeGreaterThan(0);
  return (await o.calls()).filter(named(cmd))[0].payload as Record<string, unknown>;
}

const box = (o: OpenedPage, testid: string) =>
  o.page.evaluate((id) => {
    const r = document.querySelector(`[data-testid="${id}"]`)?.getBoundingClientRect();
    return r ? { x: r.x, y: r.y, width: Math.round(r.width), height: Math.round(r.height) } : null;
  }, testid);

describe('the long-capture overlay', () => {
  it('takes the capture overlay\'s selection, starts in device pixels and shows the stitched image beside it', async () => {
    const o = await open(fine, 1920, 1080);
    await o.deliver('scroll_screenshot_data', data(1920, 1080, { x: 100.4, y: 50, boundsWidth: 200.6, boundsHeight: 300 }));
    await expect.poll(() => box(o, 'scroll-toolbar')).not.toBeNull();
    expect(await sent(o, 'drawn_scroll_screenshot_event')).toBeDefined();
    await o.page.locator('[data-testid="scroll-start"]').click();
    await o.page.locator('[data-testid="scroll-tip"]').filter({ hasText: '截图过程中请不要手动滚动' }).waitFor();
    expect(await sent(o, 'start_scroll_screenshot_event')).toEqual({ label: LABEL, screenId: 'all', x: 151, y: 75, width: 301, height: 450, scaleFactor: 1.5 });
    const ignore = (await o.calls()).filter(named('plugin:window|set_ignore_cursor_events'));
    expect(ignore.at(-1)?.payload).toMatchObject({ value: true });
    expect(await box(o, 'scroll-toolbar')).toBeNull();

    // Escape does nothing while capturing.
    await o.page.keyboard.press('Escape');
    expect((await o.calls()).filter(named('hide_fullscreen_panel'))).toHaveLength(0);
    await o.deliver('scroll_screenshot_click_stop', null);
    await expect.poll(async () => (await o.calls()).filter(named('plugin:window|set_ignore_cursor_events')).at(-1)?.payload).toMatchObject({ value: false });
  });

  it('places the preview of a 1000 x 5000 image right of the selection within the margin', async () => {
    const o = await open(browser, 1920, 1080);
    await o.deliver('scroll_screenshot_data', data(1920, 1080, { x: 100, y: 100, boundsWidth: 800, boundsHeight: 600 }));
    await o.deliver('scroll_screenshot_image_update_event', null);
    await expect.poll(() => box(o, 'scroll-preview')).toEqual({ x: 910, y: 20, width: 136, height: 680 });
    // The fetched rows are drawn, not the work image loaded.
    const corner = await o.page.locator('[data-testid="scroll-preview"] canvas').evaluate((c) =>
      Array.from((c as HTMLCanvasElement).getContext('2d')!.getImageData(10, 50, 1, 1).data),
    );
    expect(corner).toEqual([40, 80, 160, 255]);
    expect((await o.calls()).filter(named('get_scroll_screenshot_preview'))[0].payload).toEqual({ since: 0 });
  });

  it('from the tray draws a selection; Escape during the start delay hides it and starts nothing', async () => {
    const o = await open(browser, 1280, 800);
    await o.deliver('scroll_screenshot_data', data(1280, 800, undefined, 'None'));
    await o.page.locator('[data-testid="scroll-surface"]').waitFor();
    expect(await o.page.locator('[data-testid="scroll-surface"]').evaluate((e) => getComputedStyle(e).cursor)).toBe('crosshair');
    await drag(o.page, { x: 300, y: 200 }, { x: 305, y: 205 });
    await expect.poll(() => o.page.locator('[data-testid="scroll-size"]').textContent()).toBe('5*5');
    // Grabbed in its middle it moves and keeps its size.
    await drag(o.page, { x: 302, y: 202 }, { x: 352, y: 242 });
    await expect.poll(() => box(o, 'scroll-move')).toEqual({ x: 350, y: 240, width: 5, height: 5 });
    // The first resize makes both sides 200.
    const handle = o.page.locator('[data-handle="right-bottom"]');
    const at = await handle.boundingBox();
    await drag(o.page, { x: at!.x + 5, y: at!.y + 5 }, { x: at!.x + 8, y: at!.y + 8 });
    await expect.poll(() => o.page.locator('[data-testid="scroll-size"]').textContent()).toBe('200*200');
    await o.page.locator('[data-testid="scroll-start"]').click();
    await o.page.keyboard.press('Escape');
    expect(await sent(o, 'hide_fullscreen_panel')).toEqual({ panelType: 'scroll_screenshot', flag: '' });
    await expect.poll(() => o.page.locator('[data-testid="scroll-surface"]').count()).toBe(0);

    // The next opening's start comes after the cancelled one would have: it is the only one.
    await o.deliver('scroll_screenshot_data', data(1280, 800, undefined, 'None'));
    await o.page.locator('[data-testid="scroll-surface"]').waitFor();
    await drag(o.page, { x: 100, y: 100 }, { x: 400, y: 300 });
    await o.page.locator('[data-testid="scroll-start"]').click();
    await sent(o, 'start_scroll_screenshot_event');
    const starts = (await o.calls()).filter(named('start_scroll_screenshot_event'));
    expect(starts.map((c) => c.payload)).toEqual([{ label: LABEL, screenId: 'all', x: 100, y: 100, width: 300, height: 200, scaleFactor: 1 }]);
    expect(o.errors).toEqual([]);
  });
});
