import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';

import { DEFAULT_TOOL_SHORTCUTS } from '../../src/shortcuts/config';
import { drag, KNOWN, named, openOverlay, type Overlay, type OverlayOptions } from './overlayFixture';
import { launchBrowser, settle, type Browser, type Call } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});


async function open(options: OverlayOptions = {}, on: Browser = browser): Promise<Overlay> {
  return openOverlay(on, server.origin, {
    ...options,
    store: { appShortcuts: DEFAULT_TOOL_SHORTCUTS, color_picker_mode: 'hex', ...options.store },
  });
}

const payloadOf = async (o: Overlay, cmd: string) => (await o.commands(named(cmd))).map((c) => c.payload);

async function waitFor(o: Overlay, cmd: string, count = 1): Promise<Call[]> {
  await o.page.waitForFunction(
    ([name, n]) =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.filter((c) => c.cmd === name).length >= (n as number),
    [cmd, count] as const,
  );
  return o.commands(named(cmd));
}

// Commands after the hand-shake, without the settings and path plumbing.
async function actions(o: Overlay): Promise<string[]> {
  const skip = new Set(['activate_screenshot_window_by_cursor', 'screenshot_qr_code_event', 'drawn_screenshot_event', 'read_screenshot_pixels']);
  return (await o.commands()).map((c) => c.cmd).filter((c) => !skip.has(c) && c !== 'screenshot_panel_loaded_event');
}

