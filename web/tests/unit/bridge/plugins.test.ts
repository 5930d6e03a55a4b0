import { afterEach, describe, expect, it, vi } from 'vitest';

import * as app from '../../../src/bridge/app';
import * as autostart from '../../../src/bridge/autostart';
import * as clipboard from '../../../src/bridge/clipboard';
import * as dialog from '../../../src/bridge/dialog';
import * as fs from '../../../src/bridge/fs';
import * as log from '../../../src/bridge/log';
import * as opener from '../../../src/bridge/opener';
import * as os from '../../../src/bridge/os';
import * as path from '../../../src/bridge/path';
import * as proc from '../../../src/bridge/process';
import * as store from '../../../src/bridge/store';
import * as updater from '../../../src/bridge/updater';
import { getCurrentWebview } from '../../../src/bridge/webview';
import { LogicalPosition } from '../../../src/bridge/window';
import { installFakeCore } from '../support/fakeCore';

afterEach(() => vi.unstubAllGlobals());

const { BaseDirectory } = path;
const B64_HELLO = 'aGVsbG8='; // "hello"
const hello = new TextEncoder().encode('hello');

// Call, the command it must send and exactly the arguments it must send.
const sends: Array<[string, () => Promise<unknown>, string, unknown]> = [
  ['app name', () => app.getName(), 'plugin:app|name', undefined],
  ['app version', () => app.getVersion(), 'plugin:app|version', undefined],
  ['app identifier', () => app.getIdentifier(), 'plugin:app|identifier', undefined],
  ['framework version', () => app.getFrameworkVersion(), 'plugin:app|framework_version', undefined],

  ['appLocalDataDir', () => path.appLocalDataDir(), 'plugin:path|resolve_directory', { directory: 2 }],
  ['videoDir', () => path.videoDir(), 'plugin:path|resolve_directory', { directory: 10 }],
  ['resolveResource', () => path.resolveResource(BaseDirectory.Temp, 'a.png'), 'plugin:path|resolve_directory',
    { directory: 4, path: 'a.png' }],
  ['join', () => path.join('/a', 'b', 'c.png'), 'plugin:path|join', { paths: ['/a', 'b', 'c.png'] }],
  ['basename', () => path.basename('/a/b.png', '.png'), 'plugin:path|basename', { path: '/a/b.png', ext: '.png' }],
  ['dirname', () => path.dirname('/a/b'), 'plugin:path|dirname', { path: '/a/b' }],
  ['extname', () => path.extname('b.png'), 'plugin:path|extname', { path: 'b.png' }],
  ['normalize', () => path.normalize('/a/../b'), 'plugin:path|normalize', { path: '/a/../b' }],
  ['resolve', () => path.resolve('a', 'b'), 'plugin:path|resolve', { paths: ['a', 'b'] }],
  ['isAbsolute', () => path.isAbsolute('/a'), 'plugin:path|is_absolute', { path: '/a' }],

  ['readDir', () => fs.readDir('Pins', { baseDir: BaseDirectory.AppLocalData }), 'plugin:fs|read_dir',
    { path: 'Pins', options: { baseDir: 2 } }],
  ['readTextFile', () => fs.readTextFile('/t/a.txt'), 'plugin:fs|read_text_file', { path: '/t/a.txt', options: {} }],
  ['writeFile', () => fs.writeFile('a.bin', hello, { baseDir: BaseDirectory.Temp, append: true }), 'plugin:fs|write_file',
    { path: 'a.bin', data: B64_HELLO, options: { baseDir: 4, append: true } }],
  ['writeTextFile', () => fs.writeTextFile('a.txt', '中文', { create: false }), 'plugin:fs|write_text_file',
    { path: 'a.txt', data: '中文', options: { create: false } }],
  ['exists', () => fs.exists('Pins', { baseDir: BaseDirectory.AppLocalData }), 'plugin:fs|exists',
    { path: 'Pins', options: { baseDir: 2 } }],
  ['mkdir', () => fs.mkdir('Pins', { baseDir: BaseDirectory.AppLocalData }), 'plugin:fs|mkdir',
    { path: 'Pins', options: { baseDir: 2 } }],
  ['remove recursive', () => fs.remove('ScreenRecordings/1', { baseDir: BaseDirectory.AppLocalData, recursive: true }),
    'plugin:fs|remove', { path: 'ScreenRecordings/1', options: { baseDir: 2, recursive: true } }],
  ['rename', () => fs.rename('a', '/b', { oldPathBaseDir: BaseDirectory.Temp }), 'plugin:fs|rename',
    { oldPath: 'a', newPath: '/b', options: { oldPathBaseDir: 4 } }],
  ['copyFile', () => fs.copyFile('/a', 'b', { toPathBaseDir: BaseDirectory.Picture }), 'plugin:fs|copy_file',
    { fromPath: '/a', toPath: 'b', options: { toPathBaseDir: 9 } }],
  ['size', () => fs.size('/a'), 'plugin:fs|size', { path: '/a', options: {} }],
  ['truncate', () => fs.truncate('/a', 3), 'plugin:fs|truncate', { path: '/a', len: 3, options: {} }],
  ['open', () => fs.open('/a', { read: true, createNew: true }), 'plugin:fs|open',
    { path: '/a', options: { read: true, createNew: true } }],
  ['create', () => fs.create('b', { baseDir: BaseDirectory.Temp }), 'plugin:fs|create', { path: 'b', options: { baseDir: 4 } }],

  ['store load', () => store.load('store.json', { autoSave: true }), 'plugin:store|load',
    { path: 'store.json', options: { autoSave: true } }],
  ['store load with ms and defaults', () => store.load('s.json', { autoSave: 200, defaults: { a: 1 } }), 'plugin:store|load',
    { path: 's.json', options: { autoSave: 200, defaults: { a: 1 } } }],
  ['getStore', () => store.getStore('store.json'), 'plugin:store|get_store', { path: 'store.json' }],
  ['store set', () => new store.Store(7).set('k', null), 'plugin:store|set', { rid: 7, key: 'k', value: null }],
  ['store has', () => new store.Store(7).has('k'), 'plugin:store|has', { rid: 7, key: 'k' }],
  ['store delete', () => new store.Store(7).delete('k'), 'plugin:store|delete', { rid: 7, key: 'k' }],
  ['store entries', () => new store.Store(7).entries(), 'plugin:store|entries', { rid: 7 }],
  ['store save', () => new store.Store(7).save(), 'plugin:store|save', { rid: 7 }],
  ['store close', () => new store.Store(7).close(), 'plugin:resources|close', { rid: 7 }],

  ['os platform', () => os.platform(), 'plugin:os|platform', undefined],
  ['os type', () => os.type(), 'plugin:os|os_type', undefined],
  ['os locale', () => os.locale(), 'plugin:os|locale', undefined],
  ['os exeExtension', () => os.exeExtension(), 'plugin:os|exe_extension', undefined],

  ['exit', () => proc.exit(3), 'plugin:process|exit', { code: 3 }],
  ['exit without code', () => proc.exit(), 'plugin:process|exit', { code: 0 }],
  ['relaunch', () => proc.relaunch(), 'plugin:process|restart', {}],

  ['log error', () => log.error('boom', { location: 'x.js:1:2' }), 'plugin:log|log',
    { level: 1, message: 'boom', location: 'x.js:1:2' }],
  ['log warn', () => log.warn('w'), 'plugin:log|log', { level: 2, message: 'w' }],
  ['log info', () => log.info('i'), 'plugin:log|log', { level: 3, message: 'i' }],
  ['log debug', () => log.debug('d'), 'plugin:log|log', { level: 4, message: 'd' }],
  ['log trace', () => log.trace('t'), 'plugin:log|log', { level: 5, message: 't' }],

  ['message with title text', () => dialog.message('done', '标题'), 'plugin:dialog|message', { message: 'done', title: '标题' }],
  ['message with kind', () => dialog.message('bad', { kind: 'error', okLabel: '好' }), 'plugin:dialog|message',
    { message: 'bad', kind: 'error', okLabel: '好' }],
  ['ask', () => dialog.ask('q?', { yesLabel: '是', noLabel: '否' }), 'plugin:dialog|ask',
    { message: 'q?', yesLabel: '是', noLabel: '否' }],
  ['confirm', () => dialog.confirm('q?', { title: 't', cancelLabel: '取消' }), 'plugin:dialog|confirm',
    { message: 'q?', title: 't', cancelLabel: '取消' }],
  ['save dialog', () => dialog.save({ defaultPath: 'a.png', filters: [{ name: 'image', extensions: ['png'] }] }),
    'plugin:dialog|save', { options: { defaultPath: 'a.png', filters: [{ name: 'image', extensions: ['png'] }] } }],
  ['open dialog', () => dialog.open({ directory: true, title: '选择' }), 'plugin:dialog|open',
    { options: { directory: true, title: '选择' } }],

  ['writeImage png', () => clipboard.writeImage(hello), 'plugin:clipboard-manager|write_image', { image: { png: B64_HELLO } }],
  ['writeImage rgba', () => clipboard.writeImage({ rgba: new Uint8Array(8), width: 2, height: 1 }),
    'plugin:clipboard-manager|write_image', { image: { rgba: 'AAAAAAAAAAA=', width: 2, height: 1 } }],

  ['openUrl', () => opener.openUrl('https://example.com/a'), 'plugin:opener|open_url', { url: 'https://example.com/a' }],
  ['openPath with', () => opener.openPath('/a.mp4', 'vlc'), 'plugin:opener|open_path', { path: '/a.mp4', with: 'vlc' }],
  ['reveal', () => opener.revealItemInDir('/a.png'), 'plugin:opener|reveal_item_in_dir', { path: '/a.png' }],

  ['autostart enable', () => autostart.enable(), 'plugin:autostart|enable', {}],
  ['autostart disable', () => autostart.disable(), 'plugin:autostart|disable', {}],
  ['autostart isEnabled', () => autostart.isEnabled(), 'plugin:autostart|is_enabled', {}],

  ['updater check', () => updater.check({ timeout: 5000 }), 'plugin:updater|check', { timeout: 5000 }],
  ['update install', () => new updater.Update({ rid: 4, currentVersion: '1.3.0', version: '1.4.0', date: null, body: null, rawJson: {} }).install(),
    'plugin:updater|install', { rid: 4 }],

  ['webview setPosition', () => getCurrentWebview().setPosition(new LogicalPosition(0, 0)), 'plugin:webview|set_webview_position',
    { label: 'main', value: { type: 'Logical', x: 0, y: 0 } }],
];

