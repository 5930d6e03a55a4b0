import dayjs from 'dayjs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../src/pages/index/home/notices', () => ({
  notice: { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() },
  confirm: vi.fn(async () => true),
  bindHomeNotices: vi.fn(),
}));
vi.mock('../../src/report/usageReporter', async (original) => ({
  ...(await original<typeof import('../../src/report/usageReporter')>()),
  usage_reporter: vi.fn(),
}));

import { clearPics, neighbourOf, resetGalleryForTests, useGallery } from '../../src/pages/index/home/gallery';
import { formatDuration, makeGalleryItem, type GalleryItem } from '../../src/pages/index/home/galleryItem';
import { dayLabel, groupByDay, withSavedItem } from '../../src/pages/index/home/groupByDay';
import { handleSetting, openRecordingLauncher, showFirstTipOnce } from '../../src/pages/index/home/launchers';
import { expiredItems, retentionDays } from '../../src/pages/index/home/retention';
import { resetPageStoreForTests } from '../../src/store/pageStore';
import { installFakeCore, type Reply } from './support/fakeCore';

beforeEach(() => {
  resetPageStoreForTests();
  resetGalleryForTests();
});
afterEach(() => vi.unstubAllGlobals());

// Replies of a settings store holding `values`; writes land in it.
function storeReplies(values: Record<string, unknown>): Record<string, Reply> {
  return {
    'plugin:store|load': 1,
    'plugin:store|get': (a: unknown) => {
      const { key } = a as { key: string };
      return key in values ? [values[key], true] : [null, false];
    },
    'plugin:store|set': (a: unknown) => {
      const { key, value } = a as { key: string; value: unknown };
      values[key] = value;
      return null;
    },
  };
}

const T = 1700000000000;

describe('gallery items', () => {
  it.each([
    [`${T}.png`, 'png', 'Screenshots/1700000000000.png', '/app/Screenshots/1700000000000.png', '/c/1700000000000.png', undefined],
    [`${T}_gif.png`, 'gif', 'ScreenRecordings/1700000000000.gif', '/app/ScreenRecordings/1700000000000.gif', '/c/1700000000000.gif', undefined],
    [`${T}_75s.png`, 'mp4', 'ScreenRecordings/1700000000000.mp4', '/app/ScreenRecordings/1700000000000.mp4', '/c/1700000000000.mp4', '01:15'],
    ['shot.png', 'png', 'Screenshots/shot.png', '/app/Screenshots/shot.png', '/c/shot.png', undefined],
  ])('%s is a %s at %s', (name, fileType, path, appRoot, customRoot, badge) => {
    const plain = makeGalleryItem(name, null, '/app');
    expect(plain).toMatchObject({ fileType, path, rootPath: appRoot, thumbnailPath: `Thumbnails/${name}`, fileName: name, url: '' });
    expect(plain.useCustomScreenshotsPath).toBe(false);
    expect(plain.durationFormat).toBe(badge);
    const custom = makeGalleryItem(name, '/c', '/app');
    expect(custom).toMatchObject({ rootPath: customRoot, useCustomScreenshotsPath: true, path });
  });

  it('takes its date from a 13-digit stamp, 0 otherwise', () => {
    expect(makeGalleryItem(`${T}_12s.png`, null, '/a')).toMatchObject({ date: T, duration: 12 });
    expect(makeGalleryItem('shot.png', null, '/a').date).toBe(0);
  });

  it.each([
    [0, '00:00'],
    [9, '00:09'],
    [75, '01:15'],
    [3725, '62:05'],
  ])('formats %i seconds as %s', (seconds, text) => {
    expect(formatDuration(seconds, 'minute')).toBe(text);
  });
});

