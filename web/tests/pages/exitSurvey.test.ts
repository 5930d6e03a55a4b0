import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, openPage, type Browser, type OpenedPage } from './support/browser';
import { EXIT_SURVEY_DIST } from './support/paths';
import { serveDist } from './support/staticServer';

// The uninstall feedback page over a mocked native side: what it asks for, how it looks in both
// colour schemes, and its roads when the native side answers, fails or takes its time.

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  if (!existsSync(join(EXIT_SURVEY_DIST, 'index.html'))) {
    throw new Error(`no built feedback page in ${EXIT_SURVEY_DIST}: run "npm run build:exit-survey" first`);
  }
  server = await serveDist(EXIT_SURVEY_DIST);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const SIZE = { width: 540, height: 428 };
const COMPANION = { 'plugin:app|version': '1.0.0', get_device_id: 'f'.repeat(32) };

async function open(
  scheme: 'light' | 'dark' = 'light',
  more: { errors?: Record<string, unknown>; handler?: string } = {},
): Promise<OpenedPage> {
  const t = await openPage(browser, `${server.origin}/`, { label: 'main', replies: COMPANION, ...more }, SIZE, scheme);
  await t.page.waitForSelector('.k-screenshot-exit-reason');
  return t;
}

const tileLook = (t: OpenedPage, label: string) =>
  t.page.locator('.k-screenshot-exit-reason', { hasText: label }).evaluate((el) => {
    const s = getComputedStyle(el);
    return { border: s.borderTopColor, background: s.backgroundColor, radius: s.borderRadius };
  });

const sent = async (t: OpenedPage, cmd: string) => (await t.calls()).filter((c) => c.cmd === cmd).map((c) => c.payload);

