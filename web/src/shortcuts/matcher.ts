// The key-press rule of the toolbar shortcuts (entries of `appShortcuts`). Shortcuts are stored
// as key code names ("Digit1", "KeyT", "Enter", "Space") or as combinations joined by "+",
// whose key part is the code without "Key" ("Ctrl+Z", "Alt+Digit1").

// The parts of a key event the rule looks at; a DOM KeyboardEvent has them all.
export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

function codeWithoutKey(code: string): string {
  return code.replace('Key', '');
}

function anyModifier(press: KeyPress): boolean {
  return press.ctrlKey || press.metaKey || press.altKey || press.shiftKey;
}

// The held modifiers in the fixed order Ctrl, Cmd (Meta), Alt, Shift, then the code without
// "Key", joined by "+": Ctrl+Shift+A, Alt+Digit1.
export function pressText(press: KeyPress): string {
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.metaKey) parts.push('Cmd');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  parts.push(codeWithoutKey(press.code));
  return parts.join('+');
}

// An empty shortcut never matches. A combination must equal the press text exactly (so the
// modifier order matters); a single key matches only with no modifier held, by its code with
// or without "Key".
export function shortcutMatches(shortcut: unknown, press: KeyPress): boolean {
  if (typeof shortcut !== 'string' || shortcut.length === 0) return false;
  if (shortcut.includes('+')) return shortcut === pressText(press);
  if (anyModifier(press)) return false;
  return shortcut === press.code || shortcut === codeWithoutKey(press.code);
}
