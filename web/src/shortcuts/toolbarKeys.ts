import { store } from '../store/pageStore';
import { shortcutMatches, type KeyPress } from './matcher';

// One entry of the settings key `appShortcuts`. Toolbar entries have `isGlobal` false; the
// global entries in the same list match no toolbar type and do nothing here.
export interface AppShortcut {
  shortcut: string;
  type: string;
  isGlobal: boolean;
}

// The one-shot requests of the capture overlay (its `ActionRequest`), also raised by the
// preview's edit mode.
export type OverlayRequest =
  | 'copy'
  | 'saveAs'
  | 'pin'
  | 'longScreenshot'
  | 'withWrap'
  | 'aiExtract'
  | 'aiTranslate'
  | 'aiExplain'
  | 'aiReply'
  | 'cancel'
  | 'cancelWithStopInactivation'
  | 'clear'
  | 'destroy'
  | 'undo';

// Values of the editor's tool enumeration that toolbar keys choose (same numbers as `Tool` of
// the annotation editor).
export const ShortcutTool = {
  Text: 2,
  Rect: 3,
  Ellipse: 4,
  Arrow: 5,
  Pen: 8,
  Mosaic: 9,
  HighLight: 10,
  SerialNumber: 11,
  ColorPicker: 12,
} as const;

export type ShortcutToolValue = (typeof ShortcutTool)[keyof typeof ShortcutTool];

const DRAWING_TOOLS: Readonly<Record<string, ShortcutToolValue>> = {
  tools_shortcut_rectangle: ShortcutTool.Rect,
  tools_shortcut_ellipse: ShortcutTool.Ellipse,
  tools_shortcut_arrow: ShortcutTool.Arrow,
  tools_shortcut_brush: ShortcutTool.Pen,
  tools_shortcut_mosaic: ShortcutTool.Mosaic,
  tools_shortcut_text: ShortcutTool.Text,
  tools_shortcut_highlight: ShortcutTool.HighLight,
  tools_shortcut_serial_number: ShortcutTool.SerialNumber,
};

type RequestOption = 'longScreenshot' | 'pin' | 'withWrap';

// Request raised by a type, and the caller option it needs (none: always allowed).
const REQUESTS: Readonly<Record<string, { request: OverlayRequest; needs?: RequestOption }>> = {
  tools_shortcut_extract_text: { request: 'aiExtract' },
  tools_shortcut_translate: { request: 'aiTranslate' },
  tools_shortcut_explain: { request: 'aiExplain' },
  tools_shortcut_long_screenshot: { request: 'longScreenshot', needs: 'longScreenshot' },
  tools_shortcut_pin: { request: 'pin', needs: 'pin' },
  tools_shortcut_with_wrap: { request: 'withWrap', needs: 'withWrap' },
  tools_shortcut_save_as: { request: 'saveAs' },
  tools_shortcut_copy_to_clipboard: { request: 'copy' },
};

export interface ToolbarKeyOptions {
  // The caller works in drawing mode: choosing a tool first switches the drawing operation on
  // when none is active.
  drawing?: boolean;
  colorPicker?: boolean;
  longScreenshot?: boolean;
  pin?: boolean;
  withWrap?: boolean;
  // Escape raises "cancel" and nothing else is looked at.
  escape?: boolean;
  selectTool(tool: ShortcutToolValue): void;
  isOperating?(): boolean;
  startOperation?(): void;
  raise(request: OverlayRequest): void;
  // The entries to match; read from the settings store when not given.
  shortcuts?: readonly AppShortcut[];
}

export interface ToolbarKeyPress extends KeyPress {
  key: string;
}

async function readShortcuts(): Promise<readonly AppShortcut[] | undefined> {
  const list = await store.get<unknown>('appShortcuts');
  return Array.isArray(list) ? (list as AppShortcut[]) : undefined;
}

// Runs every toolbar entry that matches the press (two entries with one key both act) and
// tells whether any did. Without an `appShortcuts` list nothing happens.
export async function handleToolbarKey(press: ToolbarKeyPress, options: ToolbarKeyOptions): Promise<boolean> {
  if (options.escape && press.key === 'Escape') {
    options.raise('cancel');
    return true;
  }
  const list = options.shortcuts ?? (await readShortcuts());
  if (!list) return false;
  let matched = false;
  for (const entry of list) {
    if (!entry || !shortcutMatches(entry.shortcut, press)) continue;
    const type = entry.type;
    const tool =
      DRAWING_TOOLS[type] ?? (type === 'tools_shortcut_color_picker' && options.colorPicker ? ShortcutTool.ColorPicker : undefined);
    if (tool !== undefined) {
      if (options.drawing && !options.isOperating?.()) options.startOperation?.();
      options.selectTool(tool);
      matched = true;
      continue;
    }
    const action = REQUESTS[type];
    if (action && (!action.needs || options[action.needs])) {
      options.raise(action.request);
      matched = true;
    }
  }
  return matched;
}