const replies = {
  'plugin:store|load': 3,
  'plugin:fs|open': 5,
  'plugin:fs|create': 6,
};

describe('plug-in operations', () => {
  it.each(sends)('%s sends its operation and arguments', async (_name, call, cmd, args) => {
    const core = installFakeCore('main', replies);
    await call();
    expect(core.sent()).toHaveLength(1);
    expect(core.sent()[0]).toEqual([cmd, args]);
  });

  it.each<[string, () => Promise<unknown>, RegExp]>([
    ['an empty path', () => fs.readDir(''), /readDir: path must be a non-empty text/],
    ['a path that is not text', () => fs.exists(undefined as unknown as string), /exists: path must be/],
    ['undefined as a store value', () => new store.Store(1).set('k', undefined), /store.set: value of "k" is undefined/],
    ['a key that is not text', () => new store.Store(1).get(3 as unknown as string), /store.get: key must be a text/],
    ['RGBA of the wrong length', () => clipboard.writeImage({ rgba: new Uint8Array(7), width: 2, height: 1 }),
      /2 by 1 pixels need 8 bytes, got 7/],
    ['an empty shortcut', async () => (await import('../../../src/bridge/globalShortcut')).isRegistered(''),
      /shortcut must be a non-empty text/],
  ])('refuses %s without asking the native side', async (_case, call, message) => {
    const core = installFakeCore();
    await expect(call()).rejects.toMatch(message);
    expect(core.invoke).not.toHaveBeenCalled();
  });
});

