import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../src/common/notice', () => ({ showError: vi.fn(), setNoticeInstance: vi.fn() }));
vi.mock('../../../src/report/usageReporter', async (original) => ({
  ...(await original<typeof import('../../../src/report/usageReporter')>()),
  usage_reporter: vi.fn(),
}));

import { showError } from '../../../src/common/notice';
import {
  cleanTransientFolders,
  ensureAppDataFolders,
  openManualSaveFolder,
  openScreenshotsFolder,
  timestampFromFileName,
  useMigratingStore,
} from '../../../src/pages/index/shell';
import { usage_reporter } from '../../../src/report/usageReporter';
import { resetPageStoreForTests } from '../../../src/store/pageStore';
import { installFakeCore, type Reply } from '../support/fakeCore';

beforeEach(() => {
  resetPageStoreForTests();
  vi.mocked(showError).mockClear();
  vi.mocked(usage_reporter).mockClear();
  useMigratingStore.setState({ isMigrating: false });
});
afterEach(() => vi.unstubAllGlobals());

type Node = { kind: 'dir' | 'file' | 'link' };

// The local application data folder as a map of relative paths; only baseDir 2 is allowed.
function fakeFs(paths: Record<string, Node['kind']>, failOn: (cmd: string, path: string) => boolean = () => false) {
  const tree = new Map<string, Node>(Object.entries(paths).map(([p, kind]) => [p, { kind }]));
  const op = (cmd: string, fn: (path: string, options: Record<string, unknown>) => unknown): Reply => (args: unknown) => {
    const { path, options } = args as { path: string; options: Record<string, unknown> };
    if (options.baseDir !== 2) throw `unexpected base folder ${String(options.baseDir)}`;
    if (failOn(cmd, path)) throw `forbidden path: ${path}`;
    return fn(path, options);
  };
  const replies: Record<string, Reply> = {
    'plugin:fs|exists': op('exists', (p) => tree.has(p)),
    'plugin:fs|mkdir': op('mkdir', (p) => {
      if (tree.has(p)) throw `exists: ${p}`;
      tree.set(p, { kind: 'dir' });
      return null;
    }),
    'plugin:fs|read_dir': op('read_dir', (p) =>
      [...tree.entries()]
        .filter(([q]) => q.startsWith(`${p}/`) && !q.slice(p.length + 1).includes('/'))
        .map(([q, n]) => ({ name: q.slice(p.length + 1), isDirectory: n.kind === 'dir', isFile: n.kind === 'file', isSymlink: n.kind === 'link' })),
    ),
    'plugin:fs|remove': op('remove', (p, o) => {
      const children = [...tree.keys()].filter((q) => q.startsWith(`${p}/`));
      if (children.length && !o.recursive) throw `not empty: ${p}`;
      for (const q of [p, ...children]) tree.delete(q);
      return null;
    }),
    'plugin:store|load': 1,
  };
  return { tree, replies };
}

describe('gallery file names', () => {
  const T = '1700000000123';
  it.each([
    [`${T}.png`, Number(T)],
    [`${T}_gif.png`, Number(T)],
    [`${T}_12s.png`, Number(T)],
    [`${T}.jpg`, 0],
    ['170000000012.png', 0],
    ['17000000001234.png', 0],
    ['shot.png', 0],
    [`${T}_a.b.png`, 0],
  ])('%s gives %i', (name, value) => {
    expect(timestampFromFileName(name)).toBe(value);
  });
});

