import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, settle, type Browser } from './support/browser';
import {
  buildHarness,
  click,
  drag,
  evalEditor,
  exportMask,
  hex,
  noteOpen,
  openHarness,
  probe,
  setTool,
  type EditorPage,
  type Harness,
} from './fixtures/annotation/support';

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

async function fresh(query: Record<string, string | number> = {}): Promise<EditorPage> {
  return openHarness(browser, harness, query);
}

const RED = '#F22B24';

describe('drawing and the mask', () => {
  it('exports a rectangle, an arrow and a text in the default colour at the drawn places', async () => {
    const p = await fresh();
    const { page } = p;
    expect(await exportMask(page)).toEqual({ width: 0, height: 0, empty: true });

    await setTool(page, 'Rect');
    await drag(p, [50, 50], [200, 150]);
    await setTool(page, 'Arrow');
    await drag(p, [300, 300], [450, 300]);
    await setTool(page, 'Text');
    await click(p, 420, 100);
    await page.keyboard.type('标注 Kelvo');
    await click(p, 600, 380);

    const mask = await exportMask(page);
    expect(mask).toEqual({ width: 640, height: 400, empty: false });
    const [rectLeft, rectTop, arrowMid, inside, outside] = await probe(page, [
      [50, 100],
      [120, 50],
      [370, 300],
      [120, 100],
      [600, 20],
    ]);
    expect(hex(rectLeft)).toBe(RED);
    expect(rectLeft[3]).toBe(255);
    expect(hex(rectTop)).toBe(RED);
    expect(hex(arrowMid)).toBe(RED);
    expect(inside[3]).toBe(0);
    expect(outside[3]).toBe(0);
    // Some glyph pixels of the text carry the colour.
    const textPixels = await page.evaluate(() => {
      const m = (window as unknown as { __mask: ImageData }).__mask;
      let n = 0;
      for (let y = 70; y < 110; y++) for (let x = 410; x < 560; x++) {
        const i = (y * m.width + x) * 4;
        if (m.data[i + 3] > 200 && m.data[i] > 200 && m.data[i + 1] < 90) n++;
      }
      return n;
    });
    expect(textPixels).toBeGreaterThan(40);
    expect(await evalEditor(page, 'return ed.usedTools();')).toEqual(['rect', 'arrow', 'text']);
    expect(p.errors).toEqual([]);
    await page.close();
  });
});

describe('device pixels', () => {
  it('exports the mask at the surface size times a fractional ratio, rounded', async () => {
    const fine = await launchBrowser({ deviceScaleFactor: 1.5 });
    try {
      const p = await openHarness(fine, harness, { w: 641, h: 401 });
      const { page } = p;
      await setTool(page, 'Rect');
      await drag(p, [100, 100], [300, 200]);
      const mask = await exportMask(page);
      expect(mask).toEqual({ width: Math.round(641 * 1.5), height: Math.round(401 * 1.5), empty: false });
      // The left edge at CSS x 100 lies at device x 150.
      const [edge, inside] = await probe(page, [
        [150, 225],
        [300, 225],
      ]);
      expect(hex(edge)).toBe(RED);
      expect(inside[3]).toBe(0);
    } finally {
      await fine.close();
    }
  });
});

describe('pointer rules', () => {
  it('draws nothing on a click with the rectangle tool, and squares with Shift along the horizontal movement', async () => {
    const p = await fresh();
    const { page } = p;
    await setTool(page, 'Rect');
    await click(p, 100, 100);
    expect(await evalEditor(page, 'return ed.shapes().length;')).toBe(0);
    // Upward with Shift: the side follows x, the square still goes down from the start.
    await drag(p, [100, 200], [180, 150], { shift: true });
    expect(await evalEditor(page, 'const r = ed.shapes()[0]; return [r.x, r.y, r.width, r.height];')).toEqual([100, 200, 80, 80]);
    await page.close();
  });

  it('steps the size of a selected shape with the wheel within the three sizes', async () => {
    const p = await fresh();
    const { page } = p;
    await setTool(page, 'Rect');
    await drag(p, [100, 100], [300, 250]);
    const width = () => evalEditor<number>(page, 'return ed.shapes()[0].strokeWidth;');
    await page.mouse.move(...[p.left + 200, p.top + 100]);
    for (const expected of [6, 9, 9]) {
      await page.mouse.wheel(0, -100);
      expect(await width()).toBe(expected);
    }
    for (const expected of [6, 3, 3]) {
      await page.mouse.wheel(0, 100);
      expect(await width()).toBe(expected);
    }
    await page.close();
  });
});