describe('hand-shake', () => {
  it('registers its listeners in order, announces itself to main and reports itself loaded once', async () => {
    const o = await open();
    const handshake = async () =>
      (await o.calls()).filter(
        (c) =>
          (c.cmd === 'plugin:event|listen' && ['screenshot_data', 'screenshot_clear', 'screenshot_window_positions'].includes((c.payload as { event: string }).event)) ||
          c.cmd === 'plugin:event|emit_to' ||
          c.cmd === 'screenshot_panel_loaded_event' ||
          (c.cmd === 'plugin:event|emit' && (c.payload as { event: string }).event === 'screenshot_panel_loaded_event'),
      );
    await expect.poll(handshake).toEqual([
      { cmd: 'plugin:event|listen', payload: { event: 'screenshot_data' } },
      { cmd: 'plugin:event|emit_to', payload: { target: 'main', event: 'screenshot_frontend_loaded', payload: {} } },
      { cmd: 'plugin:event|listen', payload: { event: 'screenshot_clear' } },
      { cmd: 'plugin:event|listen', payload: { event: 'screenshot_window_positions' } },
      { cmd: 'screenshot_panel_loaded_event', payload: {} },
      { cmd: 'plugin:event|emit', payload: { event: 'screenshot_panel_loaded_event', payload: {} } },
    ]);
    // Without a capture nothing is shown.
    expect(await o.page.locator('[data-testid="overlay"]').count()).toBe(0);
    // A payload without a file name is ignored.
    await o.deliver('screenshot_data', { label: 'screenshot_panel_all', width: 1280, height: 800 });
    await settle(o.page);
    expect(await o.page.locator('[data-testid="overlay"]').count()).toBe(0);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('dims the desktop without loading a picture, reads pixels where shown and asks for the focus', async () => {
    const o = await open();
    const loads: string[] = [];
    o.page.on('request', (r) => loads.push(r.url()));
    await o.capture();
    // The native side paints the frozen desktop: the page loads no picture of it.
    expect(await o.page.locator('[data-testid="overlay"] img').count()).toBe(0);
    expect(loads.filter((u) => u.includes('screenshot_bg_all'))).toEqual([]);
    const reads = (await payloadOf(o, 'read_screenshot_pixels')) as Array<{ width: number; height: number }>;
    expect(reads.length).toBeGreaterThan(0);
    for (const r of reads) expect(r.width * r.height).toBeLessThanOrEqual(64 * 64);
    expect(await payloadOf(o, 'activate_screenshot_window_by_cursor')).toEqual([{}]);
    const logged = (await o.calls()).filter((c) => c.cmd === 'plugin:log|log').map((c) => (c.payload as { message: string }).message);
    expect(logged).toContain(
      '[截图] 前端收到截图数据: {"label":"screenshot_panel_all","width":1280,"height":800,"mainScaleFactor":1,"from":"screenshot"}',
    );
    await o.page.close();
  });
});

describe('dimming', () => {
  const holes = (o: Overlay) => o.page.evaluate(() => (window as unknown as { __kelvoMock: { holes: unknown[] } }).__kelvoMock.holes);
  const lastHole = async (o: Overlay) => (await holes(o)).at(-1);

  it('is the window\'s: the page gives it the undimmed rectangle in device pixels and what to draw around it', async () => {
    const fine = await launchBrowser({ deviceScaleFactor: 1.5 });
    onTestFinished(() => fine.close());
    const o = await open({}, fine);
    // Given at load, before any capture: the window dims every frozen desktop from the start.
    await expect.poll(() => holes(o)).toEqual([[]]);
    await o.capture({ windows: [['编辑器', 301, 151, 641, 481, 3]] });
    // The highlighted window, back in the device pixels it came in, with its frame only
    // (flags: 1 the frame, 2 the handles; then the size label and the device pixel ratio).
    await o.page.mouse.move(400, 300);
    await expect.poll(() => lastHole(o)).toEqual([301, 151, 641, 481, 1, '', 1.5]);
    await o.page.mouse.move(10, 10);
    await expect.poll(() => lastHole(o)).toEqual([]);
    // A selection: its frame, handles and size label.
    await drag(o.page, { x: 100, y: 100 }, { x: 740, y: 580 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('640*480');
    expect(await lastHole(o)).toEqual([150, 150, 960, 720, 3, '640*480', 1.5]);
    // Moved by its inside, the hole goes with it.
    await drag(o.page, { x: 400, y: 300 }, { x: 450, y: 320 });
    await expect.poll(() => lastHole(o)).toEqual([225, 180, 960, 720, 3, '640*480', 1.5]);
    // Resized by its right-bottom handle.
    await drag(o.page, { x: 790, y: 600 }, { x: 690, y: 500 });
    await expect.poll(() => lastHole(o)).toEqual([225, 180, 810, 570, 3, '540*380', 1.5]);
    // In editing mode the frame stays, without handles and label.
    await o.page.keyboard.press('Digit1');
    await expect.poll(() => lastHole(o)).toEqual([225, 180, 810, 570, 1, '', 1.5]);
    // The next capture leaves the window's own first cut alone until the pointer shows where
    // it is: the first hole sent is the one under the pointer, no empty one before it.
    await o.page.mouse.move(400, 300);
    const before = (await holes(o)).length;
    await o.capture({ windows: [['编辑器', 301, 151, 641, 481, 3]] });
    await o.page.mouse.move(410, 310);
    await expect.poll(async () => (await holes(o)).slice(before)).toEqual([[301, 151, 641, 481, 1, '', 1.5]]);
    await o.page.mouse.move(10, 10);
    await expect.poll(() => lastHole(o)).toEqual([]);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });
});

describe('selection', () => {
  it('dragging from (100,100) to (740,580) shows 640*480, reports the selection and copies it', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 740, y: 580 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('640*480');
    await expect.poll(() => o.page.locator('[data-testid="toolbar"]').evaluate((e) => getComputedStyle(e).visibility)).toBe('visible');
    expect(await payloadOf(o, 'drawn_screenshot_event')).toEqual([{}]);
    expect(await payloadOf(o, 'screenshot_qr_code_event')).toEqual([{ monitorId: 'all', x: 100, y: 100, width: 640, height: 480 }]);

    await o.page.locator('button[aria-label="复制"]').click();
    await waitFor(o, 'hide_fullscreen_panel');
    // The copy is asked for first: the overlay closes while the native side works.
    expect(await actions(o)).toEqual(['screenshot_crop_event', 'hide_fullscreen_panel']);
    expect(await payloadOf(o, 'hide_fullscreen_panel')).toEqual([{ panelType: 'screenshot', flag: '' }]);
    expect(await payloadOf(o, 'screenshot_crop_event')).toEqual([
      { monitorId: 'all', x: 100, y: 100, width: 640, height: 480, maskData: '', actionType: 'copy', filePath: '', autoSavePath: '' },
    ]);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('at ratio 1.5 sends device pixels, rounded', async () => {
    const fine = await launchBrowser({ deviceScaleFactor: 1.5 });
    onTestFinished(() => fine.close());
    const o = await open({}, fine);
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 740, y: 580 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('640*480');
    await o.page.keyboard.press('Enter');
    expect((await waitFor(o, 'screenshot_crop_event'))[0].payload).toMatchObject({ x: 150, y: 150, width: 960, height: 720 });
    await o.page.close();

    // A window of odd device geometry: its CSS rectangle converts back to the same pixels.
    const w = await open({}, fine);
    await w.capture({ windows: [['编辑器', 301, 151, 641, 481, 3]] });
    await w.page.mouse.move(400, 300);
    await w.page.mouse.down();
    await w.page.mouse.up();
    await w.page.keyboard.press('Enter');
    expect((await waitFor(w, 'screenshot_crop_event'))[0].payload).toMatchObject({ x: 301, y: 151, width: 641, height: 481 });
    await w.page.close();
  });

  it('a click over a window selects exactly its frame, of two overlapping the upper one', async () => {
    const o = await open();
    await o.capture({
      windows: [
        ['桌面 - 显示器 abc', 0, 0, 1280, 800, 0],
        ['下层', 100, 100, 500, 400, 4],
        ['上层', 350, 250, 400, 300, 7],
      ],
    });
    // Only the lower window here.
    await o.page.mouse.move(150, 150);
    await o.page.mouse.down();
    await o.page.mouse.up();
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('500*400');
    await o.page.keyboard.press('Enter');
    expect((await waitFor(o, 'screenshot_crop_event'))[0].payload).toMatchObject({ x: 100, y: 100, width: 500, height: 400 });

    // Where both overlap, the upper one.
    await o.capture({
      windows: [
        ['下层', 100, 100, 500, 400, 4],
        ['上层', 350, 250, 400, 300, 7],
      ],
    });
    await o.page.mouse.move(400, 300);
    await o.page.mouse.down();
    await o.page.mouse.up();
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('400*300');
    await o.page.keyboard.press('Enter');
    expect((await waitFor(o, 'screenshot_crop_event', 2))[1].payload).toMatchObject({ x: 350, y: 250, width: 400, height: 300 });
    await o.page.close();
  });

  it('moves and resizes with the handles, and stops at the border', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 200, y: 200 }, { x: 400, y: 300 });
    // The right-bottom handle by (+50, +20).
    await drag(o.page, { x: 400, y: 300 }, { x: 450, y: 320 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('250*120');
    // Moved far left: stops at x 0 with its size.
    await drag(o.page, { x: 300, y: 250 }, { x: 1, y: 250 });
    await o.page.keyboard.press('Enter');
    expect((await waitFor(o, 'screenshot_crop_event'))[0].payload).toMatchObject({ x: 0, y: 200, width: 250, height: 120 });
    await o.page.close();
  });

  it('the pointer shows what a press on the selection takes: its handles, its inside, nothing', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 200, y: 200 }, { x: 400, y: 300 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('200*100');
    const cursor = () => o.page.locator('[data-testid="overlay"]').evaluate((e) => getComputedStyle(e).cursor);
    const cases: Array<[string, number, number, string]> = [
      ['the left-top handle', 196, 197, 'nwse-resize'],
      ['the top handle', 300, 204, 'ns-resize'],
      ['the top-right handle, at its square\'s last pixel', 404, 204, 'nesw-resize'],
      ['the right handle', 400, 250, 'ew-resize'],
      ['the right-bottom handle', 401, 301, 'nwse-resize'],
      ['the bottom handle', 300, 296, 'ns-resize'],
      ['the bottom-left handle', 200, 300, 'nesw-resize'],
      ['the left handle', 195, 250, 'ew-resize'],
      ['inside', 300, 250, 'move'],
      ['just past the right handle\'s square', 405, 250, 'default'],
      ['outside', 600, 500, 'default'],
    ];
    for (const [what, x, y, shape] of cases) {
      await o.page.mouse.move(x, y);
      await expect.poll(cursor, { message: what }).toBe(shape);
    }
    // A double click on a handle does nothing; inside the selection it copies.
    await o.page.mouse.dblclick(400, 250);
    await o.page.mouse.dblclick(300, 250);
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    expect(crop.payload).toMatchObject({ x: 200, y: 200, width: 200, height: 100, actionType: 'copy' });
    expect(await payloadOf(o, 'screenshot_crop_event')).toHaveLength(1);
    await o.page.close();
  });

  it('in editing mode the selection takes no press for moving or resizing', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 200, y: 200 }, { x: 400, y: 300 });
    await o.page.keyboard.press('Digit1');
    await o.page.waitForSelector('.k-screenshot-editor canvas');
    await o.page.mouse.move(400, 300);
    await expect.poll(() => o.page.locator('[data-testid="overlay"]').evaluate((e) => getComputedStyle(e).cursor)).not.toBe('nwse-resize');
    // A rectangle drawn from the corner handle's place leaves the selection as it was.
    await drag(o.page, { x: 400, y: 300 }, { x: 350, y: 260 });
    await o.page.keyboard.press('Enter');
    expect((await waitFor(o, 'screenshot_crop_event'))[0].payload).toMatchObject({ x: 200, y: 200, width: 200, height: 100 });
    await o.page.close();
  });

  it('a 5 x 5 selection moves when grabbed in its middle', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 300, y: 200 }, { x: 305, y: 205 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('5*5');
    await drag(o.page, { x: 302, y: 202 }, { x: 352, y: 242 });
    await o.page.keyboard.press('Enter');
    expect((await waitFor(o, 'screenshot_crop_event'))[0].payload).toMatchObject({ x: 350, y: 240, width: 5, height: 5 });
    await o.page.close();
  });

  it('a selection in another overlay stops drawing here until it is reported again', async () => {
    const o = await open();
    await o.capture();
    await o.deliver('screenshot_drawn', null);
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 300 });
    await settle(o.page);
    expect(await o.page.locator('[data-testid="size-label"]').count()).toBe(0);
    await o.deliver('screenshot_drawn', null);
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 300 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('200*200');
    // Its own report does not stop it.
    await o.deliver('screenshot_drawn', null);
    await drag(o.page, { x: 300, y: 300 }, { x: 350, y: 320 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('250*220');
    await o.page.close();
  });
});

