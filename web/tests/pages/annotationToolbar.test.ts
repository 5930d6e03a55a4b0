import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { atRest, launchBrowser, type Browser } from './support/browser';
import { buildHarness, click, drag, evalEditor, noteOpen, openHarness, setTool, type Harness } from './fixtures/annotation/support';

let browser: Browser;
let harness: Harness;

beforeAll(async () => {
  harness = await buildHarness();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await harness?.close();
});

// KELVO_PAGE_SHOTS=<dir> keeps screenshots of the editor and its option bars.
const SHOTS = process.env.KELVO_PAGE_SHOTS;

describe('option bars', () => {
  it('sits under the toolbar, or above it when the toolbar is near the bottom', async () => {
    for (const [toolbarTop, expected] of [
      [20, 20 + 47],
      [520, 520 - 48],
    ] as const) {
      const p = await openHarness(browser, harness, { toolbarTop, top: 130 });
      await p.page.getByTestId('tool-tools_shortcut_rectangle').click();
      const bar = p.page.getByTestId('option-bar-rect');
      await bar.waitFor();
      const box = await bar.boundingBox();
      expect(box).toMatchObject({ x: 40, y: expected, height: 44 });
      await p.page.close();
    }
  });

  it('re-applies the current size as one undo step; a size dot in the mosaic bar ends rectangle mode', async () => {
    const p = await openHarness(browser, harness);
    const { page } = p;
    await page.getByTestId('tool-tools_shortcut_rectangle').click();
    await drag(p, [100, 100], [250, 200]);
    const steps = () => evalEditor<number>(page, 'return ed.history().length;');
    expect(await steps()).toBe(1);
    await page.getByTestId('size-dot-0').click();
    expect(await steps()).toBe(2);
    await page.getByTestId('size-dot-2').click();
    expect(await evalEditor(page, 'return ed.shapes()[0].strokeWidth;')).toBe(9);
    expect(await steps()).toBe(3);

    await page.getByTestId('tool-tools_shortcut_mosaic').click();
    await page.getByTestId('mosaic-rect-toggle').click();
    expect(await evalEditor(page, 'return a.useStyleSettings.getState().isMosaicRect;')).toBe(true);
    await page.getByTestId('size-dot-1').click();
    expect(await evalEditor(page, 'return a.useStyleSettings.getState().isMosaicRect;')).toBe(false);
    await page.close();
  });

  it("a click closes the tool's tooltip, which opens over the option bar when it has no room above", async () => {
    const p = await openHarness(browser, harness);
    const { page } = p;
    const tool = page.getByTestId('tool-tools_shortcut_mosaic');
    const editor = page.locator('.k-screenshot-shortcut-editor');
    await tool.hover();
    await editor.waitFor();
    await tool.click();
    await editor.waitFor({ state: 'hidden' });
    await page.getByTestId('mosaic-rect-toggle').click({ timeout: 5000 });
    expect(await evalEditor(page, 'return a.useStyleSettings.getState().isMosaicRect;')).toBe(true);
    await page.close();
  });

  it('sets the level from the slider track and shows it', async () => {
    const p = await openHarness(browser, harness);
    const { page } = p;
    await page.getByTestId('tool-tools_shortcut_mosaic').click();
    const slider = page.getByTestId('pixel-slider');
    const track = await slider.locator('.k-screenshot-slider-track').boundingBox();
    await page.mouse.click(track!.x + track!.width, track!.y + 2);
    expect(await evalEditor(page, 'return a.useStyleSettings.getState().mosaicPixel;')).toBe(10);
    await page.mouse.click(track!.x - 4, track!.y + 2);
    expect(await evalEditor(page, 'return a.useStyleSettings.getState().mosaicPixel;')).toBe(1);
    expect(await slider.locator('..').locator('.k-screenshot-slider-value').innerText()).toBe('1');
    await page.close();
  });
});

describe('look', () => {
  it.runIf(!!SHOTS).each(['light', 'dark'] as const)('every tool and its option bar (%s)', async (scheme) => {
    const p = await openHarness(browser, harness, {}, { colorScheme: scheme });
    const { page } = p;
    const shoot = (name: string) => page.screenshot({ path: `${SHOTS}/editor-${name}-${scheme}.png` });
    await setTool(page, 'HighLight');
    await drag(p, [440, 230], [600, 330]);
    await setTool(page, 'Rect');
    await drag(p, [30, 90], [180, 180]);
    await setTool(page, 'Ellipse');
    await drag(p, [200, 90], [330, 180]);
    await setTool(page, 'Arrow');
    await drag(p, [40, 330], [200, 230]);
    await setTool(page, 'Pen');
    await page.mouse.move(p.left + 230, p.top + 300);
    await page.mouse.down();
    for (let i = 0; i <= 40; i++) await page.mouse.move(p.left + 230 + i * 4, p.top + 300 + Math.sin(i / 4) * 30);
    await page.mouse.up();
    await setTool(page, 'Mosaic');
    await drag(p, [360, 20], [600, 40], { steps: 20 });
    await page.evaluate(() => (window as unknown as { __annotation: { useStyleSettings: { getState(): { patchStyle(p: object): void } } } }).__annotation.useStyleSettings.getState().patchStyle({ isMosaicRect: true, mosaicMode: 'gaussianblur' }));
    await drag(p, [360, 60], [460, 180]);
    await setTool(page, 'Text');
    await click(p, 480, 100);
    await page.keyboard.type('中文标注 Text');
    await click(p, 620, 390);
    await setTool(page, 'SerialNumber');
    await click(p, 60, 380);
    await noteOpen(page);
    await page.keyboard.type('第一步');
    await click(p, 620, 390);
    await click(p, 610, 200);
    await noteOpen(page);
    await page.keyboard.type('右侧');
    await click(p, 300, 390);
    await shoot('shapes');
    // A selected arrow shows its two end handles; a selected rectangle its box handles.
    await setTool(page, 'Arrow');
    await click(p, 120, 280);
    await shoot('selected-arrow');
    await setTool(page, 'Rect');
    await click(p, 30, 130);
    await shoot('selected-rect');
    for (const tool of ['rectangle', 'ellipse', 'arrow', 'brush', 'mosaic', 'text', 'highlight', 'serial_number']) {
      await page.getByTestId(`tool-tools_shortcut_${tool}`).click();
      await page.mouse.move(700, 580);
      await page.locator('.k-screenshot-option-bar').waitFor();
      await atRest(page);
      await page.locator('.k-screenshot-option-bar').screenshot({ path: `${SHOTS}/editor-bar-${tool}-${scheme}.png` });
    }
    await page.getByTestId('tool-tools_shortcut_arrow').hover();
    await page.getByRole('tooltip').waitFor();
    await atRest(page);
    await shoot('tooltip');
    expect(p.errors).toEqual([]);
    await page.close();
  });
});
