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

const SIZE = { width: 300, height: 60 };
const open = (scheme: 'light' | 'dark' = 'light') =>
  openRoute(browser, server.origin, '/toast', 'toast_window_1700000000000', SIZE, { scheme, clock: true });

const pill = (t: OpenedPage) => t.page.locator('.k-screenshot-toast');

async function look(t: OpenedPage) {
  return pill(t).evaluate((el) => {
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const icon = el.querySelector('svg[data-toast-icon]');
    const text = el.querySelector('.k-screenshot-toast-text') as HTMLElement;
    return {
      x: r.x,
      y: r.y,
      width: r.width,
      height: r.height,
      radius: s.borderRadius,
      paddingLeft: s.paddingLeft,
      paddingRight: s.paddingRight,
      fontSize: s.fontSize,
      background: s.backgroundColor,
      color: s.color,
      shadowLayers: s.boxShadow.split(/,(?![^(]*\))/).length,
      icon: icon?.getAttribute('data-toast-icon') ?? null,
      iconFill: icon?.querySelector('circle')?.getAttribute('fill') ?? null,
      iconSize: icon ? icon.getBoundingClientRect().width : 0,
      gap: icon ? text.getBoundingClientRect().left - icon.getBoundingClientRect().right : 0,
      text: text.textContent,
      overflows: text.scrollWidth > text.clientWidth + 1 && getComputedStyle(text).textOverflow !== 'ellipsis',
    };
  });
}

describe('toast page', () => {
  it('listens for its content before it announces itself, and draws nothing until then', async () => {
    const t = await open();
    expect(await listenedBeforeLoaded(t, 'toast_panel')).toBe(true);
    expect(await pill(t).count()).toBe(0);
    const bg = await t.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg).toBe('rgba(0, 0, 0, 0)');
    expect(t.errors).toEqual([]);
  });

  it.each([
    ['success', '#00B551'],
    ['error', '#FF4343'],
    ['warning', '#EE9F00'],
    ['info', '#1B77FF'],
  ])('shows a %s pill centred in the window with its icon', async (type, colour) => {
    const t = await open();
    await t.deliver('toast_panel', { toastType: type, message: '已复制到剪贴板' });
    const l = await look(t);
    expect(l).toMatchObject({
      height: 38,
      radius: '8px',
      paddingLeft: '12px',
      paddingRight: '12px',
      fontSize: '14px',
      background: 'rgb(255, 255, 255)',
      color: 'rgba(0, 0, 0, 0.86)',
      shadowLayers: 2,
      icon: type,
      iconFill: colour,
      iconSize: 15,
      gap: 6,
      text: '已复制到剪贴板',
    });
    expect(Math.abs(l.x + l.width / 2 - SIZE.width / 2)).toBeLessThanOrEqual(0.5);
    expect(Math.abs(l.y + l.height / 2 - SIZE.height / 2)).toBeLessThanOrEqual(0.5);
    await shot(t.page, `toast-${type}`);
    expect(t.errors).toEqual([]);
  });

  it('has no icon for another type, the dark colours in the dark scheme, and keeps a long text inside', async () => {
    const t = await open('dark');
    await t.deliver('toast_panel', { toastType: 'notice', message: '保存失败：磁盘空间不足，请清理后重试，或更换保存文件夹后再试一次' });
    const l = await look(t);
    expect(l.icon).toBeNull();
    expect(l.background).toBe('rgb(48, 48, 56)');
    expect(l.color).toBe('rgba(255, 255, 255, 0.9)');
    expect(l.x).toBeGreaterThanOrEqual(0);
    expect(l.x + l.width).toBeLessThanOrEqual(SIZE.width);
    expect(l.overflows).toBe(false);
    await t.deliver('toast_panel', { toastType: 'success', message: '提交成功' });
    await shot(t.page, 'toast-success-dark');
  });

  it('closes itself 2500 ms after the last toast, a newer one replacing the older', async () => {
    const t = await open();
    await t.deliver('toast_panel', { toastType: 'success', message: '第一条' });
    await t.page.clock.runFor(2000);
    await t.deliver('toast_panel', { toastType: 'error', message: '第二条' });
    expect(await pill(t).count()).toBe(1);
    expect((await look(t)).text).toBe('第二条');
    await t.page.clock.runFor(2000);
    expect(await closeCalls(t)).toBe(0);
    await t.page.clock.runFor(600);
    expect(await closeCalls(t)).toBe(1);
    // Cleared as it closes: nothing is drawn any more.
    expect(await pill(t).count()).toBe(0);
  });

  it('draws nothing for an empty or malformed toast and still closes itself', async () => {
    for (const payload of [{ toastType: 'success', message: '' }, null, { toastType: 3, message: ['x'] }]) {
      const t = await open();
      await t.deliver('toast_panel', payload);
      expect(await pill(t).count()).toBe(0);
      await t.page.clock.runFor(2600);
      expect(await closeCalls(t)).toBe(1);
      expect(t.errors).toEqual([]);
      await t.page.close();
    }
  });

  it('closes itself when its content never comes', async () => {
    const t = await open();
    await t.page.clock.runFor(9000);
    expect(await closeCalls(t)).toBe(0);
    await t.page.clock.runFor(1500);
    expect(await closeCalls(t)).toBe(1);
  });
});
