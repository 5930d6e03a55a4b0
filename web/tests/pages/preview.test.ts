import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

import { encodePng } from './overlayFixture';
import { atRest, launchBrowser, openPage, settle, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

// The preview window's page over a fake native side: the settings store, a file system that
// knows which files exist, the image edits answering with their working copy, and local files
// served on http://localhost/.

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

const LABEL = 'preview_window';
const NAME = '1700000000000.png';
const FOLDER = '/data/Screenshots/';
const REAL_PATH = `${FOLDER}${NAME}`;
const SHOTS = process.env.KELVO_PAGE_SHOTS ?? '/tmp';
// 600 x 400 with a gradient; the working copy is 400 x 600 (as after one quarter turn).
const CAPTURE = encodePng(600, 400, (x, y) => [40 + (x % 180), 90 + (y % 120), 200, 255]);
const TURNED = encodePng(400, 600, (x, y) => [200, 60 + (y % 160), 40 + (x % 150), 255]);

interface Fake {
  store?: Record<string, unknown>;
  files?: string[];
  editError?: string;
}

function handler({ store = {}, files = [], editError }: Fake): string {
  return `(cmd, payload, mock) => {
    const ok = (value) => ({ ok: true, value });
    const store = ${JSON.stringify(store)};
    switch (cmd) {
      case 'plugin:store|get': return ok(payload.key in store ? [store[payload.key], true] : [null, false]);
      case 'plugin:path|resolve_directory': return ok(payload.directory === 2 ? '/data' : '/tmp');
      case 'plugin:path|join': return ok(payload.paths.join('/'));
      case 'plugin:fs|exists': return ok(${JSON.stringify(files)}.includes(payload.path));
      case 'plugin:dialog|save': return ok('/chosen/' + String(payload.options.defaultPath).split('/').pop());
      case 'preview_edit_image_event':
        ${editError ? `return { ok: false, value: ${JSON.stringify(editError)} };` : "return ok('/data/Previews/' + payload.newFileName);"}
    }
    return undefined;
  }`;
}

async function openPreview(fake: Fake = {}, colorScheme: 'light' | 'dark' = 'light'): Promise<OpenedPage> {
  const opened = await openPage(
    browser,
    `${server.origin}/preview.html`,
    { label: LABEL, fileScheme: 'http', handler: handler(fake) },
    { width: 1280, height: 720 },
    colorScheme,
    async (page) => {
      await page.route('http://localhost/**', (route) =>
        route.fulfill({
          status: 200,
          contentType: 'image/png',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: decodeURIComponent(route.request().url()).includes('/Previews/') ? TURNED : CAPTURE,
        }),
      );
    },
  );
  await waitForPageLoaded(opened);
  return opened;
}

function address(path: string, t = 1): string {
  return `http://localhost/${encodeURIComponent(path)}?t=${t}`;
}

async function send(o: OpenedPage, data: Partial<Record<'imgUrl' | 'imageName' | 'mode' | 'realPath', string>> & { fromPin?: boolean | null } = {}) {
  await o.deliver('set_preview_data', {
    imgUrl: address(REAL_PATH),
    imageName: NAME,
    mode: 'preview',
    fromPin: null,
    realPath: REAL_PATH,
    ...data,
  });
}

async function pictureShown(o: OpenedPage): Promise<void> {
  await o.page.waitForFunction(() => {
    const img = document.querySelector<HTMLImageElement>('[data-testid="picture"]');
    return !!img && img.complete && img.naturalWidth > 0 && img.style.width !== '';
  });
}

const payloads = async (o: OpenedPage, cmd: string) => (await o.calls()).filter((c: Call) => c.cmd === cmd).map((c) => c.payload);
const label = (o: OpenedPage) => o.page.locator('[data-testid="zoom-label"]').textContent();
const click = (o: OpenedPage, action: string) => o.page.locator(`button[data-action="${action}"]`).click();
const pictureWidth = (o: OpenedPage) =>
  o.page.locator('[data-testid="picture"]').evaluate((img) => (img as HTMLImageElement).getBoundingClientRect().width);
const transform = (o: OpenedPage) => o.page.locator('[data-testid="picture"]').evaluate((img) => (img as HTMLImageElement).style.transform);

async function enterEdit(o: OpenedPage): Promise<void> {
  await o.page.locator('[data-testid="edit-button"]').click();
  await o.page.waitForSelector('[data-testid="editor"] canvas');
}

async function drawRectangle(page: Page): Promise<void> {
  await page.locator('[data-testid="tool-tools_shortcut_rectangle"]').click();
  const box = (await page.locator('[data-testid="editor"]').boundingBox())!;
  await page.mouse.move(box.x + 60, box.y + 60);
  await page.mouse.down();
  await page.mouse.move(box.x + 120, box.y + 110, { steps: 3 });
  await page.mouse.move(box.x + 200, box.y + 160, { steps: 3 });
  await page.mouse.up();
}

describe('preview page, viewing', () => {
  it('listens for its data before reporting itself loaded, then shows the picture', async () => {
    const o = await openPreview();
    const calls = await o.calls();
    const listening = calls.findIndex((c) => c.cmd === 'plugin:event|listen' && (c.payload as { event: string }).event === 'set_preview_data');
    const loaded = calls.findIndex((c) => c.cmd === 'plugin:event|emit' && (c.payload as { event: string }).event === 'page_loaded');
    expect(listening).toBeGreaterThanOrEqual(0);
    expect(listening).toBeLessThan(loaded);

    await send(o);
    await pictureShown(o);
    expect(await o.page.locator('[data-testid="picture"]').getAttribute('src')).toBe(address(REAL_PATH));
    expect(await pictureWidth(o)).toBeCloseTo(600, 0);
    expect(await label(o)).toBe('100%');
    expect(await o.page.locator('[data-testid="edit-button"]').count()).toBe(1);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('zooms by buttons, wheel and slider within 10% and 800%', async () => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    await click(o, 'enlarge');
    expect(await label(o)).toBe('110%');
    expect(await pictureWidth(o)).toBeCloseTo(660, 0);
    for (let i = 0; i < 12; i++) await click(o, 'reduce');
    expect(await label(o)).toBe('10%');
    expect(await pictureWidth(o)).toBeCloseTo(60, 0);

    await o.page.mouse.move(640, 400);
    await o.page.mouse.wheel(0, -100);
    await expect.poll(() => label(o)).toBe('20%');
    await o.page.mouse.wheel(0, 100);
    await o.page.mouse.wheel(0, 100);
    await expect.poll(() => label(o)).toBe('10%');

    // The middle of the track is 100%; dragged past its ends, 800% and 10%.
    const track = (await o.page.locator('[data-testid="zoom-slider"]').boundingBox())!;
    const y = track.y + track.height / 2;
    await o.page.mouse.click(track.x + track.width / 2, y);
    expect(await label(o)).toBe('100%');
    for (const [to, text] of [
      [track.x + track.width + 30, '800%'],
      [track.x - 30, '10%'],
    ] as const) {
      await o.page.mouse.move(track.x + track.width / 2, y);
      await o.page.mouse.down();
      await o.page.mouse.move(to, y, { steps: 4 });
      await o.page.mouse.up();
      expect(await label(o)).toBe(text);
    }
    expect(await pictureWidth(o)).toBeCloseTo(60, 0);
    await click(o, 'originalSize');
    expect(await label(o)).toBe('100%');
    expect(await pictureWidth(o)).toBeCloseTo(600, 0);
    await o.page.close();
  });

  it('fits a picture larger than the window and steps through the gallery', async () => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    // 600 x 400 fits: the window fit enlarges it to the area's height.
    await click(o, 'windowSize');
    const area = (await o.page.locator('[data-testid="area"]').boundingBox())!;
    expect(await pictureWidth(o)).toBeCloseTo((area.height - 2) * 1.5, -1);
    for (const op of ['previous', 'next']) await click(o, op);
    expect(await payloads(o, 'show_other_image')).toEqual([
      { opType: 'previous', imageUrl: address(REAL_PATH) },
      { opType: 'next', imageUrl: address(REAL_PATH) },
    ]);
    await o.page.locator('button[aria-label="最小化"]').click();
    await o.page.locator('button[aria-label="最大化"]').click();
    expect(await payloads(o, 'handle_window_action')).toEqual([{ action: 'minimize' }, { action: 'maximize' }]);
    await o.page.close();
  });

  it('closes after deleting the working copy, and never deletes by a name with a folder part', async () => {
    const cases = [
      { name: NAME, removes: true },
      { name: '../../evil.png', removes: false },
      { name: 'sub/x.png', removes: false },
    ];
    for (const c of cases) {
      const o = await openPreview({ files: [`Previews/${NAME}`] });
      await send(o, { imageName: c.name });
      await o.page.locator('button[aria-label="关闭"]').click();
      await expect.poll(async () => (await payloads(o, 'plugin:window|close')).length).toBe(1);
      const removed = await payloads(o, 'plugin:fs|remove');
      expect(removed).toEqual(c.removes ? [{ path: `Previews/${NAME}`, options: { baseDir: 2 } }] : []);
      if (!c.removes) expect(await payloads(o, 'plugin:fs|exists')).toEqual([]);
      await o.page.close();
    }
  });
});

describe('preview page, edit mode', () => {
  const turns: Array<[string, string[], string[]]> = [
    ['one clockwise turn', ['rotateClockwise'], ['rotate90']],
    ['five clockwise turns', Array(5).fill('rotateClockwise'), ['rotate90']],
    ['four clockwise turns', Array(4).fill('rotateClockwise'), []],
    ['one counter-clockwise turn', ['rotateCounterclockwise'], ['rotate270']],
    ['a flip, then a turn', ['horizontalFlip', 'rotateClockwise'], ['fliph', 'rotate90']],
    ['a turn, then a flip', ['rotateClockwise', 'horizontalFlip'], ['rotate90', 'fliph']],
    ['both flips', ['horizontalFlip', 'verticalFlip'], ['fliph', 'flipv']],
  ];
  it.each(turns)('bakes what is shown into the working copy: %s', async (_what, clicks, operations) => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    for (const action of clicks) await click(o, action);
    await o.page.locator('[data-testid="edit-button"]').click();
    await expect.poll(() => payloads(o, 'preview_edit_image_event')).toEqual([
      { filePath: REAL_PATH, newFileName: NAME, operations },
    ]);
    await o.page.close();
  });

  it('clicks that come before the last one was withdrawn count each', async () => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    // Five clicks in one turn of the page's event loop: the first is still published.
    await o.page.evaluate(() => {
      const button = document.querySelector<HTMLButtonElement>('button[data-action="rotateClockwise"]')!;
      for (let i = 0; i < 5; i += 1) button.click();
    });
    expect(await transform(o)).toContain('rotate(450deg)');
    await o.page.locator('[data-testid="edit-button"]').click();
    await expect.poll(() => payloads(o, 'preview_edit_image_event')).toEqual([
      { filePath: REAL_PATH, newFileName: NAME, operations: ['rotate90'] },
    ]);
    await o.page.close();
  });

  it('a slider change shows no turn, so the working copy has none', async () => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    await click(o, 'rotateClockwise');
    expect(await transform(o)).toContain('rotate(90deg)');
    const track = (await o.page.locator('[data-testid="zoom-slider"]').boundingBox())!;
    await o.page.mouse.click(track.x + track.width / 2, track.y + track.height / 2);
    expect(await transform(o)).toBe('translate(0%, 0%) scale(1)');
    await o.page.locator('[data-testid="edit-button"]').click();
    await expect.poll(() => payloads(o, 'preview_edit_image_event')).toEqual([{ filePath: REAL_PATH, newFileName: NAME, operations: [] }]);
    await o.page.close();
  });

  it('draws over the working copy and saves into the capture, then refreshes its pin', async () => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    await enterEdit(o);
    const copy = (await o.page.locator('[data-testid="edit-copy"]').boundingBox())!;
    expect(copy.width).toBeCloseTo(400, 0);
    expect(copy.height).toBeCloseTo(600, 0);
    await drawRectangle(o.page);
    await o.page.locator('button[aria-label="复制"]').click();
    await expect.poll(async () => (await payloads(o, 'edit_image_save_event')).length).toBe(1);
    const [save] = (await payloads(o, 'edit_image_save_event')) as Array<Record<string, unknown>>;
    expect(save).toEqual({
      previewFilePath: `/data/Previews/${NAME}`,
      screenshotFilePath: REAL_PATH,
      maskData: expect.stringMatching(/^data:image\/png;base64,/),
      actionType: 'save',
      filePath: '',
      saveAsAutoSave: false,
    });
    // The mask has the working copy's pixel size.
    const size = await o.page.evaluate(async (src) => {
      const img = new Image();
      img.src = src as string;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, save.maskData);
    expect(size).toEqual([400, 600]);
    await expect.poll(() => payloads(o, 'refresh_pin_window')).toEqual([{ label: 'pin_panel_1700000000000' }]);
    await expect.poll(() => o.page.locator('.k-screenshot-preview').getAttribute('data-mode')).toBe('preview');
    // The capture is shown afresh.
    await expect.poll(() => o.page.locator('[data-testid="picture"]').getAttribute('src')).not.toBe(address(REAL_PATH));
    expect(await payloads(o, 'plugin:window|close')).toEqual([]);
    await o.page.close();
  });

  it('saves with no drawing as an empty mask', async () => {
    const o = await openPreview();
    await send(o);
    await pictureShown(o);
    await enterEdit(o);
    await o.page.locator('button[aria-label="复制"]').click();
    await expect.poll(async () => ((await payloads(o, 'edit_image_save_event'))[0] as { maskData?: string })?.maskData).toBe('');
    await o.page.close();
  });

  it('Save As writes kl_ plus the local time, without the dialog when the settings say so', async () => {
    const cases = [
      // The dialog starts in the manual-save folder when one is set.
      { what: 'manual folder', store: { manual_save_path: '/home/u/Pictures', manual_save: false }, dialog: null, folder: '/home/u/Pictures/' },
      { what: 'dialog setting', store: { manual_save_path: '/home/u/Pictures', manual_save: true }, dialog: '/home/u/Pictures/', folder: '/chosen/' },
      { what: 'no folder', store: {}, dialog: '', folder: '/chosen/' },
    ];
    for (const c of cases) {
      const o = await openPreview({ store: c.store });
      await send(o);
      await pictureShown(o);
      await enterEdit(o);
      await o.page.locator('button[aria-label="保存"]').click();
      await expect.poll(async () => (await payloads(o, 'edit_image_save_event')).length).toBe(1);
      const [save] = (await payloads(o, 'edit_image_save_event')) as Array<Record<string, string | boolean>>;
      expect(save.actionType).toBe('saveAs');
      expect(save.saveAsAutoSave).toBe(true);
      expect(save.previewFilePath).toBe(`/data/Previews/${NAME}`);
      expect(save.filePath).toMatch(new RegExp(`^${c.folder}kl_\\d{14}\\.png$`));
      expect(save.screenshotFilePath).toMatch(/^\/data\/Screenshots\/\d{13}\.png$/);
      const dialogs = await payloads(o, 'plugin:dialog|save');
      expect(dialogs).toEqual(
        c.dialog === null ? [] : [{ options: { defaultPath: expect.stringMatching(new RegExp(`^${c.dialog}kl_\\d{14}\\.png$`)), filters: [{ name: 'Image', extensions: ['png'] }] } }],
      );
      // Afterwards the preview shows the new capture, and closing acts on its name.
      await expect.poll(() => o.page.locator('.k-screenshot-preview').getAttribute('data-mode')).toBe('preview');
      const newName = (save.screenshotFilePath as string).split('/').pop()!;
      await expect.poll(async () => decodeURIComponent((await o.page.locator('[data-testid="picture"]').getAttribute('src')) ?? '')).toContain(newName);
      await o.page.locator('button[aria-label="关闭"]').click();
      await expect.poll(() => payloads(o, 'plugin:fs|exists')).toEqual([{ path: `Previews/${newName}`, options: { baseDir: 2 } }]);
      await o.page.close();
    }
  });

  it('a request in edit mode prepares the new picture by name; cancel closes only a preview from a pin', async () => {
    for (const fromPin of [true, null]) {
      const o = await openPreview();
      await send(o, { mode: 'edit', fromPin });
      await o.page.waitForSelector('[data-testid="editor"] canvas');
      expect(await payloads(o, 'preview_edit_image_event')).toEqual([{ filePath: REAL_PATH, newFileName: NAME, operations: [] }]);
      await o.page.keyboard.press('Escape');
      await expect.poll(() => o.page.locator('.k-screenshot-preview').getAttribute('data-mode')).toBe('preview');
      if (fromPin) await expect.poll(async () => (await payloads(o, 'plugin:window|close')).length).toBe(1);
      await settle(o.page);
      expect((await payloads(o, 'plugin:window|close')).length).toBe(fromPin ? 1 : 0);
      await o.page.close();
    }
  });

  it('a failing working copy is reported and shows no editor', async () => {
    const o = await openPreview({ editError: '图片打开失败' });
    await send(o);
    await pictureShown(o);
    await o.page.locator('[data-testid="edit-button"]').click();
    await o.page.waitForSelector('text=打开编辑失败: 图片打开失败');
    await settle(o.page);
    expect(await o.page.locator('[data-testid="editor"]').count()).toBe(0);
    // Cancel still leads back.
    await o.page.keyboard.press('Escape');
    await expect.poll(() => o.page.locator('.k-screenshot-preview').getAttribute('data-mode')).toBe('preview');
    await o.page.close();
  });
});

describe('preview page, looks', () => {
  it.each(['light', 'dark'] as const)('view and edit mode in the %s scheme', async (scheme) => {
    const o = await openPreview({}, scheme);
    await send(o);
    await pictureShown(o);
    await atRest(o.page);
    await o.page.screenshot({ path: `${SHOTS}/preview-page-view-${scheme}.png`, omitBackground: true });
    await enterEdit(o);
    await drawRectangle(o.page);
    await o.page.mouse.move(10, 700);
    await atRest(o.page);
    await o.page.screenshot({ path: `${SHOTS}/preview-page-edit-${scheme}.png`, omitBackground: true });
    expect(o.errors).toEqual([]);
    await o.page.close();
  });
});
