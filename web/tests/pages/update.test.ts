import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { closeCalls, openRoute, shot } from './noticeFixture';
import { launchBrowser, type Browser, type Call, type OpenedPage } from './support/browser';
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

const NOTES = '<p>一、<b>长截图</b>更快</p><ul><li>修复录屏卡顿</li><li onclick="window.hit=1">优化贴图</li></ul>'
  + '<script>window.hit = 1</script><img src=x onerror="window.hit = 2">二、修复已知问题';

function record(fields: Record<string, unknown> = {}) {
  return { version: '1.4.0', notes: NOTES, pub_date: '2026-01-02T03:04:05Z', show_dot: true, skip: false, type: 'normal', pop_frequency: 'time', ...fields };
}

// A store that keeps what the page writes (`update_info` absent when undefined), the package as
// the native side knows it, and the answers of the question boxes in turn.
function handler(updateInfo: unknown, downloaded: boolean, answers: boolean[]): string {
  return `(() => {
    const data = ${JSON.stringify({ update_window_last_close: 1, ...(updateInfo === undefined ? {} : { update_info: updateInfo }) })};
    const answers = ${JSON.stringify(answers)};
    const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
    return (cmd, payload, mock) => {
      mock.store = data;
      if (cmd === 'plugin:store|get') return { ok: true, value: [own(data, payload.key) ? data[payload.key] : null, own(data, payload.key)] };
      if (cmd === 'plugin:store|set') { data[payload.key] = payload.value; return { ok: true, value: null }; }
      if (cmd === 'plugin:store|delete') { const had = own(data, payload.key); delete data[payload.key]; return { ok: true, value: had }; }
      if (cmd === 'plugin:dialog|ask') return { ok: true, value: answers.length ? answers.shift() : false };
      if (cmd === 'update_is_downloaded') return { ok: true, value: ${downloaded} };
      // Downloading never answers: the program ends or restarts.
      if (cmd === 'download_and_install_update') return { ok: true, value: new Promise(() => {}) };
      return undefined;
    };
  })()`;
}

interface Options {
  downloaded?: boolean;
  answers?: boolean[];
  scheme?: 'light' | 'dark';
  errors?: Record<string, unknown>;
}

const openUpdate = (updateInfo: unknown, o: Options = {}) =>
  openRoute(browser, server.origin, '/update', 'update_window', { width: 420, height: 500 }, {
    scheme: o.scheme,
    mock: { handler: handler(updateInfo, o.downloaded ?? false, o.answers ?? []), errors: o.errors },
  });

const stored = (u: OpenedPage) => u.page.evaluate(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store);
const commands = async (u: OpenedPage) =>
  (await u.calls()).filter((c) => !/^plugin:(store|event|window|webview|os|app|log)\|/.test(c.cmd)).map((c) => c.cmd);
const sizes = async (u: OpenedPage) =>
  (await u.calls()).filter((c: Call) => c.cmd === 'plugin:window|set_size').map((c) => {
    const { width, height } = (c.payload as { value: { width: number; height: number } }).value;
    return { width: Math.round(width), height: Math.round(height) };
  });
const heading = (u: OpenedPage) => u.page.locator('[data-heading]').innerText();
const skipLink = (u: OpenedPage) => u.page.getByRole('button', { name: '跳过该版本' });
const updateButton = (u: OpenedPage) => u.page.getByRole('button', { name: '立即更新' });
const closeButton = (u: OpenedPage) => u.page.getByRole('button', { name: '关闭' });

async function geometry(u: OpenedPage) {
  return u.page.evaluate(() => {
    const box = (s: string) => {
      const r = (document.querySelector(s) as HTMLElement).getBoundingClientRect();
      return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
    };
    const notes = document.querySelector('[data-notes]') as HTMLElement;
    return { card: box('[data-card]'), notes: box('[data-notes]'), button: box('.k-screenshot-update-now'), scrolls: notes.scrollHeight > notes.clientHeight };
  });
}

