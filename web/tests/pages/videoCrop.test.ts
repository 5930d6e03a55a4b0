import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

import { launchBrowser, type Browser } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import {
  invoked,
  makeClip,
  openEditor,
  sendRecording,
  startServices,
  stickerRecords,
  STICKERS,
  videoReady,
  WORK,
  type OpenedEditor,
  type Services,
} from './videoCropFixture';

// The editor window's page over a fake native side (see the fixture): what the user sees of a
// recording, and what the finishing actions send to the native side.

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let services: Services;
let clip: Buffer;
const SHOTS = process.env.KELVO_PAGE_SHOTS ?? '/tmp';

beforeAll(async () => {
  clip = makeClip();
  server = await serveDist(DIST_DIR);
  services = await startServices();
  services.stickers.set('1', stickerRecords(services, 31));
  services.stickers.set('2', [{ name: '../evil.png', url: `${services.origin}/stickers/evil.png`, smallUrl: '' }]);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  await services?.close();
});

type Fake = Parameters<typeof openEditor>[4];

async function editor(width: number, height: number, format: 'mp4' | 'gif' = 'mp4', fake: Fake = {}, scheme: 'light' | 'dark' = 'light') {
  const o = await openEditor(browser, server.origin, services, clip, fake, scheme);
  await sendRecording(o, { width, height, format });
  await videoReady(o.page);
  return o;
}

const box = (page: Page, selector: string) => page.locator(selector).first().evaluate((e) => {
  const r = e.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
});

async function finish(o: OpenedEditor, button: 'export-button' | 'copy-button') {
  await o.page.locator(`[data-testid="${button}"]`).click();
  await expect.poll(async () => (await o.calls()).some((c) => c.cmd === 'plugin:window|close'), { timeout: 15_000 }).toBe(true);
  const sent = invoked(await o.calls(), 'edited_recording_event');
  expect(sent).toHaveLength(1);
  return sent[0];
}

async function drag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

const centre = (b: { x: number; y: number; width: number; height: number }) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });

async function tab(page: Page, name: string) {
  await page.getByRole('tab', { name }).click();
}

