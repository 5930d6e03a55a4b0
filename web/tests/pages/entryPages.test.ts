import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, openPage, settle, waitForPageLoaded, type Browser } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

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

// Page, the window label that loads it, whether its document is transparent.
const pages: Array<[string, string, boolean]> = [
  ['/index.html', 'main', true],
  ['/screenshot.html', 'screenshot_panel_all', true],
  ['/scrollScreenshot.html', 'scroll_screenshot_panel_all', true],
  ['/screenRecording.html', 'screen_recording_panel_all', true],
  ['/preview.html', 'preview_window', true],
  ['/videoCrop.html', 'video_crop_window_1', true],
  ['/dialog.html', 'ai_dialog_window_1', false],
];

describe('entry pages', () => {
  it.each(pages)('%s renders into #root and announces itself once', async (path, label, transparent) => {
    const opened = await openPage(browser, `${server.origin}${path}`, { label });
    await waitForPageLoaded(opened);
    const shape = await opened.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]')?.getAttribute('content'),
      entryScripts: document.querySelectorAll('script[type=module][src]').length,
      rootRendered: (document.getElementById('root')?.childElementCount ?? 0) > 0,
      bodyChildren: Array.from(document.body.children).map((e) => e.id || e.tagName),
      // The windows are transparent: the page document itself must say so inline, before any
      // style sheet has loaded.
      inlineTransparent: Array.from(document.styleSheets)
        .filter((sheet) => sheet.ownerNode instanceof HTMLStyleElement)
        .flatMap((sheet) => Array.from(sheet.cssRules))
        .some(
          (rule) =>
            rule instanceof CSSStyleRule &&
            rule.selectorText === 'html, body' &&
            rule.style.backgroundColor === 'transparent',
        ),
    }));
    expect(shape).toMatchObject({
      lang: 'zh-CN',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      entryScripts: 1,
      rootRendered: true,
      bodyChildren: ['root'],
      inlineTransparent: transparent,
    });
    // Let late effects run, then count: a second page_loaded would start the native side's
    // data hand-over twice.
    await settle(opened.page);
    const loaded = (await opened.calls()).filter(
      (c) => c.cmd === 'plugin:event|emit' && (c.payload as { event: string }).event === 'page_loaded',
    );
    expect(loaded).toEqual([{ cmd: 'plugin:event|emit', payload: { event: 'page_loaded', payload: null } }]);
    expect(opened.errors).toEqual([]);
    await opened.page.close();
  });
});

describe('main page', () => {
  // The main window is built on "index.html"; the document's name stands for the route "/".
  it.each(['/', '/index.html', '/index.html?x=1'])('shows the product panel at %s filling the 400 by 740 window', async (address) => {
    const opened = await openPage(browser, `${server.origin}${address}`, { label: 'main' });
    await waitForPageLoaded(opened);
    const page = opened.page;
    expect(await page.title()).toBe('KelvoAI截图');
    expect(await page.evaluate(() => window.location.pathname)).toBe('/');
    const panel = page.locator('main.windows-bg');
    await expect(panel.boundingBox()).resolves.toEqual({ x: 0, y: 0, width: 400, height: 740 });
    expect(await panel.evaluate((e) => getComputedStyle(e).borderRadius)).toBe('16px');
    expect(await page.getByTestId('home-page').innerText()).toContain('KelvoAI截图');
    // Components carry the program's class prefix.
    expect(await page.locator('[class*="k-screenshot-carousel"]').count()).toBeGreaterThan(0);
    if (process.env.KELVO_PAGE_SHOTS) await page.screenshot({ path: `${process.env.KELVO_PAGE_SHOTS}/index.png` });
    expect(opened.errors).toEqual([]);
    await page.close();
  });

  it('renders nothing on a route that no view names', async () => {
    const opened = await openPage(browser, `${server.origin}/no-such-route`, { label: 'x' });
    await waitForPageLoaded(opened);
    expect(await opened.page.locator('main').count()).toBe(0);
    await opened.page.close();
  });
});