describe('replies become values', () => {
  it('reads bytes from Base64 and file facts with dates', async () => {
    installFakeCore('main', {
      'plugin:fs|read_file': B64_HELLO,
      'plugin:fs|stat': {
        isFile: true, isDirectory: false, isSymlink: false, size: 5, mtime: 1700000000000, atime: null,
        birthtime: 1600000000000, readonly: false, mode: 0o100644, uid: 1000, gid: 1000,
      },
    });
    expect(await fs.readFile('/a')).toEqual(hello);
    const info = await fs.stat('/a');
    expect(info.mtime).toEqual(new Date(1700000000000));
    expect(info.atime).toBeNull();
    expect(info).toMatchObject({ isFile: true, size: 5, mode: 0o100644 });
  });

  it('rejects a reply that is not Base64 instead of inventing bytes', async () => {
    installFakeCore('main', { 'plugin:fs|read_file': '%%%' });
    await expect(fs.readFile('/a')).rejects.toBeTruthy();
  });

  it.each<[string, unknown, unknown]>([
    ['a present value', ['v', true], 'v'],
    ['a stored null', [null, true], null],
    ['an absent key', [null, false], undefined],
  ])('store get of %s', async (_case, reply, value) => {
    installFakeCore('main', { 'plugin:store|get': reply });
    expect(await new store.Store(1).get('k')).toStrictEqual(value);
  });

  it('store load and getStore give handles, or null for a store not loaded', async () => {
    installFakeCore('main', { 'plugin:store|load': 9, 'plugin:store|get_store': null });
    expect((await store.load('store.json')).rid).toBe(9);
    expect(await store.getStore('other.json')).toBeNull();
  });

  it('store load refuses a reply without a handle', async () => {
    installFakeCore('main', { 'plugin:store|load': null });
    await expect(store.load('store.json')).rejects.toMatch(/no store handle/);
  });

  it('an update check gives null or an update', async () => {
    installFakeCore('main', { 'plugin:updater|check': null });
    expect(await updater.check()).toBeNull();
    installFakeCore('main', {
      'plugin:updater|check': { rid: 2, currentVersion: '1.3.0', version: '1.4.0', date: null, body: 'notes', rawJson: { v: 1 } },
    });
    const update = await updater.check();
    expect(update).toBeInstanceOf(updater.Update);
    expect(update).toMatchObject({ rid: 2, version: '1.4.0', currentVersion: '1.3.0', body: 'notes', date: undefined });
  });

  it('a file handle fills the buffer and says null at the end', async () => {
    const core = installFakeCore('main', { 'plugin:fs|open': 5 });
    const file = await fs.open('/a', { read: true });
    core.invoke.mockResolvedValueOnce({ data: B64_HELLO, nread: 5 });
    const buffer = new Uint8Array(8);
    expect(await file.read(buffer)).toBe(5);
    expect(buffer.subarray(0, 5)).toEqual(hello);
    expect(core.sent().at(-1)).toEqual(['plugin:fs|read', { rid: 5, len: 8 }]);
    core.invoke.mockResolvedValueOnce({ data: '', nread: 0 });
    expect(await file.read(buffer)).toBeNull();
    core.invoke.mockResolvedValueOnce(12);
    expect(await file.seek(-3, fs.SeekMode.End)).toBe(12);
    expect(core.sent().at(-1)).toEqual(['plugin:fs|seek', { rid: 5, offset: -3, whence: 2 }]);
    await file.close();
    await file.close();
    expect(core.sent().filter(([c]) => c === 'plugin:resources|close')).toEqual([['plugin:resources|close', { rid: 5 }]]);
  });
});

