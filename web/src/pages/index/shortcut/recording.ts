import type { AppShortcut, KeyPress, ModifierName } from '../../../shortcuts';
import { MODIFIERS } from '../../../shortcuts';

// Key capture of a global shortcut row. A key down adds at most one modifier and shows the
// pending combination; the combination is taken on the key up of a function key or of a
// modifier (or when the row loses the focus with a modifier down).

export const UNUSABLE_KEY = '该按键无法使用';
export const UNSUPPORTED_SHORTCUT = '该快捷键不支持使用';
export const SHORTCUT_IN_USE = '该快捷键已被使用';

export interface KeyEvent extends KeyPress {
  key: string;
}

export interface Recording {
  // Modifier names in the order they were first pressed.
  modifiers: ModifierName[];
  pending: string;
}

export const IDLE: Recording = { modifiers: [], pending: '' };

export type KeyDownResult =
  | { kind: 'clear' }
  | { kind: 'ignore' }
  | { kind: 'unusable' }
  | { kind: 'pending'; recording: Recording };

const FUNCTION_KEY = /^F([1-9]|1[0-2])$/;

export function isFunctionKey(code: string): boolean {
  return FUNCTION_KEY.test(code);
}

// The modifier a key stands for: the Windows (Meta) key counts as Ctrl.
export function modifierOfKey(key: string): ModifierName | undefined {
  if (key === 'Control' || key === 'Meta') return 'Ctrl';
  if (key === 'Alt' || key === 'Shift') return key;
  return undefined;
}

function held(press: KeyPress): ModifierName[] {
  const out: ModifierName[] = [];
  if (press.ctrlKey) out.push('Ctrl');
  if (press.altKey) out.push('Alt');
  if (press.shiftKey) out.push('Shift');
  if (press.metaKey) out.push('Ctrl');
  return out;
}

export function keyDown(recording: Recording, press: KeyEvent): KeyDownResult {
  if (press.key === 'Backspace') return { kind: 'clear' };
  if (press.key === 'Escape') return { kind: 'ignore' };
  const down = held(press);
  if (!isFunctionKey(press.code) && down.length === 0) return { kind: 'unusable' };

  const modifiers = [...recording.modifiers];
  const added = down.find((m) => !modifiers.includes(m));
  if (added) modifiers.push(added);

  let keyPart: string;
  if (isFunctionKey(press.code)) keyPart = press.code;
  else if (modifierOfKey(press.key)) keyPart = '';
  else keyPart = press.code.replace('Key', '');

  const pending = isFunctionKey(press.code) && modifiers.length === 0 ? keyPart : `${modifiers.join('+')}+${keyPart}`;
  return { kind: 'pending', recording: { modifiers, pending } };
}

// Whether this key up takes the pending combination.
export function confirmsOnKeyUp(recording: Recording, press: KeyEvent): boolean {
  if (isFunctionKey(press.code)) return true;
  return modifierOfKey(press.key) !== undefined && recording.modifiers.length > 0;
}

// A combination worth trying: a function key alone, or one with a part other than modifiers.
export function isUsableCombination(text: string): boolean {
  if (isFunctionKey(text)) return true;
  return text.split('+').some((part) => part.length > 0 && !(MODIFIERS as readonly string[]).includes(part));
}

// The warning that refuses an accelerator, or undefined when it may be tried. The comparison is
// exact: the same keys in another modifier order pass here (and fail the trial instead).
export function refusalOf(text: string, entries: readonly AppShortcut[]): string | undefined {
  if (text.includes('Num')) return UNSUPPORTED_SHORTCUT;
  if (entries.some((e) => e && e.shortcut === text)) return SHORTCUT_IN_USE;
  return undefined;
}