describe('feedback page', () => {
  it('asks once to be shown and lays out its form in the window', async () => {
    const t = await open();
    await expect.poll(() => sent(t, 'show_main_window')).toEqual([{}]);
    expect(await t.page.title()).toBe('卸载反馈');
    expect(await t.page.locator('html').getAttribute('lang')).toBe('zh-CN');
    const labels = await t.page.locator('.k-screenshot-exit-reason').allTextContents();
    expect(labels).toHaveLength(6);
    expect(labels[5]).toBe('其他');
    expect([...labels.slice(0, 5)].sort()).toEqual(['AI 功能少', 'bug 较多', '快捷键少', '性能占用高', '画板功能少'].sort());
    const boxes = await t.page.locator('.k-screenshot-exit-reason').evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return [Math.round(r.x), Math.round(r.y), Math.round(r.width)];
      }),
    );
    // Three equal columns, 16 px apart, 16 px from the left and 24 px from the right.
    expect(boxes.map((b) => b[0]).slice(0, 3)).toEqual([16, 16 + boxes[0][2] + 16, 16 + 2 * (boxes[0][2] + 16)]);
    expect(boxes[2][0] + boxes[2][2]).toBe(540 - 24);
    expect(new Set(boxes.map((b) => b[1])).size).toBe(2);
    // Everything fits in the window.
    const bottom = await t.page.locator('.k-screenshot-exit-delete').evaluate((e) => e.getBoundingClientRect().bottom);
    expect(bottom).toBeLessThanOrEqual(428 - 12);
    const header = await t.page.locator('.k-screenshot-exit-header').evaluate((e) => e.getBoundingClientRect().height);
    expect(header).toBe(48);
    expect(await t.page.locator('.k-screenshot-exit-close').getAttribute('tabindex')).toBe('-1');
    expect(t.errors).toEqual([]);
  });

  it.each([
    ['light', 'rgb(27, 119, 255)', 'rgb(245, 247, 250)', 'rgb(229, 230, 235)', 'rgb(255, 255, 255)', 'rgb(35, 35, 43)'],
    ['dark', 'rgb(27, 119, 255)', 'rgb(35, 43, 59)', 'rgb(45, 45, 54)', 'rgb(35, 35, 43)', 'rgb(255, 255, 255)'],
  ] as const)('colours the tiles in the %s scheme', async (scheme, chosenBorder, chosenBg, border, bg, text) => {
    const t = await open(scheme);
    await t.page.locator('.k-screenshot-exit-reason', { hasText: 'bug 较多' }).click();
    await expect.poll(() => tileLook(t, 'bug 较多')).toEqual({ border: chosenBorder, background: chosenBg, radius: '10px' });
    expect(await tileLook(t, '其他')).toEqual({ border, background: bg, radius: '10px' });
    expect(await t.page.locator('.k-screenshot-exit').evaluate((e) => getComputedStyle(e).color)).toBe(text);
    await t.page.screenshot({ path: `/tmp/exit-survey-page-${scheme}.png` });
  });

  it('follows a change of the system scheme at once', async () => {
    const t = await open('light');
    await t.page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => tileLook(t, '其他')).toEqual({ border: 'rgb(45, 45, 54)', background: 'rgb(35, 35, 43)', radius: '10px' });
  });

  it('continuing shows the uninstalling view and sends the skip answer whatever was chosen', async () => {
    // do_uninstall stays unanswered, as while the native side starts the uninstaller.
    const t = await open('light', { handler: `(cmd) => (cmd === 'do_uninstall' ? { pending: true } : undefined)` });
    await t.page.locator('.k-screenshot-exit-reason', { hasText: '其他' }).click();
    await t.page.locator('.k-screenshot-exit-input').fill('太慢');
    await t.page.locator('.k-screenshot-exit-delete input').check();
    await t.page.locator('.k-screenshot-exit-skip').click();
    await t.page.waitForSelector('.k-screenshot-exit-uninstalling');
    expect(await t.page.locator('.k-screenshot-exit-uninstalling').innerText()).toBe(
      '正在卸载...\n请稍候，正在从您的计算机中移除KelvoAI截图',
    );
    expect(await t.page.locator('.k-screenshot-exit-uninstalling').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe(
      'rgb(35, 35, 43)',
    );
    await t.page.screenshot({ path: '/tmp/exit-survey-page-uninstalling.png' });
    await expect.poll(() => sent(t, 'do_uninstall')).toEqual([
      { reason: ['用户选择跳过反馈'], text: '', contactType: '', contact: '', deleteData: true },
    ]);
  });

  it('a failed uninstall says so natively and brings the form back as it was', async () => {
    const t = await open('light', { errors: { do_uninstall: '启动卸载程序失败: missing' } });
    await t.page.locator('.k-screenshot-exit-reason', { hasText: 'AI 功能少' }).click();
    await t.page.locator('.k-screenshot-exit-input').fill('text');
    await t.page.locator('.k-screenshot-exit-skip').click();
    await expect.poll(() => sent(t, 'plugin:dialog|message')).toEqual([{ message: '卸载失败，请重试' }]);
    await t.page.waitForSelector('.k-screenshot-exit-reason');
    expect(await t.page.locator('.k-screenshot-exit-reason.is-chosen').allTextContents()).toEqual(['AI 功能少']);
    expect(await t.page.locator('.k-screenshot-exit-input').inputValue()).toBe('text');
    expect(await t.page.locator('.k-screenshot-exit-delete input').isChecked()).toBe(false);
  });

  it('submitting needs a reason, then asks for the thank-you tip; the close button asks for none', async () => {
    const t = await open();
    await t.page.locator('.k-screenshot-exit-submit').click();
    await expect.poll(() => t.page.locator('.k-screenshot-message-notice').allTextContents()).toEqual(['请选择至少一个问题原因']);
    expect(await sent(t, 'complete_uninstall')).toEqual([]);
    await t.page.locator('.k-screenshot-exit-reason', { hasText: '快捷键少' }).click();
    await t.page.locator('.k-screenshot-exit-submit').click();
    await expect.poll(() => sent(t, 'complete_uninstall')).toEqual([{ tip: '反馈已收到，我们会尽快优化！' }]);
    await t.page.locator('.k-screenshot-exit-close').click();
    await expect.poll(() => sent(t, 'complete_uninstall')).toEqual([{ tip: '反馈已收到，我们会尽快优化！' }, { tip: '' }]);
    expect(await sent(t, 'do_uninstall')).toEqual([]);
  });
});
