import dayjs from 'dayjs';
import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';

import { atRest, holdClock, launchBrowser, launchTimedBrowser, type Browser, type Call } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import { DATA, drawnGroups, galleryTree, notices, openHome, type HomeMock, type OpenedHome } from './homeFixture';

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

const DAY = 86_400_000;
// A fixed "now" for the page's clock, at noon so that no case sits on a day boundary.
const NOW = dayjs('2026-03-18T12:00:00').valueOf();

const open = (mock: HomeMock, options?: Parameters<typeof openHome>[3]) => openHome(browser, server.origin, mock, options);

// A page on a browser of its own, whose clock the test holds and moves (the log's times are then
// the page's clock too).
async function openTimed(mock: HomeMock): Promise<OpenedHome> {
  const timed = await launchTimedBrowser();
  onTestFinished(() => timed.close());
  return openHome(timed, server.origin, mock);
}

const tiles = (home: OpenedHome) => home.page.locator('[data-testid="tile"]');
const tile = (home: OpenedHome, file: string) => home.page.locator(`[data-testid="tile"][data-file="${file}"]`);

async function lastCommand(home: OpenedHome, cmd: string) {
  await expect.poll(async () => (await home.commands()).some((c) => c.cmd === cmd)).toBe(true);
  return (await home.commands()).filter((c) => c.cmd === cmd).at(-1)!.payload as Record<string, unknown>;
}

async function menuAction(home: OpenedHome, file: string, label: string) {
  await tile(home, file).hover();
  await tile(home, file).locator('[data-testid="tile-more"]').click();
  await home.page.locator('.k-screenshot-dropdown-menu-item:visible', { hasText: label }).click();
}