describe('day groups', () => {
  const now = dayjs('2026-03-18T12:00:00').valueOf();
  const item = (date: number, name = `${date}.png`) => ({ ...makeGalleryItem(name, null, '/a'), date });

  it.each([
    [dayjs('2026-03-18T00:00:00').valueOf(), '最近'],
    [dayjs('2026-03-17T23:59:59').valueOf(), '昨天'],
    [dayjs('2026-03-17T00:00:00').valueOf(), '昨天'],
    [dayjs('2026-03-16T23:59:59').valueOf(), '2026-03-16'],
  ])('%i is under %s', (date, label) => {
    expect(dayLabel(date, now)).toBe(label);
  });

  it('sorts newest first and keeps the groups in that order', () => {
    const items = [item(now - 3 * 86_400_000), item(now), item(0, 'shot.png'), item(now - 86_400_000), item(now - 60_000)];
    const groups = groupByDay(items, now);
    expect(groups.map((g) => [g.label, g.data.map((i) => i.date)])).toEqual([
      ['最近', [now, now - 60_000]],
      ['昨天', [now - 86_400_000]],
      ['2026-03-15', [now - 3 * 86_400_000]],
      [dayjs(0).format('YYYY-MM-DD'), [0]],
    ]);
    expect(groups[0].day).toBe(now);
  });

  it('puts a saved capture at the head of "最近", whatever its stamp', () => {
    const old = groupByDay([item(now - 5 * 86_400_000)], now);
    const saved = item(now - 9 * 86_400_000);
    const groups = withSavedItem(old, saved, now);
    expect(groups.map((g) => g.label)).toEqual(['最近', '2026-03-13']);
    expect(groups[0].data).toEqual([saved]);
    expect(groups[0].day).toBe(new Date(now).toISOString());
  });
});

describe('retention', () => {
  it.each([
    ['permanent', undefined],
    ['30d', 30],
    ['7d', 7],
    ['d7', undefined],
    ['', undefined],
    [null, undefined],
  ])('"%s" keeps %s days', (value, days) => {
    expect(retentionDays(value)).toBe(days);
  });

  it('expires an item exactly N days old and keeps one a millisecond younger', () => {
    const now = dayjs('2026-03-18T12:00:00').valueOf();
    const at = (ms: number) => ({ ...makeGalleryItem(`${ms}.png`, null, '/a') });
    const seven = dayjs(now).subtract(7, 'day').valueOf();
    const items = [at(seven + 1), at(seven), at(seven - 1), at(now), makeGalleryItem('shot.png', null, '/a')];
    expect(expiredItems(items, 7, now).map((i) => i.fileName)).toEqual([`${seven}.png`, `${seven - 1}.png`, 'shot.png']);
  });

  it('counts calendar days, the same time of day, across a change of month', () => {
    const now = dayjs('2026-03-02T08:30:00').valueOf();
    const cutoff = dayjs('2026-01-31T08:30:00').valueOf();
    const items = [cutoff, cutoff + 1].map((ms) => makeGalleryItem(`${ms}.png`, null, '/a'));
    expect(expiredItems(items, 30, now).map((i) => i.date)).toEqual([cutoff]);
  });
});

describe('previous and next of the preview window', () => {
  const url = (p: string) => `kelvo-file://localhost/${encodeURIComponent(p)}?t=5`;
  const items: GalleryItem[] = ['a', 'b', 'c'].map((n, i) => makeGalleryItem(`${T - i}.png`, `/g${n}`, '/app'));

  it.each([
    ['previous', 0, 2],
    ['previous', 1, 0],
    ['next', 1, 2],
    ['next', 2, 0],
    ['previous', -1, 2],
    ['next', -1, 0],
  ])('%s of item %i opens item %i', (opType, shown, expected) => {
    installFakeCore();
    const imageUrl = shown < 0 ? url('/elsewhere.png') : url(items[shown].rootPath);
    expect(neighbourOf(items, opType, imageUrl)).toBe(items[expected]);
  });

  it('does nothing for another request or an empty gallery', () => {
    installFakeCore();
    expect(neighbourOf(items, 'first', url(items[0].rootPath))).toBeUndefined();
    expect(neighbourOf([], 'next', url(items[0].rootPath))).toBeUndefined();
  });
});

describe('clear-all', () => {
  it('removes the captures in the custom folder and every thumbnail, and only the thumbnail of an unstamped name', async () => {
    const names = [`${T}.png`, `${T + 1}_gif.png`, `${T + 2}_7s.png`, 'shot.png'];
    const core = installFakeCore('main', {
      ...storeReplies({ custom_screenshots_path: '/c' }),
      'plugin:path|resolve_directory': '/app',
      'plugin:fs|exists': true,
      'plugin:fs|read_dir': names.map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })),
      safe_remove_file: true,
    });
    await clearPics();
    const removed = core.sent().filter(([c]) => c === 'safe_remove_file').map(([, a]) => (a as { filePath: string }).filePath);
    expect(removed).toEqual([
      `/c/${T}.png`,
      `/app/Thumbnails/${T}.png`,
      `/c/${T + 1}.gif`,
      `/app/Thumbnails/${T + 1}_gif.png`,
      `/c/${T + 2}.mp4`,
      `/app/Thumbnails/${T + 2}_7s.png`,
      '/app/Thumbnails/shot.png',
    ]);
    expect(core.sent().find(([c]) => c === 'show_toast_window')![1]).toEqual({ toastType: 'success', message: '清除成功', monitorId: 'primary' });
    expect(useGallery.getState().busy).toBe(false);
  });

  it('reports "清除失败" when the folder cannot be read, and frees the gallery again', async () => {
    const core = installFakeCore('main', {
      ...storeReplies({}),
      'plugin:path|resolve_directory': '/app',
      'plugin:fs|exists': true,
      'plugin:fs|read_dir': () => {
        throw 'Permission denied';
      },
    });
    await clearPics();
    expect(core.sent().find(([c]) => c === 'show_toast_window')![1]).toEqual({ toastType: 'error', message: '清除失败', monitorId: 'primary' });
    expect(core.sent().some(([c]) => c === 'safe_remove_file')).toBe(false);
    expect(useGallery.getState().busy).toBe(false);
  });
});

