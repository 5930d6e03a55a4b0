import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  DEFAULT_TOOL_SHORTCUTS,
  handleToolbarKey,
  pressText,
  shortcutMatches,
  ShortcutTool,
  type AppShortcut,
  type ToolbarKeyPress,
} from '../../src/shortcuts';
import { resetPageStoreForTests } from '../../src/store/pageStore';
import { installFakeCore } from './support/fakeCore';

afterEach(() => {
  vi.unstubAllGlobals();
  resetPageStoreForTests();
});

function press(code: string, mods: Partial<Record<'ctrl' | 'meta' | 'alt' | 'shift', boolean>> = {}, key = code): ToolbarKeyPress {
  return { code, key, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, shiftKey: !!mods.shift };
}

describe('key-press rule', () => {
  it('writes the held modifiers in the fixed order, then the code without "Key"', () => {
    expect(pressText(press('KeyA', { shift: true, ctrl: true, alt: true, meta: true }))).toBe('Ctrl+Cmd+Alt+Shift+A');
    expect(pressText(press('Digit1', { alt: true }))).toBe('Alt+Digit1');
    expect(pressText(press('Enter'))).toBe('Enter');
  });

  it.each<[string, string, ToolbarKeyPress, boolean]>([
    ['a code alone', 'Digit1', press('Digit1'), true],
    ['a letter by its code', 'KeyT', press('KeyT'), true],
    ['a letter without "Key"', 'T', press('KeyT'), true],
    ['Enter', 'Enter', press('Enter'), true],
    ['Space', 'Space', press('Space'), true],
    ['a single key with a modifier held', 'KeyT', press('KeyT', { ctrl: true }), false],
    ['a single key with Shift held', 'Digit1', press('Digit1', { shift: true }), false],
    ['another key', 'Digit1', press('Digit2'), false],
    ['a combination in the fixed order', 'Ctrl+Shift+A', press('KeyA', { ctrl: true, shift: true }), true],
    ['a combination in another order', 'Shift+Ctrl+A', press('KeyA', { ctrl: true, shift: true }), false],
    ['a combination missing a held modifier', 'Ctrl+A', press('KeyA', { ctrl: true, alt: true }), false],
    ['a combination written with "Key"', 'Ctrl+KeyA', press('KeyA', { ctrl: true }), false],
    ['Meta as Cmd', 'Cmd+Z', press('KeyZ', { meta: true }), true],
    ['the empty shortcut', '', press('Digit1'), false],
  ])('%s', (_name, shortcut, p, expected) => {
    expect(shortcutMatches(shortcut, p)).toBe(expected);
  });

  it('never matches what is not a text', () => {
    expect(shortcutMatches(undefined, press('Digit1'))).toBe(false);
    expect(shortcutMatches(1, press('Digit1'))).toBe(false);
  });
});

const DEFAULTS: AppShortcut[] = [
  ...DEFAULT_TOOL_SHORTCUTS,
  { type: 'screenshot', shortcut: 'Ctrl+Shift+A', isGlobal: true },
];

function recorder(operating = false) {
  const log: string[] = [];
  let on = operating;
  return {
    log,
    options: {
      drawing: true,
      colorPicker: true,
      longScreenshot: true,
      pin: true,
      withWrap: true,
      selectTool: (t: number) => log.push(`tool ${t}`),
      isOperating: () => on,
      startOperation: () => {
        on = true;
        log.push('operation');
      },
      raise: (r: string) => log.push(`raise ${r}`),
      shortcuts: DEFAULTS,
    },
  };
}

describe('toolbar key handler', () => {
  it.each<[string, ToolbarKeyPress, string[]]>([
    ['Digit1 switches editing on, then chooses Rect', press('Digit1'), ['operation', `tool ${ShortcutTool.Rect}`]],
    ['Digit4 chooses the pen', press('Digit4'), ['operation', `tool ${ShortcutTool.Pen}`]],
    ['Digit6 chooses text', press('Digit6'), ['operation', `tool ${ShortcutTool.Text}`]],
    ['Digit9 chooses the colour picker', press('Digit9'), ['operation', `tool ${ShortcutTool.ColorPicker}`]],
    ['KeyT extracts text', press('KeyT'), ['raise aiExtract']],
    ['KeyF translates', press('KeyF'), ['raise aiTranslate']],
    ['KeyJ explains', press('KeyJ'), ['raise aiExplain']],
    ['KeyC starts the long capture', press('KeyC'), ['raise longScreenshot']],
    ['KeyK frames the capture', press('KeyK'), ['raise withWrap']],
    ['KeyR pins', press('KeyR'), ['raise pin']],
    ['KeyS saves', press('KeyS'), ['raise saveAs']],
    ['Enter copies', press('Enter'), ['raise copy']],
    ['Ctrl+C is no toolbar key', press('KeyC', { ctrl: true }), []],
    ['a global entry does nothing here', press('KeyA', { ctrl: true, shift: true }), []],
  ])('%s', async (_name, p, expected) => {
    const r = recorder();
    const matched = await handleToolbarKey(p, r.options);
    expect(r.log).toEqual(expected);
    expect(matched).toBe(expected.length > 0);
  });

  it('does not switch editing on again while it is on', async () => {
    const r = recorder(true);
    await handleToolbarKey(press('Digit2'), r.options);
    expect(r.log).toEqual([`tool ${ShortcutTool.Ellipse}`]);
  });

  it('leaves out what the caller does not allow', async () => {
    const r = recorder();
    const options = { ...r.options, colorPicker: false, longScreenshot: false, pin: false, withWrap: false };
    for (const code of ['Digit9', 'KeyC', 'KeyR', 'KeyK']) expect(await handleToolbarKey(press(code), options)).toBe(false);
    expect(r.log).toEqual([]);
  });

  it('lets every entry with the pressed key act', async () => {
    const r = recorder();
    const shortcuts = [
      { type: 'tools_shortcut_pin', shortcut: 'KeyR', isGlobal: false },
      { type: 'tools_shortcut_save_as', shortcut: 'KeyR', isGlobal: false },
    ];
    await handleToolbarKey(press('KeyR'), { ...r.options, shortcuts });
    expect(r.log).toEqual(['raise pin', 'raise saveAs']);
  });

  it('with Escape handling raises "cancel" and looks at nothing else', async () => {
    const r = recorder();
    const shortcuts = [{ type: 'tools_shortcut_copy_to_clipboard', shortcut: 'Escape', isGlobal: false }];
    expect(await handleToolbarKey(press('Escape', {}, 'Escape'), { ...r.options, escape: true, shortcuts })).toBe(true);
    expect(r.log).toEqual(['raise cancel']);
  });

  it('reads appShortcuts from the settings, and does nothing without them', async () => {
    let stored: unknown = DEFAULTS;
    installFakeCore('screenshot_panel_all', {
      'plugin:store|load': 1,
      'plugin:store|get': () => [stored ?? null, stored !== undefined],
    });
    const r = recorder();
    const fromStore = { ...r.options, shortcuts: undefined };
    expect(await handleToolbarKey(press('KeyS'), fromStore)).toBe(true);
    stored = undefined;
    expect(await handleToolbarKey(press('KeyS'), fromStore)).toBe(false);
    expect(r.log).toEqual(['raise saveAs']);
  });
});