describe('gallery', () => {
  it('gives a capture, a GIF, a recording and an unstamped file their badges, groups and files', async () => {
    const png = `${NOW - 3600_000}.png`;
    const gif = `${NOW - DAY}_gif.png`;
    const mp4 = `${dayjs('2026-02-01T09:30:00').valueOf()}_75s.png`;
    const home = await open(
      { tree: galleryTree([png, gif, mp4, 'shot.png'], '/shots'), store: { custom_screenshots_path: '/shots' } },
      { clockAt: NOW },
    );
    await expect.poll(() => drawnGroups(home.page)).toEqual([
      { label: '最近', files: [png] },
      { label: '昨天', files: [gif] },
      { label: '2026-02-01', files: [mp4] },
      { label: dayjs(0).format('YYYY-MM-DD'), files: ['shot.png'] },
    ]);
    const badges = await tiles(home).evaluateAll((els) =>
      els.map((e) => e.querySelector('.k-screenshot-home-badge')?.textContent ?? ''),
    );
    expect(badges).toEqual(['', 'GIF', '01:15', '']);
    await expect.poll(() => tile(home, png).locator('img').getAttribute('src')).toMatch(
      new RegExp(`^http://localhost/${encodeURIComponent(`${DATA}/Thumbnails/${png}`)}\\?t=\\d+$`),
    );
    expect(await tile(home, png).locator('img').getAttribute('alt')).toBe(`图片 ${dayjs(NOW - 3600_000).format('YYYY-MM-DD HH:mm:ss')}`);
    expect(await home.page.getByText('你保存的图片都在这').count()).toBe(1);

    // With a custom folder the captures lie directly in it.
    await tile(home, png).click();
    expect(await lastCommand(home, 'show_preview_window')).toMatchObject({
      imageName: png,
      mode: 'preview',
      realPath: `/shots/${png}`,
      imgUrl: expect.stringMatching(new RegExp(`^http://localhost/${encodeURIComponent(`/shots/${png}`)}\\?t=`)),
    });
    await tile(home, gif).click();
    expect(await lastCommand(home, 'open_file_with_system')).toEqual({ filePath: `/shots/${gif.slice(0, 13)}.gif` });
    await menuAction(home, mp4, '编辑');
    expect(await lastCommand(home, 'open_recording_edit_window')).toEqual({ format: 'mp4', realPath: `/shots/${mp4.slice(0, 13)}.mp4` });
    expect(home.errors).toEqual([]);
    await home.page.close();
  });

  it('pages in 20 at a time while scrolling, and the end line counts them all', async () => {
    const names = Array.from({ length: 45 }, (_, i) => `${NOW - i * 60_000}.png`);
    const home = await open({ tree: galleryTree(names) }, { clockAt: NOW });
    const endLine = home.page.getByTestId('end-line');
    await expect.poll(() => tiles(home).count()).toBe(20);
    expect(await endLine.innerText()).toBe('下拉加载更多');
    for (const expected of [40, 45]) {
      await home.page.getByTestId('gallery-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await expect.poll(() => tiles(home).count()).toBe(expected);
    }
    expect(await endLine.innerText()).toBe('已加载全部 45 张图片');
    const drawn = (await drawnGroups(home.page)).flatMap((g) => g.files);
    expect(drawn).toEqual(names);
    await home.page.close();
  });

  it('shows a new capture at the top of "最近" and a rewritten one from its own file', async () => {
    const old = `${NOW - 3 * DAY}.png`;
    const home = await open({ tree: galleryTree([old]) }, { clockAt: NOW });
    await expect.poll(() => tiles(home).count()).toBe(1);
    const fresh = `${NOW}.png`;
    await home.send('file_saved', fresh);
    await expect.poll(() => drawnGroups(home.page)).toEqual([
      { label: '最近', files: [fresh] },
      { label: dayjs(NOW - 3 * DAY).format('YYYY-MM-DD'), files: [old] },
    ]);
    expect(await home.page.getByTestId('end-line').innerText()).toBe('已加载全部 2 张图片');
    await home.send('file_saved', old);
    await expect
      .poll(() => tile(home, old).locator('img').getAttribute('src'))
      .toMatch(new RegExp(`^http://localhost/${encodeURIComponent(`${DATA}/Screenshots/${old}`)}\\?t=\\d+\\?v=\\d+$`));
    await home.page.close();
  });

  it('answers the preview window\'s previous and next, wrapping at both ends', async () => {
    const names = [`${NOW}.png`, `${NOW - 1000}.png`, `${NOW - 2000}.png`];
    const home = await open({ tree: galleryTree(names) }, { clockAt: NOW });
    await expect.poll(() => tiles(home).count()).toBe(3);
    const url = (name: string) => `http://localhost/${encodeURIComponent(`${DATA}/Screenshots/${name}`)}?t=1`;
    for (const [opType, shown, expected] of [
      ['previous', names[0], names[2]],
      ['next', names[2], names[0]],
      ['next', names[0], names[1]],
    ]) {
      await home.send('set_other_image', { opType, imageUrl: url(shown) });
      await expect.poll(async () => (await lastCommand(home, 'show_preview_window')).imageName).toBe(expected);
    }
    await home.page.close();
  });
});

describe('while the gallery moves to another folder', () => {
  it('item actions and the refresh button refuse, delete with its own words', async () => {
    const name = `${NOW}.png`;
    const home = await open({ tree: galleryTree([name]) }, { clockAt: NOW });
    await expect.poll(() => tiles(home).count()).toBe(1);
    await home.send('migrating', true);
    const refreshes = async () => (await home.commands()).filter((c) => c.cmd === 'reflash_screenshots').length;
    const before = await refreshes();
    await home.page.getByRole('button', { name: '刷新' }).click();
    await expect.poll(() => notices(home.page)).toContain('迁移中，请勿操作');
    await menuAction(home, name, '删除');
    await expect.poll(() => notices(home.page)).toContain('迁移中，请勿删除图片');
    await tile(home, name).click();
    await home.send('migrating', false);
    await tile(home, name).click();
    await lastCommand(home, 'show_preview_window');
    const cmds = (await home.commands()).map((c) => c.cmd);
    expect(cmds.filter((c) => c === 'show_preview_window')).toHaveLength(1);
    expect(await refreshes()).toBe(before);
    expect((await home.state()).tree[`${DATA}/Screenshots/${name}`]).toBe('file');
    await home.page.close();
  });
});

describe('retention', () => {
  const kept = `${NOW - 7 * DAY + 1}.png`;
  const due = [`${NOW - 7 * DAY}.png`, `${NOW - 8 * DAY}_gif.png`, `${NOW - 40 * DAY}_30s.png`];
  // More than one page, so that the due items are not loaded when retention runs.
  const recent = Array.from({ length: 25 }, (_, i) => `${NOW - (i + 1) * 60_000}.png`);
  const userFile = '/shots/shot.png';

  it('"7d" deletes exactly what is due, loaded or not, and never a file of the user that is no capture', async () => {
    const tree = galleryTree([...recent, kept, ...due, 'shot.png'], '/shots');
    tree['/shots/holiday.jpg'] = 'file';
    const home = await open({ tree, store: { custom_screenshots_path: '/shots', save_time: '7d' } }, { clockAt: NOW });
    await expect.poll(async () => Object.keys((await home.state()).tree).filter((p) => p.startsWith(`${DATA}/Thumbnails/`)).length).toBe(26);
    const { tree: after } = await home.state();
    for (const name of due) {
      expect(after[`${DATA}/Thumbnails/${name}`], name).toBeUndefined();
      expect(Object.keys(after).filter((p) => p.startsWith(`/shots/${name.slice(0, 13)}.`)), name).toEqual([]);
    }
    expect(after[`${DATA}/Thumbnails/${kept}`]).toBe('file');
    expect(after[`/shots/${kept}`]).toBe('file');
    // The unstamped thumbnail goes; the user's file of that name stays, and so does the rest.
    expect(after[`${DATA}/Thumbnails/shot.png`]).toBeUndefined();
    expect(after[userFile]).toBe('file');
    expect(after['/shots/holiday.jpg']).toBe('file');
    await home.page.getByTestId('gallery-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expect.poll(() => home.page.getByTestId('end-line').innerText()).toBe('已加载全部 26 张图片');
    expect(home.errors).toEqual([]);
    await home.page.close();
  });

  it.each([
    ['permanent', []],
    ['30d', [due[2]]],
    ['7d', due],
  ])('a new limit "%s" from the save page applies at once', async (value, deleted) => {
    const home = await open({ tree: galleryTree([kept, ...due]), store: { save_time: 'permanent' } }, { clockAt: NOW });
    await expect.poll(() => tiles(home).count()).toBe(4);
    await home.send('sync_save_setting', value);
    const remaining = [kept, ...due].filter((n) => !deleted.includes(n));
    await expect.poll(async () => (await drawnGroups(home.page)).flatMap((g) => g.files)).toEqual(remaining);
    const { tree } = await home.state();
    expect(Object.keys(tree).filter((p) => p.startsWith(`${DATA}/Thumbnails/`)).map((p) => p.split('/').pop())).toEqual(remaining);
    await home.page.close();
  });
});

describe('delete and clear', () => {
  it('a failed delete says "删除失败" and keeps the item and its thumbnail; a good one closes its pin', async () => {
    const stuck = `${NOW}.png`;
    const fine = `${NOW - 1000}.png`;
    const home = await open({ tree: galleryTree([stuck, fine]), failRemove: [`${DATA}/Screenshots/${stuck}`] }, { clockAt: NOW });
    await expect.poll(() => tiles(home).count()).toBe(2);

    await menuAction(home, stuck, '删除');
    await expect(home.page.locator('.k-screenshot-modal-confirm-content').innerText()).resolves.toBe('确定要删除这张图片吗？');
    // The dialog lies inside the window, where the user sees it.
    const box = await home.page.locator('.k-screenshot-modal-confirm').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && r.height < 300;
    });
    expect(box).toBe(true);
    await home.page.getByRole('button', { name: '确 定' }).click();
    await expect.poll(() => notices(home.page)).toContain('删除失败');
    expect(await tiles(home).count()).toBe(2);
    expect((await home.state()).tree[`${DATA}/Thumbnails/${stuck}`]).toBe('file');
    expect((await home.commands()).some((c) => c.cmd === 'close_panel')).toBe(false);
    // The first dialog closes with an animation: until it is gone its button would be the one
    // the next step finds.
    await expect.poll(() => home.page.locator('.k-screenshot-modal-confirm').count()).toBe(0);

    await menuAction(home, fine, '删除');
    await home.page.getByRole('button', { name: '确 定' }).click();
    await expect.poll(() => notices(home.page)).toContain('删除成功');
    await expect.poll(() => tiles(home).count()).toBe(1);
    expect(await lastCommand(home, 'close_panel')).toEqual({ label: `pin_panel_${NOW - 1000}` });
    const { tree } = await home.state();
    expect(tree[`${DATA}/Screenshots/${fine}`]).toBeUndefined();
    expect(tree[`${DATA}/Thumbnails/${fine}`]).toBeUndefined();
    expect(await home.page.getByTestId('end-line').innerText()).toBe('已加载全部 1 张图片');
    await home.page.close();
  });

  it.each([
    [[], 'success', '清除成功'],
    [[`${DATA}/Screenshots/${NOW}.png`], 'error', '清除未完成：1个文件删除失败'],
  ])('clear-all with failing removals %j reports "%s" "%s"', async (failRemove, toastType, message) => {
    const names = [`${NOW}.png`, `${NOW - 1000}_gif.png`, `${NOW - 2000}_9s.png`, 'shot.png'];
    const home = await open({ tree: galleryTree(names), failRemove }, { clockAt: NOW });
    await expect.poll(() => tiles(home).count()).toBe(4);
    await home.send('sync_save_setting', 'clear');
    expect(await lastCommand(home, 'show_toast_window')).toEqual({ toastType, message, monitorId: 'primary' });
    const { tree } = await home.state();
    const left = Object.keys(tree).filter((p) => tree[p] === 'file');
    // A capture that could not go keeps its thumbnail: it stays in the gallery. The file
    // behind the unstamped thumbnail is no capture of ours and is not touched.
    const stuck = failRemove.map((p) => [p, `${DATA}/Thumbnails/${p.split('/').pop()}`]).flat();
    expect(left.sort()).toEqual([...stuck, `${DATA}/Screenshots/shot.png`].sort());
    // Only captures and thumbnails were asked for.
    const removed = (await home.commands()).filter((c) => c.cmd === 'safe_remove_file').map((c) => (c.payload as { filePath: string }).filePath);
    expect(removed).toContain(`${DATA}/Thumbnails/shot.png`);
    expect(removed).not.toContain(`${DATA}/Screenshots/shot.png`);
    await expect.poll(() => tiles(home).count()).toBe(failRemove.length);
    await home.page.close();
  });
});