describe('settings menu keys', () => {
  it.each([
    ['shortcut', 'shortcut_window'],
    ['about_ai', 'about_window'],
    ['feedback', 'feedback_window'],
    ['save_setting', 'save_window'],
    ['more_setting', 'more_setting_window'],
    ['model_select', 'model_select_window'],
  ])('"%s" opens %s', async (key, label) => {
    const core = installFakeCore('main');
    handleSetting(key);
    await vi.waitFor(() => expect(core.sent()).toContainEqual(['create_window', { label }]));
  });

  it('only "quit" ends the program; an unknown key is logged and ignored', async () => {
    const core = installFakeCore('main');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    handleSetting('qiut');
    // Everything the key leads to is sent on the way to its log line.
    await vi.waitFor(() => expect(core.sent()).toContainEqual(['plugin:log|log', { level: 2, message: '[home] 未知的设置项: qiut' }]));
    expect(core.sent().map(([c]) => c)).not.toContain('exit_app');
    handleSetting('quit');
    await vi.waitFor(() => expect(core.sent().map(([c]) => c)).toContain('exit_app'));
    warn.mockRestore();
  });
});

describe('recording launcher', () => {
  it.each([
    [{}, false],
    [{ ffmpeg_installed: false }, false],
    [{ ffmpeg_installed: true }, true],
    [{ ffmpeg_installed: true, hide_home_screenshot: false }, false],
  ])('with %j hides main: %s, notes the use and asks at once', async (settings, hides) => {
    const values: Record<string, unknown> = { ...settings };
    const core = installFakeCore('main', storeReplies(values));
    await openRecordingLauncher();
    const steps = core
      .sent()
      .map(([c, a]) => (c === 'plugin:store|set' ? `set ${(a as { key: string }).key}` : c))
      .filter((c) => c.startsWith('set ') || c === 'plugin:window|hide' || c === 'open_screen_recording_event');
    expect(steps).toEqual([
      ...(hides ? ['set fullscreen_closed_show_main_window', 'plugin:window|hide'] : []),
      'set used_screen_recording',
      'open_screen_recording_event',
    ]);
    expect(values.used_screen_recording).toBe(true);
  });
});

describe('local-model tip', () => {
  it.each([
    [{ device_can_use_local: true }, true],
    [{ device_can_use_local: true, minicpm_is_installed: true }, false],
    [{ device_can_use_local: true, local_model_first_tip: true }, false],
    [{ device_can_use_local: false }, false],
    [{}, false],
  ] as Array<[Record<string, unknown>, boolean]>)('with %j opens the tip: %s', async (settings, opens) => {
    const values: Record<string, unknown> = { ...settings };
    const core = installFakeCore('main', storeReplies(values));
    await showFirstTipOnce();
    expect(core.sent().some(([c, a]) => c === 'create_window' && (a as { label: string }).label === 'local_model_first_tip_window')).toBe(opens);
    expect(values.local_model_first_tip === true).toBe(opens || settings.local_model_first_tip === true);
  });

  it('a failed opening leaves the flag unset, so the next overlay load tries again', async () => {
    const values: Record<string, unknown> = { device_can_use_local: true };
    installFakeCore('main', {
      ...storeReplies(values),
      create_window: () => {
        throw 'no display';
      },
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await showFirstTipOnce();
    expect(values.local_model_first_tip).toBeUndefined();
    expect(error).toHaveBeenCalledWith('[home] 显示本地模型提示失败: no display');
    error.mockRestore();
  });
});