// The editor's own canvas and a PNG data address, compared pixel by pixel: how many pixels
// differ in alpha or, where drawn, in colour.
async function maskAgainstCanvas(o: Overlay, shown: number[], mask: string): Promise<{ drawn: number; differ: number }> {
  return o.page.evaluate(
    async ([pixels, src]) => {
      const img = new Image();
      img.src = src as string;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const ctx = c.getContext('2d')!;
      ctx.drawImage(img, 0, 0);
      const m = ctx.getImageData(0, 0, c.width, c.height).data;
      const s = pixels as number[];
      if (s.length !== m.length) return { drawn: -1, differ: -1 };
      let drawn = 0;
      let differ = 0;
      for (let i = 0; i < m.length; i += 4) {
        if (s[i + 3] > 0) drawn++;
        const off = Math.abs(m[i + 3] - s[i + 3]) > 2 || (s[i + 3] > 0 && [0, 1, 2].some((k) => Math.abs(m[i + k] - s[i + k]) > 2));
        if (off) differ++;
      }
      return { drawn, differ };
    },
    [shown, mask] as const,
  );
}

describe('editing', () => {
  // Each row: steps through the toolbar's buttons (real presses) and keys, then Enter; the
  // copied layer is what the editor's canvas showed at that moment.
  type Step = (o: Overlay) => Promise<void>;
  const button = (label: string): Step => (o) => o.page.locator(`button[aria-label="${label}"]`).click();
  const stroke = (label: string, from: [number, number], to: [number, number]): Step => async (o) => {
    await button(label)(o);
    await o.page.waitForSelector('.k-screenshot-editor canvas');
    await drag(o.page, { x: from[0], y: from[1] }, { x: to[0], y: to[1] });
  };
  const typed = (label: string, at: [number, number], text: string): Step => async (o) => {
    await button(label)(o);
    await o.page.waitForSelector('.k-screenshot-editor canvas');
    await o.page.mouse.click(...at);
    // A callout's note opens for typing a moment after the press.
    await o.page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
    await o.page.keyboard.type(text);
  };
  const key = (k: string): Step => (o) => o.page.keyboard.press(k);
  const text = typed('文字', [150, 150], 'Hello 你好');
  const undoButton = button('撤销');
  const undoKey = key('Control+z');
  // A press on an empty spot ends the shape's selection, so that no handles are on the canvas.
  const deselect: Step = (o) => o.page.mouse.click(590, 490);
  const sequences: Array<[string, Step[]]> = [
    ['text, highlight, mosaic, undo twice by the button', [text, stroke('高亮', [300, 300], [400, 380]), stroke('马赛克', [200, 400], [500, 450]), undoButton, undoButton]],
    ['text, callout, mosaic, undo twice by the key', [text, typed('序号', [450, 200], 'note'), stroke('马赛克', [200, 400], [500, 450]), undoKey, undoKey]],
    ['rectangle, arrow, undo, ellipse', [stroke('矩形', [150, 150], [250, 250]), stroke('箭头', [300, 300], [450, 320]), undoButton, stroke('椭圆', [300, 150], [400, 220]), deselect]],
    ['pen, text, undo by the button', [stroke('画笔', [150, 300], [350, 420]), text, undoButton]],
    ['highlight, rectangle, undo, highlight', [stroke('高亮', [150, 150], [250, 250]), stroke('矩形', [300, 300], [400, 400]), undoKey, stroke('高亮', [350, 150], [450, 250]), deselect]],
    ['rectangle in a new colour, undo the colour', [stroke('矩形', [150, 150], [300, 300]), button('#027FFF'), undoButton, deselect]],
    ['rectangle deleted, deletion undone', [stroke('矩形', [150, 150], [300, 300]), key('Backspace'), undoButton, deselect]],
  ];
  it.each(sequences)('copies what the canvas shows after %s', async (_name, steps) => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 600, y: 500 });
    for (const step of steps) {
      await step(o);
      await settle(o.page);
    }
    // What the user sees at the moment of the copy key (handles are on the engine's upper canvas).
    const shown = await o.page.evaluate(() => {
      const c = document.querySelector('.k-screenshot-editor canvas.lower-canvas') as HTMLCanvasElement;
      return Array.from(c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data);
    });
    await o.page.keyboard.press('Enter');
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    const { maskData } = crop.payload as { maskData: string };
    expect(maskData).toMatch(/^data:image\/png;base64,/);
    const { drawn, differ } = await maskAgainstCanvas(o, shown, maskData);
    expect(drawn).toBeGreaterThan(0);
    expect(differ).toBe(0);
    await o.page.close();
  });


  it('copies the selection with the annotation layer, through the editor clearing itself', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 500, y: 400 });
    await o.page.locator('button[aria-label="矩形"]').click();
    await o.page.waitForSelector('.k-screenshot-editor canvas');
    await settle(o.page);
    await drag(o.page, { x: 150, y: 150 }, { x: 300, y: 260 });
    // The new rectangle is selected, and the copy key still copies.
    await o.page.keyboard.press('Enter');
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    expect(crop.payload).toMatchObject({ x: 100, y: 100, width: 400, height: 300, actionType: 'copy' });
    const mask = (crop.payload as { maskData: string }).maskData;
    expect(mask).toMatch(/^data:image\/png;base64,/);
    // The mask has the selection's device-pixel size.
    const size = await o.page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    }, mask);
    expect(size).toEqual([400, 300]);
    await waitFor(o, 'hide_fullscreen_panel');
    expect(await actions(o)).toEqual(['crop_image_event', 'screenshot_crop_event', 'hide_fullscreen_panel']);
    await o.page.close();
  });
});