describe('start-up folders', () => {
  it('a fresh profile gets the six folders in order, one level each, then the refresh', async () => {
    const fs = fakeFs({});
    const core = installFakeCore('main', fs.replies);
    await ensureAppDataFolders();
    const made = core.sent().filter(([c]) => c === 'plugin:fs|mkdir').map(([, a]) => a);
    expect(made).toEqual(
      ['Screenshots', 'Thumbnails', 'Previews', 'ScreenRecordings', 'Pins', 'Assets'].map((path) => ({ path, options: { baseDir: 2 } })),
    );
    expect(core.sent().at(-1)![0]).toBe('reflash_screenshots');
  });

  it('keeps existing folders and stops at the first failure, skipping the rest and the refresh', async () => {
    const fs = fakeFs({ Screenshots: 'dir' }, (cmd, p) => cmd === 'mkdir' && p === 'Previews');
    const core = installFakeCore('main', fs.replies);
    await expect(ensureAppDataFolders()).resolves.toBeUndefined();
    expect(core.sent().filter(([c]) => c === 'plugin:fs|mkdir').map(([, a]) => (a as { path: string }).path)).toEqual([
      'Thumbnails',
      'Previews',
    ]);
    expect(core.sent().some(([c]) => c === 'reflash_screenshots')).toBe(false);
    expect(showError).not.toHaveBeenCalled();
  });

  it('removes recording work folders with their contents but those of unfinished recordings, and leaves the files of pins and previews', async () => {
    const fs = fakeFs({
      ScreenRecordings: 'dir',
      'ScreenRecordings/1700000000000': 'dir',
      'ScreenRecordings/1700000000000/segment_000.mp4': 'file',
      'ScreenRecordings/1700000000000/record.mp4': 'file',
      'ScreenRecordings/1700000000003': 'dir',
      'ScreenRecordings/1700000000003/segment_000.mp4': 'file',
      'ScreenRecordings/1700000000003/recording.json': 'file',
      'ScreenRecordings/1700000000004': 'dir',
      'ScreenRecordings/1700000000004/segment_000.mp4': 'file',
      'ScreenRecordings/1700000000004/unfinished.txt': 'file',
      'ScreenRecordings/1700000000005': 'dir',
      'ScreenRecordings/1700000000005/recording.json': 'dir',
      'ScreenRecordings/1700000000001.mp4': 'file',
      'ScreenRecordings/1700000000002.gif': 'file',
      'ScreenRecordings/elsewhere': 'link',
      Previews: 'dir',
      'Previews/a.png': 'file',
      Pins: 'dir',
      'Pins/b.png': 'file',
    });
    installFakeCore('main', fs.replies);
    await cleanTransientFolders();
    await vi.waitFor(() => expect(fs.tree.has('ScreenRecordings/1700000000000')).toBe(false));
    // A pin opened before this page loaded shows its copy: the native start removed what an
    // earlier run left there.
    expect([...fs.tree.keys()].sort()).toEqual([
      'Pins',
      'Pins/b.png',
      'Previews',
      'Previews/a.png',
      'ScreenRecordings',
      'ScreenRecordings/1700000000001.mp4',
      'ScreenRecordings/1700000000002.gif',
      // Unfinished recordings: the program finishes them, or keeps them for the user.
      'ScreenRecordings/1700000000003',
      'ScreenRecordings/1700000000003/recording.json',
      'ScreenRecordings/1700000000003/segment_000.mp4',
      'ScreenRecordings/1700000000004',
      'ScreenRecordings/1700000000004/segment_000.mp4',
      'ScreenRecordings/1700000000004/unfinished.txt',
      'ScreenRecordings/elsewhere',
    ]);
  });

  it('keeps the recording folders of this run when the page is loaded again', async () => {
    // The page's session storage, as a reload keeps it.
    const session = new Map([['kelvo-main-first-load', '1700000000500']]);
    vi.stubGlobal('sessionStorage', {
      getItem: (k: string) => session.get(k) ?? null,
      setItem: (k: string, v: string) => session.set(k, v),
    });
    const fs = fakeFs({
      ScreenRecordings: 'dir',
      'ScreenRecordings/1700000000499': 'dir',
      'ScreenRecordings/1700000000500': 'dir',
      'ScreenRecordings/1700000009999': 'dir',
      'ScreenRecordings/1700000009999/segment_000.mp4': 'file',
      'ScreenRecordings/old-work': 'dir',
    });
    installFakeCore('main', fs.replies);
    await cleanTransientFolders();
    await vi.waitFor(() => expect(fs.tree.has('ScreenRecordings/old-work')).toBe(false));
    await vi.waitFor(() => expect(fs.tree.has('ScreenRecordings/1700000000499')).toBe(false));
    expect([...fs.tree.keys()].sort()).toEqual([
      'ScreenRecordings',
      'ScreenRecordings/1700000000500',
      'ScreenRecordings/1700000009999',
      'ScreenRecordings/1700000009999/segment_000.mp4',
    ]);
  });

  it('finds nothing to do in a fresh profile, and a failed removal does not stop the others', async () => {
    const empty = fakeFs({});
    const core = installFakeCore('main', empty.replies);
    await cleanTransientFolders();
    expect(core.sent().every(([c]) => c === 'plugin:fs|exists')).toBe(true);

    const fs = fakeFs(
      { ScreenRecordings: 'dir', 'ScreenRecordings/1': 'dir', 'ScreenRecordings/2': 'dir' },
      (cmd, p) => cmd === 'remove' && p === 'ScreenRecordings/1',
    );
    installFakeCore('main', fs.replies);
    await cleanTransientFolders();
    await vi.waitFor(() => expect(fs.tree.has('ScreenRecordings/2')).toBe(false));
    expect(fs.tree.has('ScreenRecordings/1')).toBe(true);
  });
});

