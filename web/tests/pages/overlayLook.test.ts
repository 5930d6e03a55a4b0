import { afterAll, beforeAll, describe, it } from 'vitest';

import { drag, openOverlay, type Pixel } from './overlayFixture';
import { atRest, launchBrowser, type Browser } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

// Screenshots of the overlay for a person to look at, written only when KELVO_PAGE_SHOTS names
// a folder: KELVO_PAGE_SHOTS=/tmp npm run test:pages -- overlayLook

const SHOTS = process.env.KELVO_PAGE_SHOTS;

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  if (!SHOTS) return;
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// A desktop with a wallpaper, an editor window and a dialog over it.
const desktop: Pixel = (x, y) => {
  const inside = (l: number, t: number, w: number, h: number) => x >= l && x < l + w && y >= t && y < t + h;
  if (inside(420, 260, 420, 260)) {
    if (y < 292) return [236, 238, 242, 255];
    if (inside(450, 320, 120, 30)) return [27, 119, 255, 255];
    return [255, 255, 255, 255];
  }
  if (inside(160, 120, 760, 500)) {
    if (y < 156) return [48, 52, 60, 255];
    if (x < 330) return [37, 40, 46, 255];
    const line = Math.floor((y - 170) / 22);
    if (y > 170 && (y - 170) % 22 < 10 && x < 360 + ((line * 137) % 420)) return [120 + ((line * 40) % 120), 180, 220, 255];
    return [30, 33, 38, 255];
  }
  return [40 + Math.round((x / 1280) * 60), 90 + Math.round((y / 800) * 50), 160 - Math.round((x / 1280) * 40), 255];
};

const WINDOWS: Array<[string, number, number, number, number, number]> = [
  ['桌面 - 显示器 all', 0, 0, 1280, 800, 0],
  ['编辑器', 160, 120, 760, 500, 4],
  ['对话框', 420, 260, 420, 260, 6],
];

describe.skipIf(!SHOTS)('overlay look', () => {
  it.each(['light', 'dark'] as const)('%s theme', async (scheme) => {
    const o = await openOverlay(browser, server.origin, {
      pixel: desktop,
      colorScheme: scheme,
      store: { color_picker_mode: 'hex' },
      replies: { screenshot_qr_code_event: [{ x: 20, y: 20, width: 60, height: 60, content: 'https://example.com', codeType: 'url' }] },
    });
    await o.capture({ windows: WINDOWS });
    // Waiting: the window under the pointer highlighted, the magnifier beside the pointer.
    await o.page.mouse.move(452, 322);
    await o.page.waitForSelector('[data-testid="magnifier"]');
    await o.page.screenshot({ path: `${SHOTS}/overlay-waiting-${scheme}.png` });

    await drag(o.page, { x: 200, y: 150 }, { x: 880, y: 560 });
    await o.page.mouse.move(700, 700);
    await o.page.locator('button[aria-label="复制"]').waitFor();
    await atRest(o.page);
    await o.page.screenshot({ path: `${SHOTS}/overlay-selection-${scheme}.png` });

    // A tooltip with its key select.
    await o.page.locator('button[aria-label="复制"]').hover();
    await o.page.getByRole('tooltip').waitFor();
    await atRest(o.page);
    await o.page.screenshot({ path: `${SHOTS}/overlay-tooltip-${scheme}.png` });

    // Editing with the rectangle tool and its option bar.
    await o.page.locator('button[aria-label="矩形"]').click();
    await o.page.waitForSelector('.k-screenshot-editor canvas');
    await atRest(o.page);
    await drag(o.page, { x: 300, y: 250 }, { x: 520, y: 380 });
    await o.page.mouse.move(1000, 700);
    await atRest(o.page);
    await o.page.screenshot({ path: `${SHOTS}/overlay-editing-${scheme}.png` });
    await o.page.close();
  });

  it('near the bottom: toolbar above the selection, magnifier flipped', async () => {
    const o = await openOverlay(browser, server.origin, { pixel: desktop, store: { color_picker_mode: 'rgb' } });
    await o.capture({ windows: WINDOWS });
    await o.page.mouse.move(1200, 760);
    await o.page.waitForSelector('[data-testid="magnifier"]');
    await o.page.screenshot({ path: `${SHOTS}/overlay-magnifier-corner.png` });
    await drag(o.page, { x: 700, y: 500 }, { x: 1270, y: 790 });
    await o.page.locator('button[aria-label="复制"]').waitFor();
    await atRest(o.page);
    await o.page.screenshot({ path: `${SHOTS}/overlay-toolbar-above.png` });
    await o.page.close();
  });
});