describe('input right after a tool key', () => {
  // The tool key's effect must not wait for the native side: the crop of the selection and the
  // settings reads are held until the gesture is over.
  const slowNative = async (o: Overlay) => {
    await o.hold('crop_image_event');
    await o.hold('plugin:store|get');
  };
  const answerNative = async (o: Overlay) => {
    await o.release('crop_image_event');
    await o.release('plugin:store|get');
  };
  const engines: Array<[string, boolean]> = [
    ['with the editor engine loaded', false],
    ['while the editor engine still loads', true],
  ];

  it.each(engines)('a drag at once after the rectangle key draws the rectangle, %s', async (_name, loading) => {
    const o = await open({ holdEditorEngine: loading });
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 600, y: 500 });
    if (!loading) await o.editorEngineLoaded();
    await slowNative(o);
    await o.page.keyboard.press('Digit1');
    await drag(o.page, { x: 150, y: 150 }, { x: 300, y: 260 });
    if (loading) o.releaseEditorEngine();
    await o.page.waitForSelector('.k-screenshot-editor canvas');
    await answerNative(o);
    await o.page.keyboard.press('Enter');
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    // The selection stayed where it was, and the rectangle is on the layer.
    expect(crop.payload).toMatchObject({ x: 100, y: 100, width: 500, height: 400, actionType: 'copy' });
    expect((crop.payload as { maskData: string }).maskData).toMatch(/^data:image\/png;base64,/);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it.each([['Enter'], ['Control+c']])('the rectangle key, a drag and %s before the editor engine has loaded copy the rectangle', async (copyKey) => {
    const o = await open({ holdEditorEngine: true });
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 500, y: 400 });
    await o.page.keyboard.press('Digit1');
    await drag(o.page, { x: 150, y: 150 }, { x: 300, y: 260 });
    await o.page.keyboard.press(copyKey);
    o.releaseEditorEngine();
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    expect(crop.payload).toMatchObject({ x: 100, y: 100, width: 400, height: 300, actionType: 'copy' });
    // The rectangle's left edge, 50 px into the selection, is drawn on the layer.
    const edge = await o.page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      const row = g.getImageData(40, 80, 20, 1).data;
      let opaque = 0;
      for (let i = 3; i < row.length; i += 4) if (row[i] > 128) opaque++;
      return opaque;
    }, (crop.payload as { maskData: string }).maskData);
    expect(edge).toBeGreaterThan(0);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it.each(engines)('letters typed after a click at once after the text key go into the text box, %s', async (_name, loading) => {
    const o = await open({ holdEditorEngine: loading });
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 600, y: 500 });
    if (!loading) await o.editorEngineLoaded();
    await slowNative(o);
    await o.page.keyboard.press('Digit6');
    await o.page.mouse.click(200, 200);
    // Translate, pin, save and extract-text keys, had they reached the toolbar.
    await o.page.keyboard.type('frost');
    if (loading) o.releaseEditorEngine();
    await expect
      .poll(() => o.page.evaluate(() => (document.activeElement as HTMLTextAreaElement | null)?.value ?? null))
      .toBe('frost');
    expect(await o.page.evaluate(() => document.activeElement?.tagName)).toBe('TEXTAREA');
    await answerNative(o);
    expect(await actions(o)).toEqual(['crop_image_event']);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });
});