describe('text file lines', () => {
  it('yields each line and closes the handle at the end', async () => {
    const core = installFakeCore('main', { 'plugin:fs|read_text_file_lines': 11 });
    const answers: Array<[string | null, boolean]> = [['一', false], ['', false], ['三', false], [null, true]];
    core.invoke.mockImplementation(async (cmd: string) =>
      cmd === 'plugin:fs|read_text_file_lines' ? 11 : cmd === 'plugin:fs|read_text_file_lines_next' ? answers.shift() : null,
    );
    const lines: string[] = [];
    for await (const line of await fs.readTextFileLines('/a.txt')) lines.push(line);
    expect(lines).toEqual(['一', '', '三']);
    expect(core.sent().filter(([c]) => c === 'plugin:resources|close')).toEqual([['plugin:resources|close', { rid: 11 }]]);
  });

  it('keeps a last line that comes with the end flag, and closes when the loop is left early', async () => {
    const core = installFakeCore();
    const answers: Array<[string | null, boolean]> = [['a', false], ['b', true]];
    core.invoke.mockImplementation(async (cmd: string) =>
      cmd === 'plugin:fs|read_text_file_lines' ? 11 : cmd === 'plugin:fs|read_text_file_lines_next' ? answers.shift() : null,
    );
    const lines: string[] = [];
    for await (const line of await fs.readTextFileLines('/a.txt')) lines.push(line);
    expect(lines).toEqual(['a', 'b']);

    answers.push(['x', false], ['y', false]);
    for await (const line of await fs.readTextFileLines('/b.txt')) {
      expect(line).toBe('x');
      break;
    }
    expect(core.sent().filter(([c]) => c === 'plugin:resources|close')).toHaveLength(2);
  });
});