describe('launchers and notices', () => {
  it.each([
    [undefined, true],
    [true, true],
    [false, false],
  ])('hide_home_screenshot %s: the screenshot launcher hides main: %s, then asks for the capture 180 ms later', async (setting, hides) => {
    const store = setting === undefined ? {} : { hide_home_screenshot: setting };
    const home = await openTimed({ tree: galleryTree([]), store });
    await home.send('screenshot_frontend_loaded', {});
    const button = home.page.locator('.k-screenshot-home-float-button:not([disabled])');
    await button.waitFor();
    await holdClock(home.page);
    await button.click();
    await home.page.clock.runFor(1000);
    const { log, store: after } = await home.state();
    const steps = log.filter(
      (e) =>
        e.cmd === 'open_screenshot_event' ||
        e.cmd === 'plugin:window|hide' ||
        (e.cmd === 'plugin:store|set' && e.payload.key === 'fullscreen_closed_show_main_window'),
    );
    expect(steps.map((e) => e.cmd)).toEqual(
      hides ? ['plugin:store|set', 'plugin:window|hide', 'open_screenshot_event'] : ['open_screenshot_event'],
    );
    if (hides) {
      expect(after.fullscreen_closed_show_main_window).toBe(true);
      expect(steps[1].payload).toEqual({ label: 'main' });
      // The page's own answers each take a turn of the clock, a millisecond.
      const wait = steps[2].t - steps[1].t;
      expect(wait).toBeGreaterThanOrEqual(180);
      expect(wait).toBeLessThan(190);
    }
    await home.page.close();
  });

  it('each focus of main asks for one update check about a second later, each time', async () => {
    const home = await openTimed({ tree: galleryTree([]) });
    const checks = async () => (await home.state()).log.filter((e) => e.cmd === 'check_update');
    // The page watches the focus from where it starts listening to its events.
    await home.page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
        (c) => c.cmd === 'plugin:event|listen' && (c.payload as { event?: string }).event === 'sync_setting',
      ),
    );
    // Past the start-up and whatever checks it asked for.
    await holdClock(home.page);
    await home.page.clock.runFor(6000);
    const before = (await checks()).length;
    // Three focus changes within a second, the last one reported twice as WebKitGTK does.
    const t0 = await home.page.evaluate(() => {
      for (let i = 0; i < 3; i += 1) {
        window.dispatchEvent(new FocusEvent('blur'));
        window.dispatchEvent(new FocusEvent('focus'));
      }
      window.dispatchEvent(new FocusEvent('focus'));
      return performance.now();
    });
    await home.page.clock.runFor(999);
    expect((await checks()).length).toBe(before);
    await home.page.clock.runFor(1);
    expect((await checks()).length).toBe(before + 3);
    for (const c of (await checks()).slice(before)) expect(c.t - t0).toBe(1000);
    await home.page.clock.runFor(5000);
    expect((await checks()).length).toBe(before + 3);
    await home.page.close();
  });

  it('a capture command that fails brings main back, logged', async () => {
    const home = await open({ tree: galleryTree([]), errors: { open_screenshot_event: 'no display' } });
    await home.send('screenshot_frontend_loaded', {});
    await home.page.locator('.k-screenshot-home-float-button:not([disabled])').click();
    const windowOps = async () => (await home.state()).log.filter((e) => e.cmd.startsWith('plugin:window|')).map((e) => e.cmd);
    // Shown again after it was hidden for the capture, and focused last.
    await expect.poll(async () => (await windowOps()).at(-1)).toBe('plugin:window|set_focus');
    const ops = await windowOps();
    expect(ops).toEqual(expect.arrayContaining(['plugin:window|hide', 'plugin:window|show']));
    expect(ops.lastIndexOf('plugin:window|show')).toBeGreaterThan(ops.indexOf('plugin:window|hide'));
    expect((await home.state()).store.fullscreen_closed_show_main_window).toBe(false);
    expect(home.errors).toEqual(['打开截图窗口失败:']);
    expect(await notices(home.page)).toEqual([]);
    await home.page.close();
  });

  it('a gallery folder that cannot be prepared leaves the gallery empty, logged', async () => {
    const home = await open({ tree: galleryTree([`${NOW}.png`]), errors: { handle_custom_dir: 'no such folder' } });
    await expect.poll(() => home.page.getByTestId('gallery-empty').count()).toBe(1);
    expect(await home.page.getByTestId('gallery-empty').innerText()).toBe('截图保存的图片会展示在这里');
    expect(await home.page.locator('[data-testid="tile"]').count()).toBe(0);
    await home.page.close();
  });

  it('a desktop without a tray: a line says how to reach the program, until closed for good', async () => {
    const store = { shortcut_open_main: 'Ctrl+Shift+X', shortcut_screenshot: 'Alt+Z' };
    const home = await open({ tree: galleryTree([`${NOW}.png`]), store });
    const line = home.page.getByTestId('tray-missing-line');
    // Once it listens, the page asks whether the desktop has been found without a tray.
    const steps = async () =>
      (await home.state()).log
        .filter((e) => ['tray_missing', 'tray_missing_query'].includes(e.payload?.event as string))
        .map((e) => `${e.cmd} ${e.payload.event as string}`);
    await expect.poll(steps).toEqual(['plugin:event|listen tray_missing', 'plugin:event|emit tray_missing_query']);
    expect(await line.count()).toBe(0);
    await home.send('tray_missing', {});
    await expect.poll(() => line.count()).toBe(1);
    expect(await line.locator('span').innerText()).toBe('未找到系统托盘，托盘图标无法显示。关闭主界面后，按 Ctrl+Shift+X 可再次打开，按 Alt+Z 截图。');
    // Between the gallery and the footer, clear of the floating capture button.
    const box = (await line.boundingBox())!;
    const footer = (await home.page.locator('footer').boundingBox())!;
    expect(box.y + box.height).toBeCloseTo(footer.y, 0);
    const close = (await line.getByRole('button', { name: '知道了' }).boundingBox())!;
    const float = (await home.page.locator('.k-screenshot-home-float-button').boundingBox())!;
    expect(close.x + close.width).toBeLessThan(float.x);
    await home.page.screenshot({ path: '/tmp/home-tray-missing.png' });
    await line.getByRole('button', { name: '知道了' }).click();
    await expect.poll(() => line.count()).toBe(0);
    expect((await home.state()).store.tray_missing_line_closed).toBe(true);
    // Said again (the page loaded anew): closed for good.
    await home.send('tray_missing', {});
    await expect.poll(async () => (await home.state()).log.filter((e) => e.cmd === 'plugin:store|get' && e.payload.key === 'tray_missing_line_closed').length).toBe(2);
    expect(await line.count()).toBe(0);
    await home.page.close();
  });

  it('settings menu: entries in order, dots from the settings, and only "退出" exits', async () => {
    const home = await open({
      tree: galleryTree([]),
      store: {
        shortcut_screenshot: 'Alt+A',
        update_info: { version: '9.9.9', show_dot: true },
        select_model_type: 'local',
        auto_start: false,
      },
    });
    const dot = home.page.locator('[data-testid="settings-button"] [data-dot]');
    expect(await dot.getAttribute('data-dot')).toBe('off');
    await expect.poll(() => dot.getAttribute('data-dot')).toBe('on');
    await home.page.getByTestId('settings-button').click();
    const entries = home.page.locator('[data-testid="settings-menu"] [role="menuitem"]');
    expect(await entries.evaluateAll((els) => els.map((e) => e.getAttribute('data-key')))).toEqual([
      'screenshot', 'screen_recording', 'scroll_screenshot', 'wrap_screenshot', 'shortcut', 'auto_start',
      'save_setting', 'model_select', 'more_setting', 'kl_website', 'web_ai', 'sorvik_ai', 'about_ai', 'feedback', 'quit',
    ]);
    const text = (key: string) => home.page.locator(`[data-key="${key}"]`).innerText();
    expect(await text('screenshot')).toBe('截图\nAlt+A');
    expect(await text('model_select')).toContain('本地');
    expect(await home.page.getByTestId('dot-about_ai').count()).toBe(1);
    expect(await home.page.getByTestId('dot-shortcut').count()).toBe(0);
    expect(await home.page.locator('[data-key="auto_start"] [role="switch"]').getAttribute('aria-checked')).toBe('false');

    // The switch asks the native side and keeps the menu open.
    await home.page.locator('[data-key="auto_start"]').click();
    await lastCommand(home, 'switch_auto_start');
    expect(await home.page.getByTestId('settings-menu').isVisible()).toBe(true);
    await home.page.locator('[data-key="about_ai"]').click();
    expect(await lastCommand(home, 'create_window')).toEqual({ label: 'about_window' });
    expect((await home.commands()).some((c) => c.cmd === 'exit_app')).toBe(false);
    // The entry closed the menu; it opens again for the next one (a click while it is still
    // closing would only toggle it).
    await expect.poll(() => home.page.getByTestId('settings-menu').isVisible()).toBe(false);
    await home.page.getByTestId('settings-button').click();
    await expect.poll(() => home.page.locator('[data-key="quit"]').isVisible()).toBe(true);
    await home.page.locator('[data-key="quit"]').click();
    await lastCommand(home, 'exit_app');
    await home.page.close();
  });
});