describe('cancel', () => {
  it.each<[string, (o: Overlay) => Promise<void>]>([
    ['a right click', (o) => o.page.mouse.click(500, 500, { button: 'right' })],
    ['Escape', (o) => o.page.keyboard.press('Escape')],
  ])('%s hides the overlay without cropping', async (_name, act) => {
    const o = await open();
    await o.capture();
    await o.page.evaluate(() => navigator.clipboard.writeText('before'));
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 300 });
    await act(o);
    await waitFor(o, 'hide_fullscreen_panel');
    await settle(o.page);
    expect(await payloadOf(o, 'hide_fullscreen_panel')).toEqual([{ panelType: 'screenshot', flag: '' }]);
    expect(await payloadOf(o, 'screenshot_crop_event')).toEqual([]);
    expect(await o.page.evaluate(() => navigator.clipboard.readText())).toBe('before');
    expect(await o.page.locator('[data-testid="overlay"]').count()).toBe(0);
    await o.page.close();
  });

  it('screenshot_clear leaves a clean overlay for the next capture', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 100, y: 100 }, { x: 300, y: 300 });
    await o.page.keyboard.press('Digit1');
    await waitFor(o, 'crop_image_event');
    await o.page.waitForSelector('.k-screenshot-editor');
    await o.deliver('screenshot_clear', null);
    await expect.poll(() => o.page.locator('[data-testid="overlay"]').count()).toBe(0);
    await o.capture();
    expect(await o.page.locator('[data-testid="size-label"]').count()).toBe(0);
    expect(await o.page.locator('.k-screenshot-editor').count()).toBe(0);
    expect(await o.page.locator('[data-testid="toolbar"]').evaluate((e) => getComputedStyle(e).visibility)).toBe('hidden');
    // Waiting again: the magnifier follows the pointer and a new selection can be drawn.
    await o.page.mouse.move(KNOWN.x + 10, KNOWN.y + 10);
    await expect.poll(() => o.page.locator('[data-testid="magnifier-value"]').textContent()).toBe(KNOWN.hex);
    await drag(o.page, { x: 50, y: 60 }, { x: 150, y: 100 });
    await expect.poll(() => o.page.locator('[data-testid="size-label"]').textContent()).toBe('100*40');
    expect(await payloadOf(o, 'drawn_screenshot_event')).toEqual([{}, {}]);
    await o.page.close();
  });
});

