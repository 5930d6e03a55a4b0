import { afterAll, beforeAll, it } from 'vitest';

import { launchBrowser, type Browser } from '../../tests/pages/support/browser';
import { at, buildHarness, drag, openHarness, setTool, type EditorPage, type Harness } from '../../tests/pages/fixtures/annotation/support';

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

const SIZE = { w: 1920, h: 1080, left: 0, top: 120, toolbarTop: 20 };

async function open(): Promise<EditorPage> {
  return openHarness(browser, harness, SIZE, { viewport: { width: 1920, height: 1200 } });
}

// Records, in the page, when each engine frame ends and how long it took.
async function watchFrames(p: EditorPage): Promise<void> {
  await p.page.evaluate(() => {
    const w = window as unknown as { __annotation: { ref: { current: { instance(): { canvas: { on(e: string, f: () => void): void } } } } }; __frames: Array<{ start: number; end: number }>; __moves: number[] };
    const canvas = w.__annotation.ref.current.instance().canvas;
    w.__frames = [];
    w.__moves = [];
    let start = 0;
    canvas.on('before:render', () => (start = performance.now()));
    canvas.on('after:render', () => w.__frames.push({ start, end: performance.now() }));
    canvas.on('mouse:move', () => w.__moves.push(performance.now()));
  });
}

async function firstFrameAfterMove(p: EditorPage): Promise<number> {
  return p.page.evaluate(() => {
    const w = window as unknown as { __frames: Array<{ start: number; end: number }>; __moves: number[] };
    const t0 = w.__moves[0];
    const frame = w.__frames.find((f) => f.start >= t0);
    return frame ? frame.end - t0 : Number.NaN;
  });
}

async function resetFrames(p: EditorPage): Promise<void> {
  await p.page.evaluate(() => {
    const w = window as unknown as { __frames: unknown[]; __moves: unknown[] };
    w.__frames.length = 0;
    w.__moves.length = 0;
  });
}

const ms = (v: number) => `${v.toFixed(1)} ms`;

it('choosing highlight or blur on a 1920x1080 selection until the finished frame', async () => {
  const results: string[] = [];
  for (const [name, prepare] of [
    ['highlight (blur level 5, dimming 0.5)', async (p: EditorPage) => setTool(p.page, 'HighLight')],
    [
      'blur rectangle (level 5)',
      async (p: EditorPage) => {
        await p.page.evaluate(() =>
          (window as unknown as { __annotation: { useStyleSettings: { getState(): { patchStyle(x: object): void } } } }).__annotation.useStyleSettings
            .getState()
            .patchStyle({ isMosaicRect: true, mosaicMode: 'gaussianblur', mosaicPixel: 5 }),
        );
        await setTool(p.page, 'Mosaic');
      },
    ],
    [
      'mosaic rectangle (level 5)',
      async (p: EditorPage) => {
        await p.page.evaluate(() =>
          (window as unknown as { __annotation: { useStyleSettings: { getState(): { patchStyle(x: object): void } } } }).__annotation.useStyleSettings
            .getState()
            .patchStyle({ isMosaicRect: true, mosaicMode: 'mosaic', mosaicPixel: 5 }),
        );
        await setTool(p.page, 'Mosaic');
      },
    ],
  ] as const) {
    const cold: number[] = [];
    const warm: number[] = [];
    for (let run = 0; run < 3; run++) {
      const p = await open();
      await watchFrames(p);
      await prepare(p);
      await drag(p, [600, 300], [1200, 700], { steps: 4 });
      await p.page.waitForTimeout(100);
      cold.push(await firstFrameAfterMove(p));
      // The same kind again: the processed picture comes from the cache.
      await resetFrames(p);
      await drag(p, [100, 100], [400, 300], { steps: 4 });
      await p.page.waitForTimeout(100);
      warm.push(await firstFrameAfterMove(p));
      await p.page.close();
    }
    results.push(`${name}: first frame ${cold.map(ms).join(', ')}; cached ${warm.map(ms).join(', ')}`);
  }
  console.log(`[bench] 1920x1080, device pixel ratio 1, goal < 200 ms\n  ${results.join('\n  ')}`);
});

it('drawing with 200 shapes on the canvas', async () => {
  const p = await open();
  const { page } = p;
  const tools = ['Rect', 'Ellipse', 'Arrow', 'Pen'] as const;
  for (let i = 0; i < 200; i++) {
    await setTool(page, tools[i % tools.length]);
    const x = 40 + (i % 20) * 90;
    const y = 40 + Math.floor(i / 20) * 100;
    await drag(p, [x, y], [x + 70, y + 70], { steps: 2 });
  }
  await watchFrames(p);
  await setTool(page, 'Pen');
  await page.mouse.move(...at(p, 100, 500));
  await page.mouse.down();
  for (let i = 0; i < 120; i++) {
    await page.mouse.move(...at(p, 100 + i * 12, 500 + Math.sin(i / 6) * 150));
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  await page.waitForTimeout(100);
  const stats = await page.evaluate(() => {
    const w = window as unknown as { __frames: Array<{ start: number; end: number }>; __moves: number[] };
    const d = w.__frames.map((f) => f.end - f.start).sort((a, b) => a - b);
    const span = w.__frames.length > 1 ? w.__frames[w.__frames.length - 1].end - w.__frames[0].start : 0;
    return { frames: d.length, moves: w.__moves.length, mean: d.reduce((a, b) => a + b, 0) / d.length, p95: d[Math.floor(d.length * 0.95)], max: d[d.length - 1], fps: (d.length / span) * 1000 };
  });
  console.log(
    `[bench] pen stroke over 200 shapes: ${stats.frames} frames for ${stats.moves} moves, render mean ${ms(stats.mean)}, p95 ${ms(stats.p95)}, max ${ms(stats.max)}, ${stats.fps.toFixed(0)} frames/s (display rate 60)`,
  );
  await page.close();
});
