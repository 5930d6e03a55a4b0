import { afterAll, beforeAll, expect, it } from 'vitest';

import { openDialog } from '../../tests/pages/dialogFixture';
import { launchBrowser, type Browser } from '../../tests/pages/support/browser';
import { DIST_DIR } from '../../tests/pages/support/paths';
import { serveDist } from '../../tests/pages/support/staticServer';
import { sleep, streamServer } from '../../tests/pages/support/streamServer';

// An answer of 20,000 characters of markdown streamed by a stand-in local model server in 2,000
// pieces, one every PACE_MS. The page's frames are timed from requestAnimationFrame while the
// answer streams; the total is from the first piece sent to the whole answer on screen, against
// the stream's own duration (first piece to last piece, measured at the server) as baseline.

const CHARS = 20_000;
const PIECES = 2_000;
const PACE_MS = 3;

function answerText(): string {
  const paragraph = (i: number) =>
    `### 第${i}节\n\n截图中的文字被**逐段**提取，保留原来的结构与格式；其中包括 \`代码\` 和英文 words。\n\n- 第一项\n- 第二项\n\n`;
  let text = '';
  for (let i = 1; text.length < CHARS; i++) text += paragraph(i);
  return text.slice(0, CHARS);
}

let browser: Browser;
let pages: Awaited<ReturnType<typeof serveDist>>;
let model: Awaited<ReturnType<typeof streamServer>>;
const timing = { first: 0, last: 0 };
const text = answerText();

beforeAll(async () => {
  pages = await serveDist(DIST_DIR);
  browser = await launchBrowser();
  model = await streamServer({
    '/api/generate': async (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      const size = CHARS / PIECES;
      timing.first = performance.now();
      for (let i = 0; i < PIECES; i++) {
        res.write(JSON.stringify({ response: text.slice(i * size, (i + 1) * size), done: false }) + '\n');
        await sleep(PACE_MS);
      }
      timing.last = performance.now();
      res.end(JSON.stringify({ response: '', done: true }) + '\n');
    },
  });
});
afterAll(async () => {
  await browser?.close();
  await pages?.close();
  await model?.close();
});

function stats(samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const r = (v: number) => Math.round(v * 10) / 10;
  return { frames: samples.length, p50: r(at(0.5)), p95: r(at(0.95)), max: r(sorted[sorted.length - 1]), over50: samples.filter((s) => s > 50).length };
}

it('streaming render of a 20,000-character answer in 2,000 pieces', async () => {
  const d = await openDialog(browser, pages.origin, { store: { select_model_type: 'local' }, settings: { localModelServer: model.origin } });
  await d.page.setViewportSize({ width: 420, height: 599 });
  // Frame gaps from the moment the page asks, until the answer is complete.
  await d.page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __framesOn: boolean };
    w.__frames = [];
    w.__framesOn = true;
    let last = performance.now();
    const tick = (now: number) => {
      w.__frames.push(now - last);
      last = now;
      if (w.__framesOn) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await d.send({ actionType: 'extract', base64Data: 'data:image/png;base64,QUJD' });
  await d.page.waitForFunction(
    (n) => document.querySelector('.k-screenshot-chat')?.getAttribute('data-done') === 'true' && (document.querySelector('.markdown-body')?.textContent?.length ?? 0) > n,
    // The rendered text lacks the markup's own characters (about a quarter of them).
    CHARS * 0.6,
    { timeout: 170_000, polling: 'raf' },
  );
  const shown = performance.now();
  const frames = await d.page.evaluate(() => {
    const w = window as unknown as { __frames: number[]; __framesOn: boolean };
    w.__framesOn = false;
    return w.__frames.slice(1);
  });
  const stream = timing.last - timing.first;
  const total = shown - timing.first;
  const report = {
    answer: `${CHARS} characters in ${PIECES} pieces, one every ${PACE_MS} ms`,
    streamMs: Math.round(stream),
    renderedMs: Math.round(total),
    vsStream: Math.round((total / stream) * 100) / 100,
    frameGapsMs: stats(frames),
  };
  console.log(`dialog streaming render:\n${JSON.stringify(report, null, 2)}`);
  expect(d.errors).toEqual([]);
  await d.page.close();
});