describe('opening the capture folders', () => {
  const store = (values: Record<string, unknown>): Record<string, Reply> => ({
    'plugin:store|load': 1,
    'plugin:store|get': (a: unknown) => {
      const { key } = a as { key: string };
      return key in values ? [values[key], true] : [null, false];
    },
  });

  it('opens a custom gallery folder and shows a failure message', async () => {
    const core = installFakeCore('main', {
      ...store({ custom_screenshots_path: '/home/u/Shots' }),
      open_screenshots_folder: { status: false, message: '无法打开文件夹: gone' },
    });
    await openScreenshotsFolder();
    expect(core.sent().filter(([c]) => !c.startsWith('plugin:')).map(([c]) => c)).toEqual(['open_screenshots_folder']);
    expect(showError).toHaveBeenCalledWith('无法打开文件夹: gone');
    expect(usage_reporter).toHaveBeenCalledWith({
      event_name: 'open_image_path',
      content: { from: 'open_screenshots_folder', page_args: '/home/u/Shots' },
    });
  });

  it('moves an app-data gallery to the default folder first, flagging the move', async () => {
    const flags: boolean[] = [];
    const unsubscribe = useMigratingStore.subscribe((s) => flags.push(s.isMigrating));
    const core = installFakeCore('main', {
      ...store({}),
      reset_custom_screenshots_path: '/home/u/Documents/Shots',
      migrate_files_to_custom_path: false,
      open_screenshots_folder: { status: true, message: '打开成功' },
    });
    await openScreenshotsFolder();
    unsubscribe();
    expect(core.sent().filter(([c]) => !c.startsWith('plugin:'))).toEqual([
      ['reset_custom_screenshots_path', undefined],
      ['migrate_files_to_custom_path', { targetPath: '/home/u/Documents/Shots' }],
      ['open_screenshots_folder', undefined],
    ]);
    expect(showError).toHaveBeenCalledWith('部分文件迁移失败，请检查文件正确性');
    expect(flags).toEqual([true, false]);
    expect(usage_reporter).toHaveBeenCalledWith({
      event_name: 'open_image_path',
      content: { from: 'open_screenshots_folder', page_args: undefined },
    });
  });

  it('a failed move writes 迁移失败 to the console error and lowers the flag', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    installFakeCore('main', {
      ...store({ custom_screenshots_path: null }),
      reset_custom_screenshots_path: () => {
        throw '创建目录失败: denied';
      },
    });
    await openScreenshotsFolder();
    expect(errors.mock.calls[0][0]).toBe('迁移失败');
    expect(useMigratingStore.getState().isMigrating).toBe(false);
    expect(usage_reporter).toHaveBeenCalledTimes(1);
    errors.mockRestore();
  });

  it.each<[string, Record<string, unknown>, Reply | undefined, string[], string | undefined]>([
    ['not set', {}, undefined, [], '请先设置手动保存路径'],
    ['set and opened', { manual_save_path: '/home/u/out' }, { status: true, message: '打开成功' }, ['open_manual_save_folder'], undefined],
    ['set and failing', { manual_save_path: '/home/u/out' }, { status: false, message: '文件夹不存在且创建失败: x' },
      ['open_manual_save_folder'], '文件夹不存在且创建失败: x'],
  ])('the manual-save folder %s', async (_case, values, reply, commands, shown) => {
    const core = installFakeCore('main', { ...store(values), ...(reply ? { open_manual_save_folder: reply } : {}) });
    await openManualSaveFolder();
    expect(core.sent().filter(([c]) => !c.startsWith('plugin:')).map(([c]) => c)).toEqual(commands);
    if (shown) expect(showError).toHaveBeenCalledWith(shown);
    else expect(showError).not.toHaveBeenCalled();
  });
});
