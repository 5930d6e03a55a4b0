import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

import { DEFAULT_TOOL_SHORTCUTS } from '../../src/shortcuts/config';
import { isListen, shot } from './noticeFixture';
import { freshProfile, openSettingsPage, type SettingsPage } from './settingsFixture';
import { launchBrowser, type Browser } from './support/browser';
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

const openShortcuts = (options: Parameters<typeof openSettingsPage>[3] = {}) => openSettingsPage(browser, server.origin, '/shortcut', options);
const openMore = (options: Parameters<typeof openSettingsPage>[3] = {}) => openSettingsPage(browser, server.origin, '/moreSetting', options);

const selector = (s: SettingsPage, type: string) => s.page.getByTestId(`global-row-${type}`).getByRole('combobox');

async function shown(s: SettingsPage, type: string): Promise<string> {
  return (await selector(s, type).getAttribute('data-value')) ?? '';
}

// Key strokes as a person types them: "down:Control", "up:Control", or a key pressed and
// released; "event:F13" sends the key's events to the focused element (the test keyboard has no
// such key).
async function type(page: Page, strokes: string[]): Promise<void> {
  for (const stroke of strokes) {
    const [how, key] = stroke.includes(':') ? stroke.split(':') : ['press', stroke];
    if (how === 'down') await page.keyboard.down(key);
    else if (how === 'up') await page.keyboard.up(key);
    else if (how === 'event') {
      await page.evaluate((k) => {
        for (const kind of ['keydown', 'keyup']) document.activeElement!.dispatchEvent(new KeyboardEvent(kind, { key: k, code: k, bubbles: true }));
      }, key);
    } else await page.keyboard.press(key);
  }
}

async function settled(s: SettingsPage, message: string): Promise<void> {
  await expect.poll(() => s.messages()).toContain(message);
}