describe('screens', () => {
  const today = dayjs().startOf('day');
  const names = [
    `${today.valueOf() + 11 * 3600_000}.png`,
    `${today.valueOf() + 10 * 3600_000}_gif.png`,
    `${today.valueOf() + 9 * 3600_000}_75s.png`,
    `${today.subtract(1, 'day').valueOf() + 15 * 3600_000}.png`,
    `${today.subtract(1, 'day').valueOf() + 14 * 3600_000}.png`,
    `${today.subtract(4, 'day').valueOf() + 16 * 3600_000}_12s.png`,
    `${today.subtract(4, 'day').valueOf() + 15 * 3600_000}.png`,
    `${today.subtract(4, 'day').valueOf() + 14 * 3600_000}.png`,
    `${today.subtract(4, 'day').valueOf() + 13 * 3600_000}.png`,
  ];
  const store = { shortcut_screenshot: 'Alt+A', shortcut_recording: 'Alt+R' };

  it.each(['light', 'dark'] as const)('the home page in %s fills the 400 by 740 window', async (scheme) => {
    const home = await open({ tree: galleryTree(names), store }, { colorScheme: scheme });
    await expect.poll(() => tiles(home).count()).toBe(names.length);
    await home.send('screenshot_frontend_loaded', {});
    // The shortcuts are read a moment after the start; the banner shows them.
    for (const shortcut of ['Alt+A', 'Alt+R']) await home.page.locator('.k-screenshot-home-slide-text', { hasText: shortcut }).first().waitFor({ state: 'attached' });
    await home.page.locator('.k-screenshot-home-float-button:not([disabled])').waitFor();
    await atRest(home.page);
    const overflow = await home.page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-testid="home-page"] *'))
        .filter((e) => {
          const r = e.getBoundingClientRect();
          return r.width > 0 && (r.right > 400.5 || r.left < -0.5) && !e.closest('.slick-track');
        })
        .map((e) => e.className),
    );
    expect(overflow).toEqual([]);
    await home.page.screenshot({ path: `/tmp/home-${scheme}.png` });
    if (scheme === 'light') {
      await home.page.getByTestId('settings-button').click();
      await home.page.getByTestId('settings-menu').waitFor();
      await atRest(home.page);
      await home.page.screenshot({ path: '/tmp/home-menu.png' });
      await home.page.keyboard.press('Escape');
      await home.page.mouse.click(200, 600);
      const first = tiles(home).nth(1);
      await first.hover();
      await first.locator('[data-testid="tile-more"]').click();
      await home.page.locator('.k-screenshot-dropdown-menu-item', { hasText: '删除' }).first().waitFor();
      await atRest(home.page);
      await home.page.screenshot({ path: '/tmp/home-item-menu.png' });
    }
    expect(home.errors).toEqual([]);
    await home.page.close();
  });
});
