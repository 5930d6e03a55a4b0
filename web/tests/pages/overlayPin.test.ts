import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { encodePng } from './overlayFixture';
import { atRest, launchBrowser, openPage, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const STEM = '1700000000000';
const LABEL = `pin_panel_${STEM}`;
const PICTURE = encodePng(300, 200, (x, y) => [30 + (x % 200), 120, 200 - (y % 150), 255]);

interface Place {
  // The window's top-left corner (physical pixels).
  at: { x: number; y: number };
  monitor: { name: string; position: { x: number; y: number }; size: { width: number; height: number }; scaleFactor: number } | null;
}

// The pin window over a fake native side: files that exist, the settings store, path joining,
// and a window layer that reports the window at a place, by default on no monitor.
function handler(files: string[], place: Place = { at: { x: 100, y: 100 }, monitor: null }): string {
  return `(cmd, payload) => {
    const ok = (value) => ({ ok: true, value });
    switch (cmd) {
      case 'plugin:path|resolve_directory': return ok(payload.directory === 2 ? '/data' : '/tmp');
      case 'plugin:path|join': return ok(payload.paths.join('/'));
      case 'plugin:fs|exists': return ok(${JSON.stringify(files)}.includes(payload.path));
      case 'plugin:window|current_monitor': return ok(${JSON.stringify(place.monitor)});
      case 'plugin:window|inner_position': return ok(${JSON.stringify(place.at)});
      case 'plugin:window|scale_factor': return ok(1);
      case 'plugin:window|is_visible': return ok(false);
    }
    return undefined;
  }`;
}

async function openPin(files: string[], viewport = { width: 340, height: 240 }, place?: Place): Promise<OpenedPage> {
  const opened = await openPage(
    browser,
    `${server.origin}/pin`,
    { label: LABEL, fileScheme: 'http', handler: handler(files, place) },
    viewport,
    'light',
    async (page) => {
      await page.route('http://localhost/**', (route) =>
        route.fulfill({ status: 200, contentType: 'image/png', headers: { 'Access-Control-Allow-Origin': '*' }, body: PICTURE }),
      );
    },
  );
  await waitForPageLoaded(opened);
  await opened.page.waitForSelector('.k-screenshot-pin-image');
  return opened;
}

const commands = async (o: OpenedPage, cmd: string) => (await o.calls()).filter((c: Call) => c.cmd === cmd).map((c) => c.payload);

describe('pin page', () => {
  it('shows the capture, zooms with the wheel to 110% and closes with Escape', async () => {
    const o = await openPin([`/data/Screenshots/${STEM}.png`]);
    const src = await o.page.locator('.k-screenshot-pin-image').getAttribute('src');
    expect(src).toMatch(new RegExp(`^http://localhost/${encodeURIComponent(`/data/Screenshots/${STEM}.png`)}\\?t=\\d{13}$`));
    // The label shows once at opening.
    expect(await o.page.locator('[data-testid="pin-zoom"]').textContent()).toBe('100%');

    await o.page.mouse.move(170, 120);
    await o.page.mouse.wheel(0, -100);
    await expect.poll(() => o.page.locator('[data-testid="pin-zoom"]').textContent()).toBe('110%');
    await expect.poll(() => commands(o, 'plugin:window|set_size')).toEqual([
      { label: LABEL, value: { type: 'Logical', width: 374, height: 264 } },
    ]);
    // No monitor reported: the size is still set, with scale 1.
    await o.page.mouse.wheel(0, 100);
    await expect.poll(() => o.page.locator('[data-testid="pin-zoom"]').textContent()).toBe('100%');

    await o.page.keyboard.press('Escape');
    await expect.poll(() => commands(o, 'close_panel')).toEqual([{ label: LABEL }]);
    expect(o.errors).toEqual([]);
    if (process.env.KELVO_PAGE_SHOTS) {
      await o.page.mouse.move(200, 100);
      await o.page.waitForSelector('button[aria-label="关闭"]');
      await atRest(o.page);
      await o.page.screenshot({ path: `${process.env.KELVO_PAGE_SHOTS}/overlay-pin.png`, omitBackground: true });
    }
    await o.page.close();
  });

  it('shrinks to half and grows back, its label the window\'s size, and stays on its monitor', async () => {
    const monitor = { name: 'one', position: { x: 0, y: 0 }, size: { width: 1280, height: 800 }, scaleFactor: 1 };
    const o = await openPin([`/data/Screenshots/${STEM}.png`], { width: 440, height: 340 }, { at: { x: 800, y: 430 }, monitor });
    await o.page.mouse.move(200, 150);
    const label = () => o.page.locator('[data-testid="pin-zoom"]').textContent();
    const sizes = async () => (await commands(o, 'plugin:window|set_size')).map((p) => (p as { value: { width: number; height: number } }).value);
    for (let i = 0; i < 5; i++) await o.page.mouse.wheel(0, 100);
    await expect.poll(label).toBe('50%');
    await expect.poll(async () => (await sizes()).at(-1)).toMatchObject({ width: 220, height: 170 });
    for (let i = 0; i < 5; i++) await o.page.mouse.wheel(0, -100);
    await expect.poll(label).toBe('100%');
    await expect.poll(async () => (await sizes()).at(-1)).toMatchObject({ width: 440, height: 340 });
    // Larger than at opening, it would reach past the monitor's right and bottom edges.
    await o.page.mouse.wheel(0, -100);
    await expect.poll(label).toBe('110%');
    await expect.poll(async () => (await sizes()).at(-1)).toMatchObject({ width: 484, height: 374 });
    await expect.poll(() => commands(o, 'plugin:window|set_position')).toEqual([
      { label: LABEL, value: { type: 'Logical', x: 1280 - 484, y: 800 - 374 } },
    ]);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('offers editing for a capture in the capture folder and opens the preview', async () => {
    const o = await openPin([`/data/Screenshots/${STEM}.png`]);
    await o.page.mouse.move(200, 100);
    await o.page.locator('button[aria-label="编辑"]').click();
    const [preview] = await commands(o, 'show_preview_window');
    expect(preview).toEqual({
      imgUrl: expect.stringMatching(/^http:\/\/localhost\/.*\?t=\d{13}$/),
      imageName: `${STEM}.png`,
      mode: 'edit',
      fromPin: true,
      realPath: `/data/Screenshots/${STEM}.png`,
    });
    await o.page.locator('button[aria-label="关闭"]').click();
    await expect.poll(() => commands(o, 'close_panel')).toEqual([{ label: LABEL }]);
    await o.page.close();
  });

  it('falls back to its copy in Pins, without editing', async () => {
    const o = await openPin([]);
    const src = await o.page.locator('.k-screenshot-pin-image').getAttribute('src');
    expect(decodeURIComponent(src ?? '')).toContain(`/data/Pins/${STEM}.png`);
    await o.page.mouse.move(200, 100);
    await o.page.waitForSelector('button[aria-label="关闭"]');
    expect(await o.page.locator('button[aria-label="编辑"]').count()).toBe(0);
    // refresh_image loads the picture afresh, under an address with a later time in it.
    const stamp = Number(new URL(src ?? '').searchParams.get('t'));
    await o.page.waitForFunction((t) => Date.now() > t, stamp);
    await o.deliver('refresh_image', null);
    await expect.poll(() => o.page.locator('.k-screenshot-pin-image').getAttribute('src')).not.toBe(src);
    await o.page.close();
  });
});