describe('shortcut page: recording a global shortcut', () => {
  // Keys typed into the capture row; what it stores (undefined: the stored value stays) and says.
  it.each<[string, string[], string | undefined, string]>([
    ['a letter alone is refused', ['KeyA'], undefined, '该按键无法使用'],
    ['Ctrl, A, release Ctrl', ['down:Control', 'KeyA', 'up:Control'], 'Ctrl+A', '设置成功'],
    ['modifiers in the order pressed', ['down:Shift', 'down:Control', 'KeyA', 'up:Control', 'up:Shift'], 'Shift+Ctrl+A', '设置成功'],
    ['a key code name after the modifiers', ['down:Alt', 'Digit1', 'up:Alt'], 'Alt+Digit1', '设置成功'],
    ['Shift alone clears the action', ['down:Shift', 'up:Shift'], '', '该按键无法使用'],
    ['a function key alone', ['F5'], 'F5', '设置成功'],
    ['F13 alone is refused', ['event:F13'], undefined, '该按键无法使用'],
    ['a keypad key clears the action', ['down:Control', 'Numpad1', 'up:Control'], '', '该快捷键不支持使用'],
    ["another action's accelerator in its order", ['down:Control', 'down:Shift', 'KeyT', 'up:Shift', 'up:Control'], '', '该快捷键已被使用'],
    ["another action's keys in another order fail the trial", ['down:Shift', 'down:Control', 'KeyT', 'up:Control', 'up:Shift'], '', '该快捷键已被使用'],
    ['a combination another application holds', ['down:Control', 'down:Alt', 'KeyK', 'up:Alt', 'up:Control'], '', '该快捷键已被使用'],
  ])('%s', async (_name, strokes, stored, message) => {
    const s = await openShortcuts({ taken: ['Ctrl+Alt+K', 'Shift+Ctrl+T'] });
    await expect.poll(() => shown(s, 'screenshot')).toBe('Alt+Z');
    await selector(s, 'screenshot').focus();
    await type(s.page, strokes);
    await settled(s, message);
    // A refused trial shows its warning before it clears the stored keys again.
    const kept = async () => {
      const store = await s.store();
      const entry = (store.appShortcuts as Array<{ type: string; shortcut: string }>).find((e) => e.type === 'shortcut_screenshot');
      return [store.shortcut_screenshot, entry?.shortcut];
    };
    await expect.poll(kept).toEqual([stored ?? 'Alt+Z', stored ?? 'Alt+Z']);
    const commands = (await s.commands()).map((c) => c.cmd);
    if (stored === undefined) {
      expect(commands).toEqual([]);
    } else {
      // A change always ends in the native registration; a successful trial is released again.
      await expect.poll(async () => (await s.commands()).map((c) => c.cmd)).toContain('sync_screenshot_shortcut_event');
      expect(await s.held()).toEqual([]);
    }
    if (message === '设置成功') {
      expect(commands.slice(0, 2)).toEqual(['plugin:global-shortcut|register', 'plugin:global-shortcut|unregister']);
      expect(await shown(s, 'screenshot')).toBe(stored);
    }
    expect(s.errors).toEqual([]);
  });

  it('takes every key for the window while a selector records, and lets them go after', async () => {
    const s = await openShortcuts();
    await expect.poll(() => shown(s, 'screenshot')).toBe('Alt+Z');
    const grabs = async () =>
      (await s.calls()).filter((c) => c.cmd === 'plugin:window|set_keyboard_grab').map((c) => (c.payload as { value: boolean }).value);
    expect(await grabs()).toEqual([]);
    await selector(s, 'screenshot').focus();
    await expect.poll(grabs).toEqual([true]);
    await type(s.page, ['down:Control', 'KeyA', 'up:Control']);
    await settled(s, '设置成功');
    // The page takes the focus from the selector once the combination is set.
    await expect.poll(grabs).toEqual([true, false]);
    await selector(s, 'recording').focus();
    await expect.poll(grabs).toEqual([true, false, true]);
    await selector(s, 'recording').blur();
    await expect.poll(grabs).toEqual([true, false, true, false]);
    expect(s.errors).toEqual([]);
  });

  it('Backspace clears the action and a stored "first_registry" shows as it is', async () => {
    const s = await openShortcuts({ store: { ...freshProfile(), shortcut_recording: 'first_registry' } });
    await expect.poll(() => shown(s, 'recording')).toBe('first_registry');
    await selector(s, 'openMain').focus();
    await s.page.keyboard.press('Backspace');
    await expect.poll(async () => (await s.store()).shortcut_open_main).toBe('');
    await expect.poll(async () => (await s.commands()).map((c) => c.cmd)).toEqual(['sync_open_main_shortcut_event']);
    expect(await shown(s, 'openMain')).toBe('');
  });
});