// The mask pixel at surface (x, y), with the device pixel ratio 1 of these pages.
async function pixel(p: EditorPage, x: number, y: number): Promise<[number, number, number, number]> {
  return (await probe(p.page, [[x, y]]))[0];
}

describe('undo', () => {
  it('removes drawn shapes in reverse order, restores a changed colour and does nothing with an empty history', async () => {
    const p = await fresh();
    const { page } = p;
    const undoButton = page.getByTestId('tool-undo');
    expect(await undoButton.getAttribute('aria-disabled')).toBe('true');
    await setTool(page, 'Rect');
    await drag(p, [40, 40], [140, 140]);
    await setTool(page, 'Ellipse');
    await drag(p, [200, 40], [300, 140]);
    await setTool(page, 'Pen');
    await drag(p, [350, 60], [500, 120], { steps: 12 });
    const kinds = () => evalEditor<number[]>(page, 'return ed.shapes().map((s) => s.type);');
    expect(await kinds()).toEqual([1, 2, 7]);
    expect(await undoButton.getAttribute('aria-disabled')).toBeNull();

    await page.keyboard.press('Control+z');
    expect(await kinds()).toEqual([1, 2]);
    await undoButton.click();
    expect(await kinds()).toEqual([1]);

    // Restyle the rectangle: select it by its outline, choose blue in the option bar.
    await setTool(page, 'Rect');
    await click(p, 40, 90);
    expect(await evalEditor(page, 'return a.useEditorState.getState().hasSelection;')).toBe(true);
    await page.getByTestId('swatch-#027FFF').click();
    expect(await evalEditor(page, 'return ed.shapes()[0].stroke;')).toBe('#027FFF');
    await exportMask(page);
    expect(hex(await pixel(p, 40, 90))).toBe('#027FFF');
    await page.keyboard.press('Control+z');
    expect(await evalEditor(page, 'return ed.shapes()[0].stroke;')).toBe(RED);
    await exportMask(page);
    expect(hex(await pixel(p, 40, 90))).toBe(RED);

    await page.keyboard.press('Control+z');
    expect(await kinds()).toEqual([]);
    expect(await undoButton.getAttribute('aria-disabled')).toBe('true');
    // Empty history: nothing happens, nothing fails.
    await page.keyboard.press('Control+z');
    expect(await exportMask(page)).toMatchObject({ empty: true });
    expect(p.errors).toEqual([]);
    await page.close();
  });

  it('brings back a deleted callout with its number and note text', async () => {
    const p = await fresh();
    const { page } = p;
    await setTool(page, 'SerialNumber');
    await click(p, 100, 100);
    await noteOpen(page);
    await page.keyboard.type('第一步');
    // The first press after a callout ends typing its note; the next one places callout 2, and
    // a press once its note is open ends that one.
    await click(p, 100, 300);
    await page.mouse.click(...[p.left + 600, p.top + 380]);
    await noteOpen(page);
    await click(p, 300, 390);
    // Select the first circle and delete it with Backspace.
    await setTool(page, 'Rect');
    await click(p, 100, 100);
    await page.keyboard.press('Backspace');
    const callouts = () =>
      evalEditor<Array<{ n: string; note: string }>>(
        page,
        "return ed.shapes().map((s) => ({ n: s.children.find((c) => c.role === 'circleText').text, note: s.children.find((c) => c.role === 'text').text }));",
      );
    expect(await callouts()).toEqual([{ n: '2', note: '' }]);
    await page.keyboard.press('Control+z');
    expect(await callouts()).toEqual([
      { n: '2', note: '' },
      { n: '1', note: '第一步' },
    ]);
    await page.close();
  });
});

