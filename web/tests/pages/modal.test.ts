import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { closeCalls, listenedBeforeLoaded, openRoute, shot } from './noticeFixture';
import { launchBrowser, type Browser, type OpenedPage } from './support/browser';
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

const SIZE = { width: 340, height: 246 };
const INIT = { modalType: 'RECORDING_INIT', title: '组件正在初始化', message: '录屏组件正在初始化中，请稍后...' };
const DONE = { modalType: 'RECORDING_INIT_COMPLETE', title: '组件初始化完成', message: '录屏组件初始化完成' };

const open = (scheme: 'light' | 'dark' = 'light', errors?: Record<string, unknown>) =>
  openRoute(browser, server.origin, '/modal', 'modal_window_init', SIZE, { scheme, mock: { errors } });

const card = (m: OpenedPage) => m.page.locator('.k-screenshot-notice-card');
const buttons = (m: OpenedPage) => m.page.locator('.k-screenshot-notice-card-buttons button');
const commands = async (m: OpenedPage) => (await m.calls()).map((c) => c.cmd).filter((c) => !c.startsWith('plugin:store') && !c.startsWith('plugin:os') && !c.startsWith('plugin:event') && !c.startsWith('plugin:log'));

describe('modal page', () => {
  it('listens for its content before it announces itself, and draws nothing without a title', async () => {
    const m = await open();
    expect(await listenedBeforeLoaded(m, 'modal_panel')).toBe(true);
    expect(await card(m).count()).toBe(0);
    await m.deliver('modal_panel', { ...INIT, title: '' });
    expect(await card(m).count()).toBe(0);
    expect(m.errors).toEqual([]);
  });

  it('shows the install notice with one button that closes the window', async () => {
    const m = await open();
    await m.deliver('modal_panel', INIT);
    const l = await card(m).evaluate((el) => {
      const r = el.getBoundingClientRect();
      const s = getComputedStyle(el);
      const header = el.querySelector('header')!.getBoundingClientRect();
      const close = el.querySelector('.k-screenshot-notice-card-close')!.getBoundingClientRect();
      const tile = el.querySelector('.k-screenshot-notice-card-tile') as HTMLElement;
      const t = tile.getBoundingClientRect();
      const body = el.querySelector('.k-screenshot-notice-card-body')!;
      return {
        width: r.width,
        height: r.height,
        radius: s.borderRadius,
        border: s.borderTopWidth,
        background: s.backgroundColor,
        headerHeight: header.height,
        closeRight: header.right - close.right,
        closeTop: close.top - header.top,
        closeSize: close.width,
        tile: [t.width, t.height, getComputedStyle(tile).borderRadius, getComputedStyle(tile).backgroundColor],
        fits: body.scrollHeight <= body.clientHeight,
      };
    });
    expect(l).toMatchObject({
      width: 340,
      height: 246,
      radius: '16px',
      border: '1px',
      background: 'rgb(255, 255, 255)',
      headerHeight: 48,
      closeSize: 24,
      tile: [58, 58, '12px', 'rgba(0, 0, 0, 0.45)'],
      fits: true,
    });
    // 16 px from the right of the header and 12 px from its top.
    expect(Math.round(l.closeRight)).toBe(16);
    expect(Math.round(l.closeTop)).toBe(12);
    expect(await m.page.locator('header').innerText()).toBe('组件正在初始化');
    expect(await m.page.locator('.k-screenshot-notice-card-text').innerText()).toBe('录屏组件正在初始化中，请稍候...');
    expect(await buttons(m).allInnerTexts()).toEqual(['我知道了']);
    expect((await buttons(m).first().boundingBox())?.height).toBe(40);
    await shot(m.page, 'modal-init');
    await buttons(m).first().click();
    expect(await closeCalls(m)).toBe(1);
  });

  it('offers cancel and record once the component is ready; record opens the recording first', async () => {
    const m = await open('dark');
    await m.deliver('modal_panel', DONE);
    expect(await buttons(m).allInnerTexts()).toEqual(['取消', '去录制']);
    const [a, b] = await Promise.all([buttons(m).nth(0).boundingBox(), buttons(m).nth(1).boundingBox()]);
    expect(a!.width).toBeCloseTo(b!.width, 1);
    expect(Math.round(b!.x - (a!.x + a!.width))).toBe(12);
    const tile = await m.page.locator('.k-screenshot-notice-card-tile').evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(tile).toBe('rgb(0, 181, 81)');
    expect(await card(m).evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(48, 48, 56)');
    await shot(m.page, 'modal-complete-dark');
    await buttons(m).nth(1).click();
    await expect.poll(() => closeCalls(m)).toBe(1);
    const order = await commands(m);
    expect(order.indexOf('open_screen_recording_event')).toBeGreaterThanOrEqual(0);
    expect(order.indexOf('open_screen_recording_event')).toBeLessThan(order.indexOf('plugin:window|close'));
  });

  it('logs a failed recording request', async () => {
    const m = await open('light', { open_screen_recording_event: 'FFmpeg is missing' });
    await m.deliver('modal_panel', DONE);
    await buttons(m).nth(1).click();
    await expect.poll(() => m.errors.some((e) => e.startsWith('打开录屏窗口失败:'))).toBe(true);
  });

  it('cancel closes; another type shows title and close icon only; the header drags the window', async () => {
    const m = await open();
    await m.deliver('modal_panel', DONE);
    await buttons(m).nth(0).click();
    expect(await closeCalls(m)).toBe(1);
    expect(await commands(m)).not.toContain('open_screen_recording_event');

    await m.deliver('modal_panel', { modalType: 'OTHER', title: '提示', message: '' });
    expect(await m.page.locator('header').innerText()).toBe('提示');
    expect(await m.page.locator('.k-screenshot-notice-card-tile').count()).toBe(0);
    expect(await buttons(m).count()).toBe(0);
    await m.page.locator('.k-screenshot-notice-card-close').click();
    expect(await closeCalls(m)).toBe(2);

    const box = (await m.page.locator('header').boundingBox())!;
    await m.page.mouse.move(box.x + 30, box.y + 20);
    await m.page.mouse.down();
    await m.page.mouse.up();
    expect(await commands(m)).toContain('plugin:window|start_dragging');
  });
});
