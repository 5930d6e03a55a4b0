import type { CommandWithoutArgs } from '../bridge/commands';
import type { AppShortcut } from './toolbarKeys';

// What the shortcut settings page, the capture overlay and the preview know about shortcuts:
// the six global actions, the toolbar list and the keys a toolbar entry may take.

// Modifier names of an accelerator, in the order a key press records them.
export const MODIFIERS = ['Ctrl', 'Alt', 'Shift'] as const;
export type ModifierName = (typeof MODIFIERS)[number];

export type GlobalActionType = 'screenshot' | 'recording' | 'openMain' | 'extractText' | 'translate' | 'explain';

export interface GlobalAction {
  type: GlobalActionType;
  // Settings key of the accelerator; also the `type` of the action's `appShortcuts` entry.
  storeKey: string;
  // Settings key of the defaults another application held at the last registration.
  conflictsKey: string;
  // The native side's candidates, in its order; the first is the reset value.
  defaultShortcuts: readonly string[];
  unregisterCommand: CommandWithoutArgs;
  syncCommand: CommandWithoutArgs;
  label: string;
  hasPresets: true;
  isGlobalShortcut: true;
}

function action(
  type: GlobalActionType,
  storeKey: string,
  conflictsKey: string,
  defaultShortcuts: readonly string[],
  unregisterCommand: CommandWithoutArgs,
  syncCommand: CommandWithoutArgs,
  label: string,
): GlobalAction {
  return { type, storeKey, conflictsKey, defaultShortcuts, unregisterCommand, syncCommand, label, hasPresets: true, isGlobalShortcut: true };
}

// In the order the native registration visits them (and the global reset writes them). The
// conflicts key of `explain` does not follow its name: the native side writes it so.
export const GLOBAL_ACTIONS: readonly GlobalAction[] = [
  action('screenshot', 'shortcut_screenshot', 'shortcut_conflicts', ['Alt+Z', 'Shift+Alt+A', 'Shift+Ctrl+A', 'Ctrl+Alt+A'], 'unregister_screenshot_shortcut', 'sync_screenshot_shortcut_event', '截图'),
  action('recording', 'shortcut_recording', 'recording_shortcut_conflicts', ['Alt+R', 'Shift+Alt+R', 'Shift+Ctrl+R', 'Ctrl+Alt+R'], 'unregister_recording_shortcut', 'sync_recording_shortcut_event', '录屏'),
  action('openMain', 'shortcut_open_main', 'open_main_shortcut_conflicts', ['Ctrl+Shift+X', 'Ctrl+Shift+D', 'Ctrl+Shift+S'], 'unregister_open_main_shortcut', 'sync_open_main_shortcut_event', '主界面'),
  action('extractText', 'shortcut_extract_text', 'extract_text_shortcut_conflicts', ['Ctrl+Shift+T'], 'unregister_extract_text_shortcut', 'sync_global_shortcut_event', '提取文字'),
  action('translate', 'shortcut_translate', 'translate_shortcut_conflicts', ['Ctrl+Shift+F'], 'unregister_translate_shortcut', 'sync_global_shortcut_event', '翻译'),
  action('explain', 'shortcut_explain', 'explanation_shortcut_conflicts', ['Ctrl+Shift+J'], 'unregister_explain_shortcut', 'sync_global_shortcut_event', '解释'),
];

// The order of the rows on the settings page.
export const GLOBAL_ROW_ORDER: readonly GlobalActionType[] = ['openMain', 'screenshot', 'recording', 'extractText', 'translate', 'explain'];

export function globalAction(type: GlobalActionType): GlobalAction {
  return GLOBAL_ACTIONS.find((a) => a.type === type)!;
}

export interface ToolbarRow {
  label: string;
  shortcutType: string;
  defaultShortcut: string;
  // A fixed key that is shown and never written.
  notAllowEdit?: boolean;
}

// Display order of the page. The editable rows are the seventeen toolbar entries the native
// start-up writes, with the same defaults; "拷贝" shares the copy type but, being fixed, never
// writes it.
export const TOOLBAR_ROWS: readonly ToolbarRow[] = [
  { label: '矩形', shortcutType: 'tools_shortcut_rectangle', defaultShortcut: 'Digit1' },
  { label: '圆形', shortcutType: 'tools_shortcut_ellipse', defaultShortcut: 'Digit2' },
  { label: '箭头', shortcutType: 'tools_shortcut_arrow', defaultShortcut: 'Digit3' },
  { label: '画笔', shortcutType: 'tools_shortcut_brush', defaultShortcut: 'Digit4' },
  { label: '马赛克', shortcutType: 'tools_shortcut_mosaic', defaultShortcut: 'Digit5' },
  { label: '文字', shortcutType: 'tools_shortcut_text', defaultShortcut: 'Digit6' },
  { label: '高亮', shortcutType: 'tools_shortcut_highlight', defaultShortcut: 'Digit7' },
  { label: '序号', shortcutType: 'tools_shortcut_serial_number', defaultShortcut: 'Digit8' },
  { label: '取色', shortcutType: 'tools_shortcut_color_picker', defaultShortcut: 'Digit9' },
  { label: '提取文字', shortcutType: 'tools_shortcut_extract_text', defaultShortcut: 'KeyT' },
  { label: '翻译', shortcutType: 'tools_shortcut_translate', defaultShortcut: 'KeyF' },
  { label: '解释', shortcutType: 'tools_shortcut_explain', defaultShortcut: 'KeyJ' },
  { label: '长截图', shortcutType: 'tools_shortcut_long_screenshot', defaultShortcut: 'KeyC' },
  { label: '带壳截图', shortcutType: 'tools_shortcut_with_wrap', defaultShortcut: 'KeyK' },
  { label: '贴图', shortcutType: 'tools_shortcut_pin', defaultShortcut: 'KeyR' },
  { label: '撤销', shortcutType: 'tools_shortcut_undo', defaultShortcut: 'Ctrl+Z', notAllowEdit: true },
  { label: '保存到本地', shortcutType: 'tools_shortcut_save_as', defaultShortcut: 'KeyS' },
  { label: '取消', shortcutType: 'tools_shortcut_cancel', defaultShortcut: 'ESC', notAllowEdit: true },
  { label: '复制到剪贴板', shortcutType: 'tools_shortcut_copy_to_clipboard', defaultShortcut: 'Enter' },
  { label: '拷贝', shortcutType: 'tools_shortcut_copy_to_clipboard', defaultShortcut: 'Ctrl+C', notAllowEdit: true },
];

// The seventeen toolbar entries of a fresh profile, in the order the native start-up appends
// them; the toolbar reset writes the same.
export const DEFAULT_TOOL_SHORTCUTS: readonly AppShortcut[] = TOOLBAR_ROWS.filter((r) => !r.notAllowEdit).map((r) => ({
  shortcut: r.defaultShortcut,
  type: r.shortcutType,
  isGlobal: false,
}));

export interface ToolbarKey {
  // The key code name that is stored.
  value: string;
  label: string;
}

// The keys a toolbar entry may take (the settings page's rows and the toolbar's tooltips), in
// this order: 1 to 9, the letters without Q (which stays free for copying a colour), the space
// bar and Enter. 0 is not offered.
export const TOOLBAR_KEYS: readonly ToolbarKey[] = [
  ...Array.from({ length: 9 }, (_, i) => ({ value: `Digit${i + 1}`, label: String(i + 1) })),
  ...Array.from('ABCDEFGHIJKLMNOPRSTUVWXYZ', (c) => ({ value: `Key${c}`, label: c })),
  { value: 'Space', label: '⎵' },
  { value: 'Enter', label: '↵' },
];