describe('event channels of watch, shortcuts and update downloads', () => {
  it('watch listens on its own event before asking, and stops both on unwatch', async () => {
    const core = installFakeCore('main', { 'plugin:fs|watch': 21 });
    const seen: unknown[] = [];
    const unwatch = await fs.watch('Thumbnails', (e) => seen.push(e), { baseDir: BaseDirectory.AppLocalData, delayMs: 500 });
    const [[listenCmd, listenArgs], [watchCmd, watchArgs]] = core.sent();
    expect(listenCmd).toBe('plugin:event|listen');
    expect(watchCmd).toBe('plugin:fs|watch');
    const channel = (listenArgs as { event: string }).event;
    expect(watchArgs).toEqual({ paths: ['Thumbnails'], options: { baseDir: 2, delayMs: 500 }, onEvent: channel });
    core.deliver(channel, { type: { create: {} }, paths: ['/x/Thumbnails/1.png'] });
    expect(seen).toEqual([{ type: { create: {} }, paths: ['/x/Thumbnails/1.png'] }]);
    await unwatch();
    expect(core.localListeners(channel)).toBe(0);
    expect(core.sent()).toContainEqual(['plugin:fs|unwatch', { rid: 21 }]);
  });

  it('a refused watch leaves no listener behind', async () => {
    const core = installFakeCore('main', {
      'plugin:fs|watch': () => {
        throw 'forbidden path: /etc';
      },
    });
    await expect(fs.watch('/etc', () => {})).rejects.toBe('forbidden path: /etc');
    const channel = (core.sent()[0][1] as { event: string }).event;
    expect(core.localListeners(channel)).toBe(0);
  });

  it('shortcut presses reach the handler of their register call until unregistered', async () => {
    const gs = await import('../../../src/bridge/globalShortcut');
    const core = installFakeCore();
    const presses: unknown[] = [];
    await gs.register(['Alt+A', 'Alt+B'], (e) => presses.push(e));
    const register = core.sent().find(([c]) => c === 'plugin:global-shortcut|register')!;
    const channel = (register[1] as { handler: string }).handler;
    expect(register[1]).toEqual({ shortcuts: ['Alt+A', 'Alt+B'], handler: channel });
    core.deliver(channel, { shortcut: 'Alt+A', id: 1, state: 'Pressed' });
    expect(presses).toEqual([{ shortcut: 'Alt+A', id: 1, state: 'Pressed' }]);
    await gs.unregister('Alt+A');
    expect(core.localListeners(channel)).toBe(1);
    await gs.unregister(['Alt+B']);
    expect(core.localListeners(channel)).toBe(0);
    expect(core.sent()).toContainEqual(['plugin:global-shortcut|unregister', { shortcuts: ['Alt+B'] }]);
  });

  it('a refused shortcut registration drops its channel', async () => {
    const gs = await import('../../../src/bridge/globalShortcut');
    const core = installFakeCore('main', {
      'plugin:global-shortcut|register': () => {
        throw 'shortcut taken';
      },
    });
    await expect(gs.register('Alt+Q', () => {})).rejects.toBe('shortcut taken');
    const channel = (core.sent()[0][1] as { event: string }).event;
    expect(core.localListeners(channel)).toBe(0);
  });

  it('an update download reports its progress events and then stops listening', async () => {
    const core = installFakeCore();
    const update = new updater.Update({ rid: 4, currentVersion: '1.3.0', version: '1.4.0', date: null, body: null, rawJson: {} });
    const events: unknown[] = [];
    core.invoke.mockImplementation(async (cmd: string, args?: unknown) => {
      if (cmd === 'plugin:updater|download') {
        const { onEvent } = args as { onEvent: string };
        core.deliver(onEvent, { event: 'Started', data: { contentLength: 10 } });
        core.deliver(onEvent, { event: 'Progress', data: { chunkLength: 10 } });
        core.deliver(onEvent, { event: 'Finished' });
      }
      return null;
    });
    await update.download((e) => events.push(e));
    expect(events.map((e) => (e as { event: string }).event)).toEqual(['Started', 'Progress', 'Finished']);
    const channel = (core.sent().find(([c]) => c === 'plugin:updater|download')![1] as { onEvent: string }).onEvent;
    expect(core.localListeners(channel)).toBe(0);
  });
});