describe('input before the capture is drawn', () => {
  // The hand-over and the input in one task of the page: the input reaches the page before
  // the capture is set, as when the window already shows the dimmed desktop and the page is
  // still busy. Events are [type, x, y] in CSS pixels; the rest of a gesture may follow later.
  type Input = ['mousedown' | 'mousemove' | 'mouseup', number, number] | ['Escape'];
  const handOverWith = (o: Overlay, input: Input[]) =>
    o.page.evaluate((events) => {
      const internals = window.__KELVO_INTERNALS__ as unknown as { __event(e: string, p: unknown, s: string, t: string | null): void };
      internals.__event('screenshot_data', { fileName: 'screenshot_bg_all.png', label: 'screenshot_panel_all', width: 1280, height: 800, mainScaleFactor: 1, from: 'screenshot' }, '', null);
      for (const [type, x, y] of events) {
        if (type === 'Escape') window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }));
        else window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, bubbles: true }));
      }
    }, input);
  const label = (o: Overlay) => o.page.locator('[data-testid="size-label"]').textContent();

  it.each<[string, Input[], Array<[number, number]> | null, string]>([
    ['a whole drag', [['mousedown', 100, 100], ['mousemove', 300, 250], ['mousemove', 500, 400], ['mouseup', 500, 400]], null, '400*300'],
    ['a drag that goes on after the capture is set', [['mousedown', 100, 100], ['mousemove', 300, 250]], [[600, 500], [700, 600]], '600*500'],
  ])('%s gives its selection', async (_name, input, later, expected) => {
    const o = await open();
    await o.page.waitForFunction(() => !!(window as unknown as { __kelvoDesktop?: ImageData }).__kelvoDesktop);
    await handOverWith(o, input);
    if (later) {
      for (const [x, y] of later) await o.page.mouse.move(x, y);
      await o.page.mouse.up();
    }
    await expect.poll(() => label(o)).toBe(expected);
    expect(await payloadOf(o, 'drawn_screenshot_event')).toEqual([{}]);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('a drag on the last capture\'s overlay, still on screen while the next one is handed over, gives its selection', async () => {
    const o = await open();
    await o.capture();
    // The hide's clear, the next capture and the press in one task: the press meets the last
    // capture's overlay, which the page has not taken down yet.
    await o.page.evaluate(() => {
      const internals = window.__KELVO_INTERNALS__ as unknown as { __event(e: string, p: unknown, s: string, t: string | null): void };
      internals.__event('screenshot_clear', null, '', null);
      internals.__event('screenshot_data', { fileName: 'screenshot_bg_all.png', label: 'screenshot_panel_all', width: 1280, height: 800, mainScaleFactor: 1, from: 'screenshot' }, '', null);
      const overlay = document.querySelector('[data-testid="overlay"]');
      if (!overlay) throw new Error('the last overlay is gone already');
      overlay.dispatchEvent(new MouseEvent('mousedown', { clientX: 100, clientY: 100, button: 0, buttons: 1, bubbles: true }));
    });
    // The rest of the drag comes once the page has set the capture (and asked for the focus
    // for it, a second time in this test).
    await waitFor(o, 'activate_screenshot_window_by_cursor', 2);
    await o.page.evaluate(() => {
      for (const [type, x, y] of [['mousemove', 300, 250], ['mousemove', 500, 400], ['mouseup', 500, 400]] as const)
        window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0, buttons: type === 'mouseup' ? 0 : 1, bubbles: true }));
    });
    await expect.poll(() => label(o)).toBe('400*300');
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('Escape closes the overlay for good, and a press after the close is not kept', async () => {
    const o = await open();
    await o.page.waitForFunction(() => !!(window as unknown as { __kelvoDesktop?: ImageData }).__kelvoDesktop);
    await handOverWith(o, [['Escape']]);
    await waitFor(o, 'hide_fullscreen_panel');
    // Two frames later the capture has still not been set.
    await o.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await o.page.locator('[data-testid="overlay"]').count()).toBe(0);
    await o.page.evaluate(() => {
      window.dispatchEvent(new MouseEvent('mousedown', { clientX: 100, clientY: 100, button: 0, buttons: 1, bubbles: true }));
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: 300, clientY: 300, button: 0, buttons: 1, bubbles: true }));
    });
    await o.capture();
    await o.page.mouse.move(400, 400);
    await o.page.mouse.up();
    expect(await o.page.locator('[data-testid="size-label"]').count()).toBe(0);
    expect(await payloadOf(o, 'drawn_screenshot_event')).toEqual([]);
    await o.page.close();
  });
});

describe('magnifier', () => {
  it('reads the colour under the pointer, switches its mode with Shift and copies with Q', async () => {
    const o = await open();
    await o.capture();
    await o.page.mouse.move(KNOWN.x + 5, KNOWN.y + 5);
    await expect.poll(() => o.page.locator('[data-testid="magnifier-value"]').textContent()).toBe(KNOWN.hex);
    await expect.poll(() => o.page.locator('[data-testid="magnifier"]').textContent()).toContain(`坐标:${KNOWN.x + 5},${KNOWN.y + 5}`);

    await o.page.keyboard.press('Shift');
    expect((await waitFor(o, 'switch_color_picker_mode'))[0].payload).toEqual({ mode: 'rgb' });
    // The native side stores the mode and broadcasts it.
    await o.deliver('switch_color_picker_mode', 'rgb');
    await expect.poll(() => o.page.locator('[data-testid="magnifier-value"]').textContent()).toBe('18, 171, 52');

    await o.page.keyboard.press('KeyQ');
    await waitFor(o, 'hide_fullscreen_panel');
    expect(await o.page.evaluate(() => navigator.clipboard.readText())).toBe('rgb(18, 171, 52)');
    expect(await payloadOf(o, 'screenshot_crop_event')).toEqual([]);
    await o.page.close();
  });

  it('with no stored mode starts in hex and stores it', async () => {
    const o = await openOverlay(browser, server.origin, { store: {} });
    await expect.poll(() => o.storeValue('color_picker_mode')).toBe('hex');
    await o.capture();
    await o.page.mouse.move(KNOWN.x + 1, KNOWN.y + 1);
    await expect.poll(() => o.page.locator('[data-testid="magnifier-value"]').textContent()).toBe(KNOWN.hex);
    // Hex mode copies the hex text.
    await o.page.keyboard.press('KeyQ');
    await waitFor(o, 'hide_fullscreen_panel');
    expect(await o.page.evaluate(() => navigator.clipboard.readText())).toBe(KNOWN.hex);
    await o.page.close();
  });
});

