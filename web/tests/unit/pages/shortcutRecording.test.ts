import { describe, expect, it } from 'vitest';

import {
  confirmsOnKeyUp,
  IDLE,
  isUsableCombination,
  keyDown,
  refusalOf,
  type KeyEvent,
  type Recording,
} from '../../../src/pages/index/shortcut/recording';

type Mods = Partial<Record<'ctrl' | 'meta' | 'alt' | 'shift', boolean>>;

function ev(key: string, code: string, mods: Mods = {}): KeyEvent {
  return { key, code, ctrlKey: !!mods.ctrl, metaKey: !!mods.meta, altKey: !!mods.alt, shiftKey: !!mods.shift };
}

// Key downs in order, each with what is held at that moment.
function press(...downs: KeyEvent[]): Recording | string {
  let r: Recording = IDLE;
  for (const d of downs) {
    const out = keyDown(r, d);
    if (out.kind !== 'pending') return out.kind;
    r = out.recording;
  }
  return r;
}

describe('key capture of a global shortcut', () => {
  it.each<[string, KeyEvent[], Recording | string]>([
    ['the Windows key counts as Ctrl', [ev('Meta', 'MetaLeft', { meta: true }), ev('s', 'KeyS', { meta: true })], { modifiers: ['Ctrl'], pending: 'Ctrl+S' }],
    ['Ctrl and the Windows key make one Ctrl', [ev('Control', 'ControlLeft', { ctrl: true }), ev('Meta', 'MetaLeft', { ctrl: true, meta: true })], { modifiers: ['Ctrl'], pending: 'Ctrl+' }],
    ['one new modifier per key press', [ev('a', 'KeyA', { ctrl: true, alt: true })], { modifiers: ['Ctrl'], pending: 'Ctrl+A' }],
    ['a function key with a modifier', [ev('Alt', 'AltLeft', { alt: true }), ev('F12', 'F12', { alt: true })], { modifiers: ['Alt'], pending: 'Alt+F12' }],
    ['an arrow keeps its code name', [ev('Shift', 'ShiftLeft', { shift: true }), ev('ArrowUp', 'ArrowUp', { shift: true })], { modifiers: ['Shift'], pending: 'Shift+ArrowUp' }],
    ['Backspace clears', [ev('Backspace', 'Backspace', { ctrl: true })], 'clear'],
    ['Escape is ignored', [ev('Escape', 'Escape')], 'ignore'],
    ['F13 needs a modifier', [ev('F13', 'F13')], 'unusable'],
  ])('%s', (_name, downs, expected) => {
    expect(press(...downs)).toEqual(expected);
  });

  it('takes the combination on the key up of a function key or of a recorded modifier', () => {
    const held: Recording = { modifiers: ['Ctrl'], pending: 'Ctrl+A' };
    expect(confirmsOnKeyUp(held, ev('Control', 'ControlLeft'))).toBe(true);
    expect(confirmsOnKeyUp(held, ev('Meta', 'MetaLeft'))).toBe(true);
    expect(confirmsOnKeyUp(held, ev('a', 'KeyA', { ctrl: true }))).toBe(false);
    expect(confirmsOnKeyUp(IDLE, ev('Shift', 'ShiftLeft'))).toBe(false);
    expect(confirmsOnKeyUp(IDLE, ev('F5', 'F5'))).toBe(true);
  });

  it.each([
    ['F5', true],
    ['Ctrl+F5', true],
    ['Ctrl+A', true],
    ['Ctrl+', false],
    ['Ctrl+Shift+', false],
    ['', false],
  ])('%s is worth trying: %s', (text, usable) => {
    expect(isUsableCombination(text)).toBe(usable);
  });

  it('refuses keypad keys and exact copies of any entry, not the same keys in another order', () => {
    const entries = [{ shortcut: 'Ctrl+Shift+T', type: 'shortcut_extract_text', isGlobal: true }];
    expect(refusalOf('Ctrl+Numpad1', entries)).toBe('该快捷键不支持使用');
    expect(refusalOf('Ctrl+Shift+T', entries)).toBe('该快捷键已被使用');
    expect(refusalOf('Shift+Ctrl+T', entries)).toBeUndefined();
  });
});
