import { afterAll, beforeAll, expect, it } from 'vitest';

import { desktopPixel, openOverlay } from '../../tests/pages/overlayFixture';
import { launchBrowser, type Browser } from '../../tests/pages/support/browser';
import { DIST_DIR } from '../../tests/pages/support/paths';
import { serveDist } from '../../tests/pages/support/staticServer';

// Frame times of the capture overlay on a 4480 by 1440 background (two monitors side by side):
// dragging a selection, moving it, and the magnifier following the pointer. Each run drives
// one pointer event per animation frame inside the page and times from the event to the next
// frame; the idle run (no events) is the baseline that the others are reported against.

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

const FRAMES = 240;

interface Stats {
  p50: number;
  p95: number;
  max: number;
  mean: number;
}

function stats(samples: number[]): Stats {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
  const r = (v: number) => Math.round(v * 100) / 100;
  return { p50: r(at(0.5)), p95: r(at(0.95)), max: r(sorted[sorted.length - 1]), mean: r(mean) };
}

type Mode = 'idle' | 'magnifier' | 'draw' | 'move';

it('overlay frame times on 4480x1440', async () => {
  const o = await openOverlay(browser, server.origin, { viewport: { width: 4480, height: 1440 }, pixel: desktopPixel });
  await o.capture();
  await o.page.mouse.move(200, 200);
  await o.page.waitForSelector('[data-testid="magnifier"]');

  const run = (mode: Mode) =>
    o.page.evaluate(
      ([m, frames]) =>
        new Promise<number[]>((resolve) => {
          const samples: number[] = [];
          const fire = (type: string, x: number, y: number, buttons = 0) =>
            window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, buttons, bubbles: true }));
          const overlay = document.querySelector('[data-testid="overlay"]')!;
          if (m === 'draw') overlay.dispatchEvent(new MouseEvent('mousedown', { clientX: 100, clientY: 100, button: 0, bubbles: true }));
          if (m === 'move') {
            const move = document.querySelector('[data-testid="selection-move"]')!;
            move.dispatchEvent(new MouseEvent('mousedown', { clientX: 500, clientY: 400, button: 0, bubbles: true }));
          }
          let i = 0;
          let sent = 0;
          const frame = (now: number) => {
            if (sent) samples.push(now - sent);
            if (i >= (frames as number)) {
              if (m === 'draw' || m === 'move') fire('mouseup', 2000, 1000);
              resolve(samples);
              return;
            }
            i += 1;
            const x = 100 + ((i * 13) % 4200);
            const y = 100 + ((i * 7) % 1200);
            sent = performance.now();
            if (m === 'magnifier') fire('mousemove', x, y);
            else if (m === 'draw') fire('mousemove', x, y, 1);
            else if (m === 'move') fire('mousemove', 500 + ((i * 9) % 2000), 400 + ((i * 3) % 500), 1);
            requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      [mode, FRAMES] as const,
    );

  const idle = stats(await run('idle'));
  const magnifier = stats(await run('magnifier'));
  const draw = stats(await run('draw'));
  await o.page.waitForSelector('[data-testid="size-label"]');
  const move = stats(await run('move'));
  const ratio = (s: Stats) => Math.round((s.mean / idle.mean) * 100) / 100;
  const report = {
    background: '4480x1440',
    frames: FRAMES,
    idle,
    magnifier: { ...magnifier, vsIdle: ratio(magnifier) },
    drawSelection: { ...draw, vsIdle: ratio(draw) },
    moveSelection: { ...move, vsIdle: ratio(move) },
  };
  console.log(`overlay frame times (ms from pointer event to next frame):\n${JSON.stringify(report, null, 2)}`);
  expect(o.errors).toEqual([]);
  await o.page.close();
});
