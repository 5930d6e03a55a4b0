import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';

import { drag, named } from './overlayFixture';
import { launchBrowser, openPage, type Browser, type Call, type OpenedPage } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

// The recording overlay (screenRecording.html in `screen_recording_panel_all`) over a fake
// native side that answers the microphone list.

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

const MICS = { microphone: [{ index: 3, name: 'alsa_input.usb-mic', is_default: true }] };

async function open(on: Browser, colorScheme: 'light' | 'dark' = 'light', mics: unknown = MICS): Promise<OpenedPage> {
  const o = await openPage(
    on,
    `${server.origin}/screenRecording.html`,
    {
      label: 'screen_recording_panel_all',
      replies: { get_audio_devices_event: mics, 'plugin:window|scale_factor': on.deviceScaleFactor },
    },
    { width: 1280, height: 800 },
    colorScheme,
  );
  onTestFinished(() => o.page.close());
  await o.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'screen_recording_panel_loaded_event'),
  );
  // The native side sends the desktop in device pixels over its scale factor.
  await o.deliver('screen_recording_data', { label: 'screen_recording_panel_all', width: 1280, height: 800 });
  await o.page.locator('[data-testid="recording-surface"]').waitFor();
  return o;
}

async function sent(o: OpenedPage, cmd: string, timeout = 5000): Promise<Record<string, unknown>> {
  await expect.poll(async () => (await o.calls()).filter(named(cmd)).length, { timeout }).toBeGreaterThan(0);
  return (await o.calls()).filter(named(cmd))[0].payload as Record<string, unknown>;
}