describe('update page', () => {
  it('offers the version with its notes, formatted and inert, and follows the notes with its size', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const u = await openUpdate(record(), { scheme });
      await expect.poll(() => heading(u)).toBe('发现新版本 V1.4.0');
      const notes = u.page.locator('[data-notes]');
      await expect.poll(() => notes.innerText()).toContain('长截图更快');
      expect(await notes.locator('b').innerText()).toBe('长截图');
      expect(await notes.locator('li').count()).toBe(2);
      expect(await notes.evaluate((n) => n.querySelectorAll('script, img, [onclick]').length)).toBe(0);
      expect(await u.page.evaluate(() => (window as unknown as { hit?: number }).hit)).toBeUndefined();
      expect(await skipLink(u).isVisible()).toBe(true);
      expect(await updateButton(u).isEnabled()).toBe(true);
      expect(await closeButton(u).getAttribute('tabindex')).toBe('-1');
      const g = await geometry(u);
      expect(g.card).toMatchObject({ x: 30, width: 360 });
      expect(g.notes.width).toBe(312);
      expect(g.button).toMatchObject({ width: 160, height: 40 });
      // Its smallest notes box gives the window 500 and the card 436; the last close time goes.
      await expect.poll(() => sizes(u)).toContainEqual({ width: 420, height: 500 + (g.notes.height - 64) });
      await expect.poll(async () => (await geometry(u)).card.height).toBe(436 + (g.notes.height - 64));
      expect(await stored(u)).not.toHaveProperty('update_window_last_close');
      await shot(u.page, `update-${scheme}`);
      expect(u.errors).toEqual([]);
      await u.page.close();
    }
  });

  it('skips the version: the record keeps its keys with skip set and the dot off, main syncs, the window closes', async () => {
    const u = await openUpdate(record());
    await skipLink(u).click();
    await expect.poll(() => closeCalls(u)).toBe(1);
    const s = await stored(u);
    expect(s.update_info).toEqual(record({ skip: true, show_dot: false }));
    expect(s).not.toHaveProperty('update_window_last_close');
    expect(s).not.toHaveProperty('forbidden');
    const synced = (await u.calls()).filter((c) => c.cmd === 'plugin:event|emit_to').map((c) => c.payload);
    expect(synced).toContainEqual(expect.objectContaining({ event: 'sync_setting', payload: {} }));
    expect(await commands(u)).toEqual([]);
  });

  it('without a record offers an empty version and skipping stores only the two flags', async () => {
    const u = await openUpdate(null);
    await expect.poll(() => heading(u)).toBe('发现新版本 V');
    expect(await u.page.locator('[data-notes]').innerText()).toBe('');
    await skipLink(u).click();
    await expect.poll(() => closeCalls(u)).toBe(1);
    expect((await stored(u)).update_info).toEqual({ skip: true, show_dot: false });
  });

  it('downloads with progress, and a close while downloading asks, then records the close and lifts the block', async () => {
    const u = await openUpdate(record(), { answers: [false, true] });
    await updateButton(u).click();
    await expect.poll(() => heading(u)).toContain('正在下载');
    await expect.poll(() => commands(u)).toEqual(['update_is_downloaded', 'download_and_install_update']);
    expect((await stored(u)).forbidden).toBe(true);
    expect(await updateButton(u).isDisabled()).toBe(true);
    expect(await skipLink(u).count()).toBe(0);
    const fill = () => u.page.locator('.k-screenshot-update-progress-fill').evaluate((f) => Math.round(f.getBoundingClientRect().width));
    await u.deliver('update_progress', 41);
    await expect.poll(fill).toBe(Math.round(312 * 0.41));
    await shot(u.page, 'update-downloading');
    await u.deliver('update_progress', 250);
    await expect.poll(fill).toBe(312);

    await closeButton(u).click();
    await expect.poll(async () => (await u.calls()).filter((c) => c.cmd === 'plugin:dialog|ask').length).toBe(1);
    const question = (await u.calls()).find((c) => c.cmd === 'plugin:dialog|ask')?.payload;
    expect(question).toEqual({ message: '更新正在下载中，确定要退出吗？', title: '提示', kind: 'warning', yesLabel: '确定', noLabel: '取消' });
    expect(await closeCalls(u)).toBe(0);
    expect((await stored(u)).forbidden).toBe(true);

    const before = Date.now();
    await closeButton(u).click();
    await expect.poll(() => closeCalls(u)).toBe(1);
    const s = await stored(u);
    expect(s.forbidden).toBe(false);
    expect(s.update_window_last_close as number).toBeGreaterThanOrEqual(before);
  });

  it('installs a package that is there already: the record goes first, and a reply restarts', async () => {
    const u = await openUpdate(record(), { downloaded: true });
    await updateButton(u).click();
    await expect.poll(() => commands(u)).toEqual(['update_is_downloaded', 'install_update', 'plugin:process|restart']);
    const s = await stored(u);
    expect(s.update_info).toBeNull();
    expect(s).not.toHaveProperty('forbidden');
    expect(await heading(u)).toBe('发现新版本 V1.4.0');
  });

  it('stays in the offer view when the install fails', async () => {
    const u = await openUpdate(record(), { downloaded: true, errors: { install_update: '安装更新失败: no' } });
    await updateButton(u).click();
    await expect.poll(() => commands(u)).toEqual(['update_is_downloaded', 'install_update']);
    expect(await heading(u)).toBe('发现新版本 V1.4.0');
    expect((await stored(u)).update_info).toBeNull();
  });

  it('a forced update has no skip, and closing asks to quit: cancel keeps it, yes ends the program without writing', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const u = await openUpdate(record({ type: 'force' }), { answers: [false, true], scheme });
      await expect.poll(() => heading(u)).toBe('发现新版本 V1.4.0');
      expect(await skipLink(u).count()).toBe(0);
      await shot(u.page, `update-forced-${scheme}`);
      await closeButton(u).click();
      await expect.poll(async () => (await u.calls()).filter((c) => c.cmd === 'plugin:dialog|ask').length).toBe(1);
      expect((await u.calls()).find((c) => c.cmd === 'plugin:dialog|ask')?.payload).toMatchObject({ message: '关闭升级窗口将退出应用，确定要退出吗？' });
      expect(await commands(u)).toEqual(['plugin:dialog|ask']);
      await closeButton(u).click();
      await expect.poll(() => commands(u)).toEqual(['plugin:dialog|ask', 'plugin:dialog|ask', 'plugin:process|exit']);
      const s = await stored(u);
      expect(s).not.toHaveProperty('update_window_last_close');
      expect(s).not.toHaveProperty('forbidden');
      expect(await closeCalls(u)).toBe(0);
      await u.page.close();
    }
  });

  it('long notes scroll inside their box and the window stops growing at 616', async () => {
    const notes = Array.from({ length: 30 }, (_, i) => `第${i + 1}条：改进${'很长的说明'.repeat(i % 3 + 1)}`).join('\n');
    const u = await openUpdate(record({ notes }));
    await expect.poll(async () => (await geometry(u)).notes.height).toBe(180);
    expect((await geometry(u)).scrolls).toBe(true);
    await expect.poll(() => sizes(u)).toContainEqual({ width: 420, height: 616 });
    expect(Math.max(...(await sizes(u)).map((s) => s.height))).toBe(616);
    // Each line of the text is a line of its own.
    expect((await u.page.locator('[data-notes] br').count())).toBe(29);
  });
});