describe('callouts', () => {
  it('numbers 1, 2, 3 and flips the note box to the left near the right edge', async () => {
    const p = await fresh();
    const { page } = p;
    await setTool(page, 'SerialNumber');
    for (const [x, y, note] of [
      [80, 80, ''],
      [80, 200, ''],
      [620, 300, '靠右的说明'],
    ] as const) {
      await click(p, x, y);
      await noteOpen(page);
      if (note) await page.keyboard.type(note);
      // The first press after a callout ends typing its note.
      await click(p, 300, 390);
    }
    type Part = { role: string; x: number; y: number; text?: string; points?: number[]; anchorRight?: number };
    const shapes = await evalEditor<Array<{ id: string; children: Part[] }>>(page, 'return ed.shapes();');
    const part = (i: number, role: string) => shapes[i].children.find((c) => c.role === role)!;
    expect(shapes.map((_, i) => part(i, 'circleText').text)).toEqual(['1', '2', '3']);
    expect(await evalEditor(page, 'return a.useStyleSettings.getState().serialNumber;')).toBe(4);
    // Default size: circle 24, font 14. Normal: the box starts 20 right of the circle and the
    // connector runs straight to it.
    expect(part(0, 'textBox').x).toBe(80 + 12 + 20);
    expect(part(0, 'line').points).toEqual([80, 80, 112, 80]);
    // Near the right edge (640 wide) N = 620 + 12 + 20 passes it, so N = 620 - 24 - 20 and the
    // connector goes up, across and down into the box.
    const n = 620 - 24 - 20;
    expect(part(2, 'line').points).toEqual([620, 300, 620, 300 - 12 - 10, n + 12, 300 - 12 - 10, n + 12, 300 - 12]);
    // The typed note grew to the left: its box ends before the circle begins.
    const box = await evalEditor<{ left: number; right: number }>(page, `return ed.instance().elementsOf('${shapes[2].id}').find((o) => o.boxRect).boxRect();`);
    expect(box.right).toBe(part(2, 'text').anchorRight);
    expect(box.right).toBeLessThan(620 - 12);
    expect(box.left).toBeLessThan(n);
    expect(part(2, 'text').text).toBe('靠右的说明');
    await page.close();
  });

  it('draws nothing after number 99 until the number is lowered', async () => {
    const p = await fresh();
    const { page } = p;
    await setTool(page, 'SerialNumber');
    await page.getByTestId('tool-tools_shortcut_serial_number').click();
    const input = page.getByTestId('serial-input');
    await input.fill('99');
    await input.press('Tab');
    await click(p, 100, 100);
    await noteOpen(page);
    await page.mouse.click(p.left + 600, p.top + 380);
    await click(p, 100, 250);
    await settle(page);
    const numbers = () => evalEditor<string[]>(page, "return ed.shapes().map((s) => s.children.find((c) => c.role === 'circleText').text);");
    expect(await numbers()).toEqual(['99']);
    await page.close();
  });
});