describe('the recording overlay', () => {
  it('at a device-pixel ratio of 1.5 starts 2 pixels inside the region and reports it whole after the countdown', async () => {
    const o = await open(fine);
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 200 });
    await expect.poll(() => o.page.locator('[data-testid="recording-size"]').textContent()).toBe('200*100');
    expect(await sent(o, 'drawn_screen_recording_event')).toBeDefined();
    await o.page.locator('[data-testid="start-recording"]').click();
    expect(await sent(o, 'start_screen_recording_event')).toEqual({
      screenId: 'all',
      x: 152,
      y: 152,
      width: 296,
      height: 146,
      clarity: '1080P',
      format: 'mp4',
      microphone: '',
      speaker: true,
    });
    await o.page.locator('[data-testid="countdown"]').waitFor();
    // The countdown runs out by itself.
    expect(await sent(o, 'set_recording_start_time_event', 20000)).toEqual({ seconds: 3, screenId: 'all', x: 150, y: 150, width: 300, height: 150 });
    await expect.poll(() => o.page.locator('[data-testid="countdown"]').count()).toBe(0);
    expect(await o.page.locator('[data-testid="recording-toolbar"]').count()).toBe(0);
    expect(o.errors).toEqual([]);
  });

  it('lists microphones by their descriptions and records from the chosen one by its name', async () => {
    const o = await open(browser, 'light', {
      microphone: [
        { index: 1, name: 'alsa_input.pci-0000_00_1f.3.analog-stereo', is_default: true, description: '内置音频 模拟立体声' },
        { index: 4, name: 'alsa_input.usb-Blue_Yeti-00.analog-stereo', is_default: false, description: 'Yeti Stereo Microphone' },
        // A source without a description is shown by its name.
        { index: 6, name: 'kelvo_microphone', is_default: false, description: '' },
      ],
    });
    await drag(o.page, { x: 100, y: 100 }, { x: 500, y: 300 });
    await o.page.locator('[data-testid="sound"]').click();
    const panel = o.page.locator('[data-testid="sound-panel"]');
    // Switched on, the default one is chosen.
    await panel.locator('button[role="switch"]').first().click();
    await expect.poll(() => panel.locator('.k-screenshot-select-selection-item').first().textContent()).toBe('内置音频 模拟立体声 (默认)');
    await panel.locator('.k-screenshot-select').first().click();
    const options = o.page.locator('.k-screenshot-select-dropdown:visible .k-screenshot-select-item-option');
    await expect.poll(() => options.allInnerTexts()).toEqual(['内置音频 模拟立体声 (默认)', 'Yeti Stereo Microphone', 'kelvo_microphone', '禁用']);
    await options.filter({ hasText: 'Yeti Stereo Microphone' }).click();
    await o.page.locator('[data-testid="start-recording"]').click();
    expect(await sent(o, 'start_screen_recording_event')).toMatchObject({ microphone: 'alsa_input.usb-Blue_Yeti-00.analog-stereo' });
    expect(o.errors).toEqual([]);
  });

  it('a GIF sends no microphone and no speaker; a small drag gives 50*50; a click picks a window', async () => {
    const o = await open(browser);
    await o.deliver('screen_recording_window_positions', [['编辑器', 400, 300, 300, 200, 5]]);
    await o.page.mouse.move(500, 350);
    await o.page.mouse.down();
    await o.page.mouse.up();
    await expect.poll(() => o.page.locator('[data-testid="recording-size"]').textContent()).toBe('300*200');
    await o.page.locator('[data-testid="format"]').click();
    await o.page.locator('.k-screenshot-select-item-option[title="GIF"]').click();
    await o.page.locator('[data-testid="start-recording"]').click();
    expect(await sent(o, 'start_screen_recording_event')).toMatchObject({ x: 402, y: 302, width: 296, height: 196, format: 'gif', microphone: '', speaker: false });
    await o.page.locator('[data-testid="countdown-cancel"]').click();
    await sent(o, 'cancel_screen_recording_event');
    await o.page.locator('[data-testid="recording-toolbar"]').waitFor();

    await o.deliver('screen_recording_clear', null);
    await expect.poll(() => o.page.locator('[data-testid="recording-surface"]').count()).toBe(0);
    await o.deliver('screen_recording_data', { label: 'screen_recording_panel_all', width: 1280, height: 800 });
    await drag(o.page, { x: 600, y: 400 }, { x: 610, y: 410 });
    await expect.poll(() => o.page.locator('[data-testid="recording-size"]').textContent()).toBe('50*50');
  });

  it('keeps the chosen aspect ratio while a handle resizes, and opens the sound panel on screen by the edges', async () => {
    const o = await open(browser);
    const size = () => o.page.locator('[data-testid="recording-size"]').textContent();
    const pull = async (handle: string, dx: number, dy: number) => {
      const box = await o.page.locator(`[data-handle="${handle}"]`).boundingBox();
      if (!box) throw new Error(`no ${handle} handle`);
      await drag(o.page, { x: box.x + 5, y: box.y + 5 }, { x: box.x + 5 + dx, y: box.y + 5 + dy });
    };
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 200 });
    await o.page.locator('[data-testid="proportion"]').click();
    await o.page.locator('.k-screenshot-select-item-option[title="16:9"]').click();
    await expect.poll(size).toBe('200*113');
    await pull('right-bottom', 120, 0);
    await expect.poll(size).toBe('320*180');
    await pull('bottom', 0, 90);
    await expect.poll(size).toBe('480*270');
    // The bottom edge holds; the top goes up to keep the ratio.
    await pull('left-top', -200, -50);
    await expect.poll(size).toBe('580*326');
    const region = await o.page.locator('[data-testid="recording-move"]').boundingBox();
    expect(region).toMatchObject({ x: 0, y: 44, width: 580, height: 326 });

    // A region by the bottom-right corner: the toolbar below it has 90 px left under its top.
    await o.deliver('screen_recording_clear', null);
    await o.deliver('screen_recording_data', { label: 'screen_recording_panel_all', width: 1280, height: 800 });
    await drag(o.page, { x: 900, y: 600 }, { x: 1270, y: 700 });
    const bar = await o.page.locator('[data-testid="recording-toolbar"]').boundingBox();
    await o.page.locator('[data-testid="sound"]').click();
    const panel = await o.page.locator('[data-testid="sound-panel"]').boundingBox();
    if (!bar || !panel) throw new Error('no toolbar or sound panel');
    expect(bar.y).toBe(710);
    expect(panel.y + panel.height).toBeLessThanOrEqual(bar.y);
    expect(panel.x).toBeGreaterThanOrEqual(0);
    expect(panel.x + panel.width).toBeLessThanOrEqual(1280);
    expect(panel.width).toBe(416);
    expect(o.errors).toEqual([]);
  });

  it('leaves the dimming to its window: the undimmed rectangle goes there in device pixels as it changes', async () => {
    const holes = (o: OpenedPage) => o.page.evaluate(() => (window as unknown as { __kelvoMock: { holes: unknown[] } }).__kelvoMock.holes);
    const lastHole = async (o: OpenedPage) => (await holes(o)).at(-1);
    const o = await open(fine);
    // Given at load and again with the opening's data: the window dims the frozen desktop.
    expect((await holes(o))[0]).toEqual([]);
    expect(await lastHole(o)).toEqual([]);
    expect(await o.page.locator('.k-screenshot-dim').count()).toBe(0);
    await o.deliver('screen_recording_window_positions', [['编辑器', 300, 150, 600, 450, 5]]);
    await o.page.mouse.move(300, 200);
    await expect.poll(() => lastHole(o)).toEqual([300, 150, 600, 450]);
    await o.page.mouse.move(20, 20);
    await expect.poll(() => lastHole(o)).toEqual([]);
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 200 });
    await expect.poll(() => o.page.locator('[data-testid="recording-size"]').textContent()).toBe('200*100');
    expect(await lastHole(o)).toEqual([150, 150, 300, 150]);
    // The next opening's picture starts undimmed nowhere: the page says so again.
    const before = (await holes(o)).length;
    await o.deliver('screen_recording_clear', null);
    await o.deliver('screen_recording_data', { label: 'screen_recording_panel_all', width: 1280, height: 800 });
    await expect.poll(async () => (await holes(o)).length).toBeGreaterThan(before);
    expect(await lastHole(o)).toEqual([]);
    expect(await o.page.locator('.k-screenshot-dim').count()).toBe(0);
    expect(o.errors).toEqual([]);
  });

  it('drags the toolbar by its background, inside the surface, until the region changes', async () => {
    const o = await open(browser);
    const toolbar = o.page.locator('[data-testid="recording-toolbar"]');
    await drag(o.page, { x: 500, y: 100 }, { x: 1200, y: 400 });
    const placed = await toolbar.boundingBox();
    const input = await o.page.locator('[data-testid="region-width"]').boundingBox();
    if (!placed || !input) throw new Error('no toolbar');
    // A press on one of its controls does not move it.
    await drag(o.page, { x: input.x + 5, y: input.y + 5 }, { x: input.x + 100, y: input.y + 100 });
    expect(await toolbar.boundingBox()).toEqual(placed);
    // Its padding does; the bottom edge of the surface stops it.
    await drag(o.page, { x: placed.x + 4, y: placed.y + 22 }, { x: placed.x - 296, y: 790 });
    expect(await toolbar.boundingBox()).toMatchObject({ x: placed.x - 300, y: 800 - 44 });
    // A new width places it under the region again.
    await o.page.locator('[data-testid="region-width"]').fill('300');
    await o.page.locator('[data-testid="region-width"]').press('Enter');
    await expect.poll(async () => {
      const b = await toolbar.boundingBox();
      return b && [Math.round(b.x + b.width), b.y];
    }).toEqual([800, 410]);
    expect(o.errors).toEqual([]);
  });
});