describe('player and trim strip', () => {
  it.each([
    [1920, 1080, 926, 520],
    [640, 360, 926, 520],
    [1080, 1920, 342, 608],
    [1440, 1080, 810, 608],
  ])('a %i x %i recording gets a %i x %i video area with the board over it, all of it above the controls', async (w, h, ew, eh) => {
    const o = await editor(w, h);
    expect(await box(o.page, '[data-testid="video"]')).toMatchObject({ width: ew, height: eh });
    const video = await box(o.page, '[data-testid="video"]');
    expect(await box(o.page, '[data-testid="overlay-board"]')).toEqual(video);
    // Inside the window, and nothing of the play controls over it.
    const controls = await box(o.page, '.k-screenshot-player-controls');
    expect(video.y).toBeGreaterThanOrEqual(48);
    expect(video.y + video.height).toBeLessThanOrEqual(controls.y);
    expect(controls.y + controls.height).toBeLessThanOrEqual(720);
    expect(await o.page.locator('[data-testid="title"]').textContent()).toBe('视频裁剪');
    await o.page.screenshot({ path: `${SHOTS}/video-crop-${w}x${h}.png` });
    await o.page.close();
  });

  it('names a GIF editor in its header as its window is named', async () => {
    const o = await openEditor(browser, server.origin, services, clip, { title: 'GIF编辑' });
    await sendRecording(o, { width: 640, height: 480, format: 'gif' });
    await expect.poll(() => o.page.locator('[data-testid="title"]').textContent()).toBe('GIF编辑');
    await o.page.close();
  });

  it('sends an untouched MP4 export as it came, hiding the window first and closing it after', async () => {
    const o = await editor(1920, 1080);
    expect(await o.page.getByRole('tab').allInnerTexts()).toEqual(['添加文字', '添加贴纸']);
    const duration = await o.page.locator('[data-testid="video"]').evaluate((v) => Math.round((v as HTMLVideoElement).duration * 100) / 100);
    expect(duration).toBe(12.34);
    const sent = await finish(o, 'export-button');
    expect(sent).toEqual({
      actionType: 'export', format: 'mp4', startTime: 0, endTime: 12.34, outputPath: WORK, cropAdjusted: false,
      playOrder: 'normal', speed: 1, loopCount: 1, isInfiniteLoop: true, resolution: '1920', overlay: [],
    });
    const order = (await o.calls()).map((c) => c.cmd).filter((c) => ['plugin:window|hide', 'edited_recording_event', 'plugin:window|close'].includes(c));
    expect(order).toEqual(['plugin:window|hide', 'edited_recording_event', 'plugin:window|close']);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('plays, stops at the end of the selection and starts again from its start; a moved handle stays a trim', async () => {
    const o = await editor(1920, 1080);
    const strip = await box(o.page, '[data-testid="trim-strip"]');
    const track = { left: strip.x + 12, width: strip.width - 24 };
    const end = centre(await box(o.page, '[data-testid="trim-end"]'));
    // End handle to 10 % (1.23 s) while watching the time tip, then start playing.
    await o.page.mouse.move(end.x, end.y);
    await o.page.mouse.down();
    await o.page.mouse.move(track.left + track.width * 0.1, end.y, { steps: 6 });
    await expect.poll(() => o.page.locator('[data-testid="trim-tip"]').textContent()).toBe('00:01:23');
    await o.page.screenshot({ path: `${SHOTS}/video-crop-trim.png` });
    await o.page.mouse.up();
    await o.page.locator('[data-testid="play-toggle"]').click();
    await o.page.waitForFunction(() => (document.querySelector('[data-testid="video"]') as HTMLVideoElement).currentTime > 0.3);
    // Passing the end stops at the start of the selection.
    await o.page.waitForFunction(() => {
      const v = document.querySelector('[data-testid="video"]') as HTMLVideoElement;
      return v.paused && v.currentTime === 0;
    });
    expect(await o.page.locator('[data-testid="play-toggle"]').getAttribute('aria-label')).toBe('播放');
    // Back to 100 %: still a trim.
    const moved = centre(await box(o.page, '[data-testid="trim-end"]'));
    await drag(o.page, moved, { x: strip.x + strip.width + 40, y: moved.y });
    const sent = await finish(o, 'copy-button');
    expect(sent).toMatchObject({ actionType: 'copy', startTime: 0, endTime: 12.34, cropAdjusted: true });
    await o.page.close();
  });

  it('a handle released before the page\'s next frame ends where the button was released', async () => {
    const o = await editor(1920, 1080);
    const strip = await box(o.page, '[data-testid="trim-strip"]');
    const quarter = strip.x + 12 + (strip.width - 24) * 0.25;
    // Press, move and release in one task: no frame of the page comes between them, as when a
    // busy page is behind the pointer.
    await o.page.locator('[data-testid="trim-start"]').evaluate((handle, x) => {
      const r = handle.getBoundingClientRect();
      const pointer = (type: string, clientX: number) =>
        new PointerEvent(type, {
          bubbles: true, cancelable: true, clientX, clientY: r.y + r.height / 2,
          button: 0, buttons: type === 'pointerup' ? 0 : 1, pointerId: 1, isPrimary: true,
        });
      handle.dispatchEvent(pointer('pointerdown', r.x + r.width / 2));
      handle.dispatchEvent(pointer('pointermove', x));
      handle.dispatchEvent(pointer('pointerup', x));
    }, quarter);
    const sent = await finish(o, 'copy-button');
    expect(sent).toMatchObject({ startTime: expect.closeTo(12.34 * 0.25, 1), endTime: 12.34, cropAdjusted: true });
    await o.page.close();
  });

  it('renders the reverse file and then the boomerang file, busy meanwhile, and uses them once made', async () => {
    const o = await editor(640, 480, 'gif', { holdPlayOrder: true });
    await tab(o.page, '基础设置');
    const disabled = () => Promise.all(['copy-button', 'export-button'].map((b) => o.page.locator(`[data-testid="${b}"]`).isDisabled()));
    await o.page.locator('[data-testid="order-boomerang"]').click();
    const asked = async () => invoked(await o.calls(), 'generate_video_play_order').map((p) => p.playOrder);
    await expect.poll(asked).toEqual(['reverse']);
    expect(await disabled()).toEqual([true, true]);
    await o.page.evaluate((w) => {
      const mock = (window as unknown as { __kelvoMock: { files: Set<string>; release(c: string): boolean } }).__kelvoMock;
      mock.files.add(`${w}/record-reverse.mp4`);
      mock.release('generate_video_play_order');
    }, WORK);
    await expect.poll(asked).toEqual(['reverse', 'boomerang']);
    expect(await disabled()).toEqual([true, true]);
    await o.page.evaluate((w) => {
      const mock = (window as unknown as { __kelvoMock: { files: Set<string>; release(c: string): boolean } }).__kelvoMock;
      mock.files.add(`${w}/record-boomerang.mp4`);
      mock.release('generate_video_play_order');
    }, WORK);
    await expect.poll(disabled).toEqual([false, false]);
    await o.page.waitForFunction(() => (document.querySelector('[data-testid="video"]') as HTMLVideoElement).src.includes('record-boomerang.mp4'));
    const covers = invoked(await o.calls(), 'plugin:fs|read_dir').map((p) => p.path);
    expect(covers.at(-1)).toBe(`${WORK}/boomerang-covers`);
    // Chosen again later: the existing file at once.
    await o.page.locator('[data-testid="order-normal"]').click();
    await o.page.waitForFunction(() => (document.querySelector('[data-testid="video"]') as HTMLVideoElement).src.includes('record.mp4'));
    await o.page.locator('[data-testid="order-boomerang"]').click();
    await o.page.waitForFunction(() => (document.querySelector('[data-testid="video"]') as HTMLVideoElement).src.includes('record-boomerang.mp4'));
    expect(await asked()).toEqual(['reverse', 'boomerang']);
    await o.page.screenshot({ path: `${SHOTS}/video-crop-gif-settings.png` });
    const sent = await finish(o, 'export-button');
    expect(sent).toMatchObject({ format: 'gif', playOrder: 'boomerang', resolution: '640' });
    await o.page.close();
  });
});

describe('while the recording is finished', () => {
  it('shows the share done, then the failure with its reason', async () => {
    const o = await openEditor(browser, server.origin, services, clip);
    const label = 'video_crop_window_1700000000001';
    await expect.poll(() => o.page.locator('[data-testid="page-spinner"]').count()).toBe(1);
    await o.deliver('video_crop_progress', { percent: 42 }, label);
    await expect.poll(() => o.page.locator('[data-testid="finish-progress"]').textContent()).toBe('正在生成视频 42%');
    await o.deliver('video_crop_progress', { percent: 'x' }, label);
    await o.deliver('video_crop_progress', { percent: 87.6 }, label);
    await expect.poll(() => o.page.locator('[data-testid="finish-progress"]').textContent()).toBe('正在生成视频 88%');
    await o.deliver(
      'video_crop_data',
      { success: false, outputPath: '', format: '', duration: 0, width: 0, height: 0, error: '录屏文件写入失败: No space left on device' },
      label,
    );
    await expect
      .poll(() => o.page.locator('[data-testid="finish-failure"]').textContent())
      .toBe('录制视频生成失败：录屏文件写入失败: No space left on device');
    expect(await o.page.locator('[data-testid="finish-progress"]').count()).toBe(0);
    await o.page.screenshot({ path: `${SHOTS}/video-crop-failure.png` });
    await o.page.close();
  });
});

describe('a play order whose file cannot be made', () => {
  it('shows the command\'s message, keeps the playing file and leaves copy and export usable', async () => {
    const refusal = '视频过长，无法生成倒放视频: 需要约 5000 MB 内存，上限 4096 MB';
    const o = await editor(640, 480, 'gif', { playOrderError: refusal });
    await tab(o.page, '基础设置');
    await o.page.locator('[data-testid="order-reverse"]').click();
    await o.page.getByText(refusal).waitFor();
    const enabled = () => Promise.all(['copy-button', 'export-button'].map((b) => o.page.locator(`[data-testid="${b}"]`).isEnabled()));
    await expect.poll(enabled).toEqual([true, true]);
    expect(await o.page.locator('.k-screenshot-side-spin .ant-spin-spinning').count()).toBe(0);
    expect(await o.page.locator('[data-testid="video"]').evaluate((v) => (v as HTMLVideoElement).src)).toContain('record.mp4');
    expect(await o.page.locator('[data-testid="order-normal"]').getAttribute('class')).toContain('is-selected');
    // The edit goes on: the export sends the order that plays.
    const sent = await finish(o, 'export-button');
    expect(sent).toMatchObject({ format: 'gif', playOrder: 'normal' });
    await o.page.close();
  });
});

describe('text tab', () => {
  it('keeps the blanks typed key by key and draws the text without those at its ends', async () => {
    const o = await editor(1920, 1080);
    const input = o.page.locator('[data-testid="text-input"]');
    await input.click();
    await o.page.keyboard.type(' HELLO KELVO ', { delay: 20 });
    expect(await input.inputValue()).toBe(' HELLO KELVO ');
    await o.page.locator('[data-testid="text-add"]').click();
    await o.page.getByText('文字添加成功').waitFor();
    const element = o.page.locator('[data-testid="board-element"][data-type="text"]');
    await element.locator('img').waitFor();
    // Selecting the text loads what it was drawn with into the form.
    await element.click();
    await expect.poll(() => input.inputValue()).toBe('HELLO KELVO');
    // A blank only: nothing to add.
    await o.page.locator('[data-testid="overlay-board"]').click({ position: { x: 5, y: 5 } });
    await expect.poll(() => input.inputValue()).toBe('');
    await input.click();
    await o.page.keyboard.type('   ');
    expect(await input.inputValue()).toBe('   ');
    expect(await o.page.locator('[data-testid="text-add"]').count()).toBe(0);
    await o.page.keyboard.press('Enter');
    await o.page.getByText('请输入文本内容').waitFor();
    expect(await o.page.locator('[data-testid="board-element"]').count()).toBe(1);
    await o.page.close();
  });

  it('adds a text in a built-in font while the maker\'s font and preset lists fail', async () => {
    services.failing.add('/api/fontApi/v1/list');
    services.failing.add('/api/presetStyleApi/v1/list');
    try {
      const o = await editor(1920, 1080);
      await o.page.getByText('获取字体列表失败').waitFor();
      await o.page.getByText('获取预设样式失败').waitFor();
      // The built-in presets stand in, their previews from the local folder.
      await expect.poll(() => o.page.locator('[data-testid^="preset-T"]').count()).toBe(23);
      services.seen.length = 0;
      await o.page.locator('[data-testid="text-input"]').fill('离线 text');
      await o.page.locator('[data-testid="text-add"]').click();
      await o.page.getByText('文字添加成功').waitFor();
      await o.page.locator('[data-testid="board-element"][data-type="text"] img').waitFor();
      expect(await o.page.getByText('添加文字失败').count()).toBe(0);
      // Drawn in the built-in list's first family, loaded for it.
      expect(services.seen.map((s) => s.url)).toContain('/static/fonts/ttf/SourceHanSansCN-Regular.otf');
      await o.page.close();
    } finally {
      services.failing.clear();
    }
  });
});

describe('overlay board', () => {
  it('sends a sticker on a 320 GIF in scaled output pixels and a text as a PNG written into the work folder', async () => {
    const o = await editor(1920, 1080, 'gif');
    await tab(o.page, '添加贴纸');
    await o.page.locator('[data-testid="sticker-tile"]').first().click();
    await o.page.locator('[data-testid="board-element"][data-type="sticker"] img').waitFor();
    expect(await o.writes()).toEqual([`${STICKERS}/s1.png`]);
    // From x 403 (centred, 120 px wide) to x 100 on the 926 px board.
    const sticker = await box(o.page, '[data-testid="board-element"]');
    const board = await box(o.page, '[data-testid="overlay-board"]');
    expect(sticker.x - board.x).toBe(403);
    await drag(o.page, centre(sticker), { x: centre(sticker).x - 303, y: centre(sticker).y });
    // A moved element is selected after the release, which resets the text form.
    await o.page.locator('[data-testid="element-toolbar"]').waitFor();

    await tab(o.page, '添加文字');
    await o.page.locator('[data-testid="text-input"]').fill('Hello kelvo');
    await o.page.locator('[data-testid="text-add"]').click();
    await o.page.locator('[data-testid="board-element"][data-type="text"]').waitFor();
    await expect.poll(() => o.page.locator('[data-testid="text-input"]').inputValue()).toBe('');

    await tab(o.page, '基础设置');
    await o.page.locator('[data-testid="size-320"]').click();
    await o.page.getByRole('button', { name: '2x', exact: true }).click();
    expect(await o.page.locator('[data-testid="speed-duration"]').textContent()).toBe('6.2s');
    const sent = await finish(o, 'export-button');
    expect(sent).toMatchObject({ format: 'gif', resolution: '320', speed: 2, isInfiniteLoop: true });
    const overlay = sent.overlay as Array<Record<string, unknown>>;
    expect(overlay[0]).toEqual({ path: `${STICKERS}/s1.png`, x: 35, y: 70, width: 42, height: 42, rotate: 0 });
    expect(overlay[1].path).toMatch(new RegExp(`^${WORK}/overlays/[A-Za-z0-9_-]{21}\\.png$`));
    const calls = await o.calls();
    const made = calls.findIndex((c) => c.cmd === 'plugin:fs|mkdir' && (c.payload as { path: string }).path === `${WORK}/overlays`);
    const written = calls.findIndex((c) => c.cmd === 'plugin:fs|write_file' && (c.payload as { path: string }).path === overlay[1].path);
    expect(made).toBeGreaterThan(-1);
    expect(written).toBeGreaterThan(made);
    await o.page.close();
  });

  it('rotates, resizes, copies and deletes a text image, and Backspace in the text field only edits the text', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const o = await editor(1920, 1080, 'mp4', {}, scheme);
      await o.page.locator('[data-testid="text-input"]').fill('Kelvo 录屏');
      await o.page.locator('[data-testid="text-add"]').click();
      const element = o.page.locator('[data-testid="board-element"]').first();
      await element.locator('img').waitFor();
      await element.click();
      await o.page.locator('[data-testid="rotate-handle"]').waitFor();
      // A quarter turn clockwise around the element's centre.
      const c = centre(await box(o.page, '[data-testid="board-element"]'));
      const handle = centre(await box(o.page, '[data-testid="rotate-handle"]'));
      const r = handle.y - c.y;
      await drag(o.page, handle, { x: c.x - r, y: c.y });
      const rotation = await element.evaluate((e) => Number(/rotate\(([-\d.]+)deg\)/.exec((e as HTMLElement).style.transform)?.[1]));
      expect(Math.abs(rotation - 90)).toBeLessThan(2);
      await o.page.locator('[data-testid="element-toolbar"]').waitFor();
      await o.page.screenshot({ path: `${SHOTS}/video-crop-board-${scheme}.png` });
      if (scheme === 'dark') {
        await tab(o.page, '添加贴纸');
        await o.page.waitForFunction(() => {
          const imgs = Array.from(document.querySelectorAll<HTMLImageElement>('[data-testid="sticker-tile"] img')).slice(0, 9);
          return imgs.length === 9 && imgs.every((i) => i.complete && i.naturalWidth > 0);
        });
        await o.page.screenshot({ path: `${SHOTS}/video-crop-stickers-dark.png` });
        await o.page.close();
        continue;
      }
      const width0 = (await box(o.page, '[data-testid="board-element"]')).width;
      const corner = centre(await box(o.page, '[data-testid="corner-br"]'));
      // The box is turned: the corner handle's own movement is horizontal.
      await drag(o.page, corner, { x: corner.x + 60, y: corner.y });
      await expect.poll(async () => (await box(o.page, '[data-testid="board-element"]')).height).toBeGreaterThan(width0);
      await o.page.locator('[data-testid="element-copy"]').click();
      await expect.poll(() => o.page.locator('[data-testid="board-element"]').count()).toBe(2);
      // Backspace while typing edits the text, not the board.
      await o.page.locator('[data-testid="text-input"]').click();
      await o.page.keyboard.press('End');
      await o.page.keyboard.press('Backspace');
      expect(await o.page.locator('[data-testid="board-element"]').count()).toBe(2);
      await o.page.locator('[data-testid="element-delete"]').click();
      await expect.poll(() => o.page.locator('[data-testid="board-element"]').count()).toBe(1);
      expect(o.errors).toEqual([]);
      await o.page.close();
    }
  });
});