describe('mosaic and highlight', () => {
  it('pixelates in uniform blocks of level times 5 device pixels from the top-left corner', async () => {
    const p = await fresh();
    const { page } = p;
    await page.evaluate(() => {
      const s = (window as unknown as { __annotation: { useStyleSettings: { getState(): { setIsMosaicRect(v: boolean): void; setMosaicPixel(v: number): void } } } }).__annotation.useStyleSettings.getState();
      s.setIsMosaicRect(true);
      s.setMosaicPixel(4);
    });
    await setTool(page, 'Mosaic');
    await drag(p, [0, 0], [300, 200]);
    await exportMask(page);
    // Block size 20: inside a block every pixel is equal; the image under it is a checker of
    // 4-pixel squares, so equal pixels come only from pixelation.
    const block = await page.evaluate(() => {
      const m = (window as unknown as { __mask: ImageData }).__mask;
      const at = (x: number, y: number) => Array.from(m.data.slice((y * m.width + x) * 4, (y * m.width + x) * 4 + 4)).join(',');
      const uniform = (bx: number, by: number) => {
        const first = at(bx, by);
        for (let y = by; y < by + 20; y++) for (let x = bx; x < bx + 20; x++) if (at(x, y) !== first) return false;
        return true;
      };
      return { a: uniform(40, 40), b: uniform(100, 120), straddling: uniform(50, 40), alpha: m.data[(45 * m.width + 45) * 4 + 3] };
    });
    expect(block).toEqual({ a: true, b: true, straddling: false, alpha: 255 });
    await page.close();
  });

  it('dims and blurs outside the highlight; deleting it removes the dimming', async () => {
    const p = await fresh();
    const { page } = p;
    await setTool(page, 'HighLight');
    await drag(p, [200, 120], [400, 280]);
    await exportMask(page);
    const [outside, inside, corner] = await probe(page, [
      [60, 60],
      [300, 200],
      [620, 380],
    ]);
    expect(outside[3]).toBe(255);
    expect(corner[3]).toBe(255);
    expect(inside[3]).toBe(0);
    // Darkened: the source there is bright, the mask is at most half as bright.
    expect(Math.max(outside[0], outside[1], outside[2])).toBeLessThan(160);
    expect(await evalEditor(page, 'return ed.usedTools();')).toEqual(['highlight']);
    // The export ended the selection: select the highlight by its area, delete it; the
    // group goes with its last highlight.
    await click(p, 300, 200);
    await page.keyboard.press('Backspace');
    expect(await exportMask(page)).toMatchObject({ empty: true });
    expect(await evalEditor(page, 'return ed.instance().canvas.getObjects().length;')).toBe(0);
    // Undoing the deletion after the group went brings the group back with a plain dimming:
    // black at the highlight opacity, no blurred picture.
    await page.keyboard.press('Control+z');
    await exportMask(page);
    expect(await pixel(p, 60, 60)).toEqual([0, 0, 0, 128]);
    expect((await pixel(p, 300, 200))[3]).toBe(0);
    await page.close();
  });
});

describe('tool shortcuts in the tooltips', () => {
  it('stores a chosen key in appShortcuts, broadcasts sync_setting and offers used keys disabled', async () => {
    const p = await fresh();
    const { page } = p;
    await page.getByTestId('tool-tools_shortcut_rectangle').hover();
    const select = page.getByTestId('shortcut-select-tools_shortcut_rectangle');
    await select.waitFor();
    const shown = select.locator('.k-screenshot-select-selection-item');
    expect(await shown.innerText()).toBe('1');
    await select.click();
    const options = page.locator('.k-screenshot-select-item-option');
    await options.first().waitFor();
    const offered = await options.evaluateAll((els) =>
      els.map((e) => ({ label: e.textContent, disabled: e.classList.contains('k-screenshot-select-item-option-disabled') })),
    );
    expect(offered.map((o) => o.label)).not.toContain('Q');
    expect(offered.find((o) => o.label === '1')?.disabled).toBe(true);
    expect(offered.find((o) => o.label === 'T')?.disabled).toBe(true);
    expect(offered.find((o) => o.label === 'A')?.disabled).toBe(false);
    await page.locator('.k-screenshot-select-item-option', { hasText: /^A$/ }).click();
    await page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Array<{ cmd: string; payload?: { event?: string } }> } }).__kelvoMock.calls.some(
        (c) => c.cmd === 'plugin:event|emit' && c.payload?.event === 'sync_setting',
      ),
    );
    const stored = await page.evaluate(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store.appShortcuts);
    expect(stored).toContainEqual({ shortcut: 'KeyA', type: 'tools_shortcut_rectangle', isGlobal: false });
    expect((stored as unknown[]).length).toBe(17);
    expect(await shown.innerText()).toBe('A');
    expect(p.errors).toEqual([]);
    await page.close();
  });
});
