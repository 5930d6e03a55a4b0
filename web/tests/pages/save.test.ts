import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { openRoute, shot } from './noticeFixture';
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

// A store holding `stored` that keeps what the page writes, and questions answered by
// window.__askAnswer (true when unset).
function nativeSide(stored: Record<string, unknown>): string {
  return `(() => {
    const data = ${JSON.stringify(stored)};
    window.__storeData = data;
    return (cmd, payload) => {
      if (cmd === 'plugin:store|get') {
        const has = Object.prototype.hasOwnProperty.call(data, payload.key);
        return { ok: true, value: [has ? data[payload.key] : null, has] };
      }
      if (cmd === 'plugin:store|set') { data[payload.key] = payload.value; return { ok: true, value: null }; }
      if (cmd === 'plugin:dialog|ask') return { ok: true, value: window.__askAnswer ?? true };
      return undefined;
    };
  })()`;
}

const openSave = (stored: Record<string, unknown> = {}, scheme: 'light' | 'dark' = 'light') =>
  openRoute(browser, server.origin, '/save', 'save_window', { width: 420, height: 436 }, { scheme, mock: { handler: nativeSide(stored) } });

const box = (s: OpenedPage, label: string) => s.page.locator('.k-screenshot-checkbox-wrapper', { hasText: label });
const stored = (s: OpenedPage) => s.page.evaluate(() => ({ ...(window as unknown as { __storeData: Record<string, unknown> }).__storeData }));
const callsOf = async (s: OpenedPage, cmd: string) => (await s.calls()).filter((c) => c.cmd === cmd).map((c) => c.payload);

describe('save settings page', () => {
  it('shows the stored settings, asks before a shorter retention and applies a longer one at once', async () => {
    const s = await openSave({ save_time: '30d', copy_auto_save: false, custom_screenshots_path: '/home/u/Documents/Shots' });
    await expect.poll(() => s.page.locator('[data-testid="capture-folder"]').innerText()).toBe('/home/u/Documents/Shots');
    expect(await s.page.locator('[data-testid="auto-save"]').getAttribute('aria-checked')).toBe('false');
    expect(await box(s, '30天').locator('input').isChecked()).toBe(true);

    await s.page.evaluate(() => ((window as unknown as { __askAnswer: boolean }).__askAnswer = false));
    await box(s, '7天').click();
    await expect.poll(async () => (await callsOf(s, 'plugin:dialog|ask')).length).toBe(1);
    expect((await callsOf(s, 'plugin:dialog|ask'))[0]).toMatchObject({
      message: '超过7天的截图将永久删除，你不能撤销此操作',
      title: '修改图片保留时间为7天',
      kind: 'warning',
      yesLabel: '确定',
      noLabel: '取消',
    });
    expect(await callsOf(s, 'plugin:event|emit_to')).toEqual([]);
    expect((await stored(s)).save_time).toBe('30d');
    expect(await box(s, '30天').locator('input').isChecked()).toBe(true);

    // Unticking the selected entry changes nothing; a longer retention is not asked about.
    await box(s, '30天').click();
    await box(s, '永久').click();
    await expect.poll(async () => (await stored(s)).save_time).toBe('permanent');
    expect(await callsOf(s, 'plugin:dialog|ask')).toHaveLength(1);
    expect(await callsOf(s, 'plugin:event|emit_to')).toEqual([{ target: 'main', event: 'sync_save_setting', payload: 'permanent' }]);
    expect(s.errors).toEqual([]);
  });

  it('choosing automatic saving without a folder opens the picker and falls back when it is cancelled', async () => {
    const s = await openSave({ manual_save: true });
    await expect.poll(() => box(s, '手动选择').locator('input').isChecked()).toBe(true);
    await box(s, '自动').click();
    await expect.poll(async () => (await stored(s)).manual_save).toBe(false);
    expect(await callsOf(s, 'choose_manual_save_path')).toHaveLength(1);
    await s.deliver('manual_save_path_changed', '');
    await expect.poll(async () => (await stored(s)).manual_save).toBe(true);
    await expect.poll(() => box(s, '手动选择').locator('input').isChecked()).toBe(true);
    await expect.poll(() => s.page.getByText('手动保存路径未设置').count()).toBe(1);
    // A chosen folder is shown; its box opens it.
    await s.deliver('manual_save_path_changed', '/home/u/Saved');
    await expect.poll(() => s.page.locator('[data-testid="manual-folder"]').innerText()).toBe('/home/u/Saved');
  });

  it('changes the capture folder through the native picker and shows the migration to its end', async () => {
    const s = await openSave();
    // No folder: the box ignores clicks.
    await s.page.locator('[data-testid="capture-folder"]').click();
    expect(await callsOf(s, 'open_screenshots_folder')).toEqual([]);
    await s.page.getByRole('button', { name: /更\s*改/ }).first().click();
    await expect.poll(async () => callsOf(s, 'choose_screenshots_folder')).toEqual([{}]);

    await s.deliver('migration_progress', { current: 1, total: 2, file_name: 'a.png', progress_type: 'from_thumbnails', success_count: 1, error_count: 0, migrate_done: false });
    const dialog = s.page.locator('[data-testid="migration-dialog"]');
    await expect.poll(() => dialog.innerText()).toContain('迁移中，请勿关闭窗口，否则迁移失败(1 / 2)');
    expect(await s.page.locator('.k-screenshot-modal-footer button').count()).toBe(0);
    await s.deliver('migration_progress', { current: 2, total: 2, file_name: 'b.mp4', progress_type: 'from_thumbnails', success_count: 2, error_count: 0, migrate_done: true });
    await s.deliver('screenshots_folder_changed', '/home/u/Pictures/Gallery');
    await expect.poll(() => dialog.innerText()).toContain('迁移完成');
    await expect.poll(() => s.page.locator('[data-testid="capture-folder"]').innerText()).toBe('/home/u/Pictures/Gallery');
    expect((await stored(s)).custom_screenshots_path).toBe('/home/u/Pictures/Gallery');
    await s.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await shot(s.page, 'save-migration');
    await s.page.getByRole('button', { name: /确\s*定/ }).click();
    await expect.poll(() => dialog.isVisible()).toBe(false);
    expect(s.errors).toEqual([]);
  });
});