describe('sticker tab', () => {
  it('pages 15, 15 and 1 stickers as the list scrolls, then shows the end text', async () => {
    const o = await editor(1920, 1080);
    services.seen.length = 0;
    await tab(o.page, '添加贴纸');
    const tiles = o.page.locator('[data-testid="sticker-tile"]');
    await expect.poll(() => tiles.count()).toBe(15);
    expect(await o.page.locator('[data-testid="sticker-upload"]').innerText()).toBe('上传');
    expect(await o.page.locator('[data-testid="sticker-download"]').count()).toBe(15);
    await o.page.screenshot({ path: `${SHOTS}/video-crop-stickers.png` });
    for (const expected of [30, 31]) {
      await o.page.locator('[data-testid="sticker-scroll"]').evaluate((e) => e.scrollTo(0, e.scrollHeight));
      await expect.poll(() => tiles.count()).toBe(expected);
    }
    await expect.poll(() => o.page.locator('[data-testid="sticker-end"]').textContent()).toBe('没有更多贴纸了');
    const pages = services.seen.filter((s) => s.url.endsWith('/pageQuery')).map((s) => JSON.parse(s.body.toString()));
    expect(pages).toEqual([1, 2, 3].map((pageIndex) => ({ pageIndex, pageSize: 15, categoryId: 1 })));
    await o.page.close();
  });

  it('never writes a sticker whose name leaves its folder', async () => {
    const o = await editor(1920, 1080);
    await tab(o.page, '添加贴纸');
    await o.page.getByRole('button', { name: '夏日' }).click();
    const tile = o.page.locator('[data-testid="sticker-tile"][data-name="../evil.png"]');
    await tile.waitFor();
    await tile.click();
    await o.page.getByText('添加贴纸失败').waitFor();
    expect(await o.writes()).toEqual([]);
    expect(await o.page.locator('[data-testid="board-element"]').count()).toBe(0);
    await o.page.close();
  });

  it('offline shows the 15 built-in stickers from the cache without download icons', async () => {
    const o = await editor(1920, 1080, 'mp4', { online: false });
    await tab(o.page, '添加贴纸');
    const tiles = o.page.locator('[data-testid="sticker-tile"]');
    await expect.poll(() => tiles.count()).toBe(15);
    expect(await tiles.first().getAttribute('data-name')).toBe('xr24.png');
    expect(await o.page.locator('[data-testid="sticker-download"]').count()).toBe(0);
    await o.page.close();
  });
});