describe('shortcut page: presets and resets', () => {
  it('offers the defaults with conflict marks and a check on the value, and sets a free one', async () => {
    const store = { ...freshProfile(), shortcut_conflicts: ['Shift+Alt+A'] };
    const s = await openShortcuts({ store });
    await expect.poll(() => shown(s, 'screenshot')).toBe('Alt+Z');
    await selector(s, 'screenshot').click();
    const list = s.page.getByTestId('global-row-screenshot').getByRole('listbox');
    expect(await list.locator('.k-screenshot-hotkey-hint').innerText()).toBe('按下键盘设置或使用下方推荐');
    const options = await list.getByRole('option').evaluateAll((els) =>
      els.map((el) => [el.getAttribute('data-option'), !!el.querySelector('.k-screenshot-hotkey-conflict'), !!el.querySelector('.k-screenshot-hotkey-check')]),
    );
    expect(options).toEqual([
      ['Alt+Z', false, true],
      ['Shift+Alt+A', true, false],
      ['Shift+Ctrl+A', false, false],
      ['Ctrl+Alt+A', false, false],
    ]);
    await shot(s.page, 'shortcut-presets');

    const choose = (option: string) => list.locator(`[data-option="${option}"]`).click();
    await choose('Shift+Alt+A');
    await settled(s, '该快捷键与其他应用冲突');
    await choose('Alt+Z');
    await settled(s, '该快捷键已被使用');
    expect(await s.commands()).toEqual([]);

    await choose('Ctrl+Alt+A');
    await settled(s, '设置成功');
    await expect.poll(async () => (await s.commands()).map((c) => c.cmd)).toEqual(['unregister_screenshot_shortcut', 'sync_screenshot_shortcut_event']);
    const after = await s.store();
    expect(after.shortcut_screenshot).toBe('Ctrl+Alt+A');
    // The entry is left to the native registration.
    expect((after.appShortcuts as Array<{ type: string; shortcut: string }>).find((e) => e.type === 'shortcut_screenshot')?.shortcut).toBe('Alt+Z');
    await expect.poll(() => list.count()).toBe(0);
  });

  it('resets a row, and clears it when its first default is taken', async () => {
    const fresh = freshProfile();
    const appShortcuts = (fresh.appShortcuts as Array<{ type: string }>).map((e) => (e.type === 'shortcut_translate' ? { ...e, shortcut: 'Ctrl+Alt+Y' } : e));
    const s = await openShortcuts({ store: { ...fresh, shortcut_translate: 'Ctrl+Alt+Y', appShortcuts }, taken: ['Ctrl+Shift+F'] });
    await expect.poll(() => shown(s, 'translate')).toBe('Ctrl+Alt+Y');
    await selector(s, 'translate').click();
    await s.page.getByTestId('global-row-translate').getByRole('button', { name: '重置' }).click();
    await settled(s, '默认快捷键已被使用，无法重置');
    expect((await s.store()).shortcut_translate).toBe('');
    await expect.poll(() => shown(s, 'translate')).toBe('');

    await selector(s, 'explain').click();
    await s.page.getByTestId('global-row-explain').getByRole('button', { name: '重置' }).click();
    await expect.poll(() => s.messages()).toContain('已重置为默认快捷键');
  });

  it('resets every global action to its first default and syncs each', async () => {
    const store = { ...freshProfile(), shortcut_screenshot: 'Ctrl+Alt+A', shortcut_open_main: '' };
    const s = await openShortcuts({ store });
    await expect.poll(() => shown(s, 'openMain')).toBe('');
    await s.page.locator('.k-screenshot-shortcut-section').first().getByRole('button', { name: '重置' }).click();
    await settled(s, '全局快捷键已重置为默认值');
    const after = await s.store();
    expect([after.shortcut_screenshot, after.shortcut_open_main]).toEqual(['Alt+Z', 'Ctrl+Shift+X']);
    expect(await shown(s, 'openMain')).toBe('Ctrl+Shift+X');
    expect((await s.commands()).map((c) => c.cmd)).toEqual([
      'sync_screenshot_shortcut_event',
      'sync_recording_shortcut_event',
      'sync_open_main_shortcut_event',
      'sync_global_shortcut_event',
      'sync_global_shortcut_event',
      'sync_global_shortcut_event',
    ]);
  });

  it('reloads the global rows on refresh', async () => {
    const s = await openShortcuts();
    await expect.poll(() => shown(s, 'recording')).toBe('Alt+R');
    expect((await s.calls()).some((c) => isListen(c, 'refresh'))).toBe(true);
    await s.page.evaluate(() => {
      const mock = (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock;
      mock.store.shortcut_recording = 'Shift+Alt+R';
    });
    await s.deliver('refresh', null, 'shortcut_window');
    await expect.poll(() => shown(s, 'recording')).toBe('Shift+Alt+R');
  });
});

describe('shortcut page: toolbar keys', () => {
  const toolSelect = (s: SettingsPage, type: string) => s.page.getByTestId(`tool-select-${type}`);
  const toolKey = (s: SettingsPage, type: string) => toolSelect(s, type).locator('.k-screenshot-select-selection-item').innerText();

  it('offers keys held by other entries disabled, writes only the chosen entry and tells every window', async () => {
    const s = await openShortcuts();
    await expect.poll(() => toolKey(s, 'tools_shortcut_pin')).toBe('R');
    expect(await s.page.getByTestId('toolbar-row-撤销').innerText()).toContain('Ctrl+Z');
    await toolSelect(s, 'tools_shortcut_pin').click();
    const option = (label: string) => s.page.locator('.k-screenshot-select-item-option').filter({ hasText: new RegExp(`^${label}$`) });
    await expect.poll(() => option('1').count()).toBe(1);
    const disabled = (label: string) => option(label).evaluate((el) => el.classList.contains('k-screenshot-select-item-option-disabled'));
    expect([await disabled('1'), await disabled('R'), await disabled('↵'), await disabled('P'), await disabled('⎵')]).toEqual([true, true, true, false, false]);
    expect(await option('Q').count()).toBe(0);
    await shot(s.page, 'shortcut-toolbar-select');
    await option('P').click();

    await expect.poll(() => toolKey(s, 'tools_shortcut_pin')).toBe('P');
    const list = (await s.store()).appShortcuts as Array<{ type: string; shortcut: string }>;
    const expected = freshProfile().appShortcuts as Array<{ type: string; shortcut: string }>;
    expect(list).toEqual(expected.map((e) => (e.type === 'tools_shortcut_pin' ? { ...e, shortcut: 'KeyP' } : e)));
    const emits = (await s.calls()).filter((c) => c.cmd === 'plugin:event|emit' && (c.payload as { event: string }).event === 'sync_setting');
    expect(emits.map((c) => c.payload)).toEqual([{ event: 'sync_setting', payload: {} }]);
    expect(await s.commands()).toEqual([]);
  });

  it('reset puts back the seventeen defaults and leaves the global entries', async () => {
    const fresh = freshProfile();
    const changed = (fresh.appShortcuts as Array<{ type: string; shortcut: string; isGlobal: boolean }>)
      .map((e) => (e.type === 'tools_shortcut_rectangle' ? { ...e, shortcut: 'KeyA' } : e))
      .filter((e) => e.type !== 'tools_shortcut_save_as');
    const s = await openShortcuts({ store: { ...fresh, appShortcuts: changed } });
    await expect.poll(() => toolKey(s, 'tools_shortcut_rectangle')).toBe('A');
    await s.page.locator('.k-screenshot-shortcut-section').nth(1).getByRole('button', { name: '重置' }).click();
    await settled(s, '工具栏快捷键已重置为默认值');
    const list = (await s.store()).appShortcuts as Array<{ type: string; shortcut: string; isGlobal: boolean }>;
    expect(list.slice(0, 6)).toEqual((fresh.appShortcuts as unknown[]).slice(0, 6));
    const tools = list.filter((e) => !e.isGlobal);
    expect([...tools].sort((a, b) => a.type.localeCompare(b.type))).toEqual([...DEFAULT_TOOL_SHORTCUTS].sort((a, b) => a.type.localeCompare(b.type)));
    await expect.poll(() => toolKey(s, 'tools_shortcut_rectangle')).toBe('1');
  });
});

describe('shortcut page: look', () => {
  it.each(['light', 'dark'] as const)('lays out both sections inside the window (%s)', async (scheme) => {
    const s = await openShortcuts({ scheme, store: { ...freshProfile(), recording_shortcut_conflicts: ['Alt+R'] } });
    await expect.poll(() => shown(s, 'openMain')).toBe('Ctrl+Shift+X');
    await expect.poll(() => s.page.getByTestId('tool-select-tools_shortcut_rectangle').locator('.k-screenshot-select-selection-item').innerText()).toBe('1');
    expect(await s.page.locator('header').innerText()).toBe('快捷键设置');
    const labels = await s.page.locator('.k-screenshot-shortcut-section > span').allInnerTexts();
    expect(labels).toEqual(['全局快捷键', '工具栏快捷键']);
    const rows = await s.page.locator('.k-screenshot-shortcut-label').allInnerTexts();
    expect(rows.slice(0, 6)).toEqual(['主界面', '截图', '录屏', '提取文字', '翻译', '解释']);
    expect(rows).toHaveLength(26);
    const layout = await s.page.evaluate(() => {
      const scroll = document.querySelector('.k-screenshot-shortcut-scroll') as HTMLElement;
      return { scrolls: scroll.scrollHeight > scroll.clientHeight, pageScroll: document.documentElement.scrollHeight > window.innerHeight };
    });
    expect(layout).toEqual({ scrolls: true, pageScroll: false });
    await shot(s.page, `shortcut-${scheme}`);
    await selector(s, 'recording').click();
    await shot(s.page, `shortcut-focused-${scheme}`);
    expect(s.errors).toEqual([]);
  });
});

describe('more-settings page', () => {
  const switchOf = (s: SettingsPage, key: string) => s.page.locator(`[data-key="${key}"]`).getByRole('switch');
  const states = async (s: SettingsPage) =>
    Promise.all(['hide_home_screenshot', 'open_qrcode_url', 'hide_status_bar_icon'].map((k) => switchOf(s, k).getAttribute('aria-checked')));

  it('shows the two first switches on and the tray switch off without stored keys, and writes a change', async () => {
    const s = await openMore({ store: {} });
    await expect.poll(() => states(s)).toEqual(['true', 'true', 'false']);
    const texts = await s.page.locator('.k-screenshot-more-setting').allInnerTexts();
    expect(texts.map((t) => t.split('\n').filter(Boolean))).toEqual([
      ['截图及录屏隐藏主界面：', '开启后，启动截图及录屏自动隐藏Kelvo主界面'],
      ['二维码链接直接跳转：', '开启后，点击识别二维码，若二维码是链接则直接打开链接'],
      ['隐藏状态栏显示图标：', '开启后，隐藏状态栏显示图标'],
    ]);
    await switchOf(s, 'open_qrcode_url').click();
    await expect.poll(async () => (await s.store()).open_qrcode_url).toBe(false);
    expect(await s.commands()).toEqual([]);

    await switchOf(s, 'hide_status_bar_icon').click();
    await expect.poll(async () => (await s.store()).hide_status_bar_icon).toBe(true);
    expect((await s.commands()).map((c) => [c.cmd, c.payload])).toEqual([['toggle_tray_icon', { hide: true }]]);
  });

  it('follows tray_setting_changed addressed to main with the notice and the switch', async () => {
    const s = await openMore({ store: { hide_home_screenshot: false, open_qrcode_url: true, hide_status_bar_icon: false } });
    await expect.poll(() => states(s)).toEqual(['false', 'true', 'false']);
    const listened = (await s.calls()).find((c) => isListen(c, 'tray_setting_changed'));
    expect(listened?.payload).toEqual({ event: 'tray_setting_changed', everyTarget: true });

    await s.deliver('tray_setting_changed', true, 'main');
    await settled(s, '状态栏图标将在下次启动时隐藏，请重启应用以使设置生效');
    expect(await states(s)).toEqual(['false', 'true', 'true']);
    const top = await s.page.locator('.k-screenshot-message-notice').first().evaluate((el) => getComputedStyle(el).marginTop);
    expect(top).toBe('48px');
    await shot(s.page, 'more-setting-notice');

    await s.deliver('tray_setting_changed', false, 'main');
    await expect.poll(() => s.messages()).toEqual(['状态栏图标将在下次启动时显示，请重启应用以使设置生效']);
    expect(await states(s)).toEqual(['false', 'true', 'false']);
  });

  it('writes only a console line when the tray command fails', async () => {
    const s = await openMore({ store: {}, errors: { toggle_tray_icon: 'Failed to emit event: closed' } });
    await expect.poll(() => states(s)).toEqual(['true', 'true', 'false']);
    await switchOf(s, 'hide_status_bar_icon').click();
    await expect.poll(() => s.errors.some((e) => e.startsWith('切换托盘图标失败:'))).toBe(true);
    expect(await s.messages()).toEqual([]);
  });

  it.each(['light', 'dark'] as const)('fits its window (%s)', async (scheme) => {
    const s = await openMore({ scheme, store: {} });
    await expect.poll(() => states(s)).toEqual(['true', 'true', 'false']);
    const fits = await s.page.evaluate(() => {
      const root = document.querySelector('[data-view]') as HTMLElement;
      const last = [...document.querySelectorAll('.k-screenshot-more-setting')].at(-1) as HTMLElement;
      return last.getBoundingClientRect().bottom <= root.getBoundingClientRect().bottom - 18 && document.documentElement.scrollHeight <= window.innerHeight;
    });
    expect(fits).toBe(true);
    expect(await s.page.locator('header').innerText()).toBe('更多设置');
    await shot(s.page, `more-setting-${scheme}`);
    expect(s.errors).toEqual([]);
  });
});