describe('toolbar keys', () => {
  it.each<[string, string, Record<string, unknown>, string[], (o: Overlay) => Promise<void>]>([
    [
      'KeyS saves through the save dialog',
      'KeyS',
      { 'plugin:dialog|save': '/home/user/图片/out.png' },
      ['plugin:dialog|save', 'hide_fullscreen_panel', 'screenshot_crop_event'],
      async (o) => {
        const [dialog] = await payloadOf(o, 'plugin:dialog|save');
        expect(dialog).toEqual({ options: { defaultPath: expect.stringMatching(/^kl_\d{14}\.png$/), filters: [{ name: 'Image', extensions: ['png'] }] } });
        expect((await payloadOf(o, 'screenshot_crop_event'))[0]).toMatchObject({ actionType: 'saveAs', filePath: '/home/user/图片/out.png' });
      },
    ],
    [
      'KeyR pins and keeps the main window hidden',
      'KeyR',
      {},
      ['hide_fullscreen_panel', 'screenshot_crop_event'],
      async (o) => {
        expect(await payloadOf(o, 'hide_fullscreen_panel')).toEqual([{ panelType: 'screenshot', flag: 'stop_inactivation' }]);
        expect((await payloadOf(o, 'screenshot_crop_event'))[0]).toMatchObject({ actionType: 'pin', x: 100, y: 120, width: 200, height: 100 });
      },
    ],
    [
      'KeyC hands over to the long capture in CSS pixels',
      'KeyC',
      {},
      ['hide_fullscreen_panel', 'open_scroll_screenshot_event'],
      async (o) => {
        expect(await payloadOf(o, 'open_scroll_screenshot_event')).toEqual([{ x: 100, y: 120, boundsWidth: 200, boundsHeight: 100, monitorIds: 'all' }]);
        const log = await o.page.evaluate(() => (window as unknown as { __kelvoMock: { state: { log: Array<{ cmd: string; t: number }> } } }).__kelvoMock.state.log);
        const hide = log.find((c) => c.cmd === 'hide_fullscreen_panel')!.t;
        const open = log.find((c) => c.cmd === 'open_scroll_screenshot_event')!.t;
        expect(open - hide).toBeGreaterThanOrEqual(95);
      },
    ],
    [
      'Enter copies',
      'Enter',
      {},
      ['screenshot_crop_event', 'hide_fullscreen_panel'],
      async (o) => expect((await payloadOf(o, 'screenshot_crop_event'))[0]).toMatchObject({ actionType: 'copy' }),
    ],
    [
      'Digit1 starts editing with the cropped selection',
      'Digit1',
      {},
      ['crop_image_event'],
      async (o) => {
        expect(await payloadOf(o, 'crop_image_event')).toEqual([{ monitorId: 'all', x: 100, y: 120, width: 200, height: 100, maskData: '' }]);
        await o.page.waitForSelector('.k-screenshot-editor');
        expect(await o.page.locator('[data-testid="size-label"]').count()).toBe(0);
      },
    ],
  ])('%s', async (_name, key, replies, expected, check) => {
    const o = await open({ replies });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.keyboard.press(key);
    await waitFor(o, expected[expected.length - 1]);
    expect(await actions(o)).toEqual(expected);
    await check(o);
    expect(o.errors).toEqual([]);
    await o.page.close();
  });

  it('a changed key in appShortcuts is the one that acts', async () => {
    const shortcuts = DEFAULT_TOOL_SHORTCUTS.map((e) => (e.type === 'tools_shortcut_copy_to_clipboard' ? { ...e, shortcut: 'KeyY' } : e));
    const o = await open({ store: { appShortcuts: shortcuts } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.keyboard.press('Enter');
    await settle(o.page);
    expect(await payloadOf(o, 'screenshot_crop_event')).toEqual([]);
    await o.page.keyboard.press('KeyY');
    await waitFor(o, 'screenshot_crop_event');
    await o.page.close();
  });

  it('Ctrl+C copies the selection', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.keyboard.press('Control+KeyC');
    expect((await waitFor(o, 'screenshot_crop_event'))[0].payload).toMatchObject({ actionType: 'copy', x: 100, y: 120 });
    await o.page.close();
  });
});

describe('actions', () => {
  it('copy passes the gallery path while copy_auto_save is on', async () => {
    const o = await open({ store: { copy_auto_save: true } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.keyboard.press('Enter');
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    expect((crop.payload as { autoSavePath: string }).autoSavePath).toMatch(/^\/data\/Screenshots\/\d{13}\.png$/);
    await o.page.close();
  });

  it('a double click with nothing selected copies the whole background', async () => {
    const o = await open();
    await o.capture();
    await o.page.mouse.dblclick(640, 400);
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    expect(crop.payload).toMatchObject({ x: 0, y: 0, width: 1280, height: 800, maskData: '', actionType: 'copy' });
    await o.page.close();
  });

  it('a cancelled save dialog closes the overlay and writes nothing', async () => {
    const o = await open({ replies: { 'plugin:dialog|save': null } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.locator('button[aria-label="保存"]').click();
    await waitFor(o, 'hide_fullscreen_panel');
    expect(await payloadOf(o, 'screenshot_crop_event')).toEqual([]);
    await o.page.close();
  });

  it('a copy that the native side refuses closes the overlay and says so in a toast', async () => {
    const o = await open({ errors: { screenshot_crop_event: '剪贴板不可用' } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.keyboard.press('Enter');
    const [toast] = await waitFor(o, 'show_toast_window');
    expect(toast.payload).toEqual({ toastType: 'error', message: '复制失败: 剪贴板不可用', monitorId: 'primary' });
    await waitFor(o, 'hide_fullscreen_panel');
    expect(await payloadOf(o, 'screenshot_crop_event')).toHaveLength(1);
    // The refusal is reported once, where the copy takes it: no unhandled rejection besides.
    expect(o.errors).toEqual(['handlecopy error', '[截图] 复制失败: 剪贴板不可用']);
    await o.page.close();
  });

  it('a device frame with no frame at hand keeps the overlay and its capture and says why', async () => {
    // No frame file on disk, and no static server to fetch one from.
    const o = await open({ replies: { 'plugin:fs|read_dir': [] } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.locator('button[aria-label="带壳截图"]').click();
    await expect.poll(() => o.page.locator('.k-screenshot-message-notice-content').allInnerTexts()).toEqual(['网络连接失败，访问本地资源']);
    expect(o.errors).toEqual(['网络连接失败，访问本地资源']);
    const names = (await o.commands()).map((c) => c.cmd);
    expect(names).not.toContain('hide_fullscreen_panel');
    expect(names).not.toContain('open_choose_wrap_event');
    // The capture is still there: Enter copies the selection.
    await o.page.keyboard.press('Enter');
    const [crop] = await waitFor(o, 'screenshot_crop_event');
    expect((crop.payload as { actionType: string }).actionType).toBe('copy');
    await o.page.close();
  });

  it('a device frame whose command fails says so in a toast', async () => {
    const o = await open({ errors: { open_choose_wrap_event: 'no display' } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.locator('button[aria-label="带壳截图"]').click();
    const [toast] = await waitFor(o, 'show_toast_window');
    expect(toast.payload).toEqual({ toastType: 'error', message: '打开选壳窗口失败: no display', monitorId: 'primary' });
    expect(await payloadOf(o, 'hide_fullscreen_panel')).toEqual([{ panelType: 'screenshot', flag: 'stop_inactivation' }]);
    await o.page.close();
  });

  it.each([
    ['提取文字', 'extract'],
    ['翻译', 'translate'],
    ['解释', 'explain'],
  ])('the assistant button %s with a failed answer shows an error notice and keeps the overlay', async (title, action) => {
    const o = await open({
      store: { select_model_type: 'cloud' },
      errors: { open_ai_dialog_event: 'no display' },
    });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.locator(`button[aria-label="${title}"]`).click();
    const [dialog] = await waitFor(o, 'open_ai_dialog_event');
    expect(dialog.payload).toEqual({ actionType: action, base64Data: expect.stringMatching(/^data:image\/png;base64,iVBOR/), qrcodeList: '[]' });
    await expect.poll(() => o.page.getByText('打开AI助手失败: no display').count()).toBe(1);
    expect(await payloadOf(o, 'hide_fullscreen_panel')).toEqual([]);
    expect(await o.page.locator('[data-testid="overlay"]').count()).toBe(1);
    await o.page.close();
  });

  it('an assistant action without a chosen model closes the overlay and opens the model choice', async () => {
    const o = await open();
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.keyboard.press('KeyT');
    await waitFor(o, 'create_window');
    expect(await actions(o)).toEqual(['hide_fullscreen_panel', 'create_window']);
    expect(await payloadOf(o, 'create_window')).toEqual([{ label: 'model_select_window' }]);
    await o.page.close();
  });

  it('a capture started by the translate shortcut shows no toolbar and translates the first selection', async () => {
    const o = await open({ store: { select_model_type: 'cloud' } });
    await o.capture({ from: 'translate' });
    // Watches every frame until the overlay is gone.
    await o.page.evaluate(() => {
      const w = window as unknown as { toolbarSeen: boolean };
      w.toolbarSeen = false;
      const look = () => {
        const el = document.querySelector('[data-testid="toolbar"]');
        if (el && getComputedStyle(el).visibility === 'visible') w.toolbarSeen = true;
        requestAnimationFrame(look);
      };
      look();
    });
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    const [dialog] = await waitFor(o, 'open_ai_dialog_event');
    expect(dialog.payload).toMatchObject({ actionType: 'translate' });
    expect(await o.page.evaluate(() => (window as unknown as { toolbarSeen: boolean }).toolbarSeen)).toBe(false);
    await waitFor(o, 'hide_fullscreen_panel');
    expect(await payloadOf(o, 'hide_fullscreen_panel')).toEqual([{ panelType: 'screenshot', flag: 'stop_inactivation' }]);
    await o.page.close();
  });
});

describe('QR codes', () => {
  const code = (content: string, codeType: string) => ({ x: 20, y: 20, width: 60, height: 60, content, codeType });

  it.each<[string, unknown[], string, unknown]>([
    ['one web address opens in the browser', [code('https://example.com/a?b=1', 'url')], 'plugin:opener|open_url', { url: 'https://example.com/a?b=1' }],
    [
      'a "url" that is no web address goes to the assistant',
      [code('javascript:alert(1)', 'url')],
      'open_ai_dialog_event',
      { actionType: 'qrcode', base64Data: '', qrcodeList: JSON.stringify([code('javascript:alert(1)', 'url')]) },
    ],
    [
      'a text goes to the assistant',
      [code('你好', 'text')],
      'open_ai_dialog_event',
      { actionType: 'qrcode', base64Data: '', qrcodeList: JSON.stringify([code('你好', 'text')]) },
    ],
  ])('%s', async (_name, codes, cmd, payload) => {
    const o = await open({ replies: { screenshot_qr_code_event: codes } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 300, y: 220 });
    await o.page.locator('button[aria-label="二维码"]').click();
    const [call] = await waitFor(o, cmd);
    expect(call.payload).toEqual(payload);
    await waitFor(o, 'hide_fullscreen_panel');
    await o.page.close();
  });

  it('with two codes the button shows the markers and hides them again', async () => {
    const o = await open({ replies: { screenshot_qr_code_event: [code('https://a.example', 'url'), { ...code('b', 'text'), x: 120 }] } });
    await o.capture();
    await drag(o.page, { x: 100, y: 120 }, { x: 400, y: 320 });
    const button = o.page.locator('button[aria-label="二维码"]');
    await button.click();
    await expect.poll(() => o.page.locator('[data-testid="qr-marker"]').count()).toBe(2);
    const box = await o.page.locator('[data-testid="qr-marker"]').first().boundingBox();
    // Centred on the code: selection x + code x + width / 2 - 20.
    expect(box).toMatchObject({ x: 100 + 20 + 30 - 20, y: 120 + 20 + 30 - 20, width: 40, height: 40 });
    await button.click();
    await expect.poll(() => o.page.locator('[data-testid="qr-marker"]').count()).toBe(0);
    await o.page.close();
  });
});
