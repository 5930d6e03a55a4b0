// Toolbar shortcuts shared by the capture overlay and the preview's edit mode.
export { pressText, shortcutMatches, type KeyPress } from './matcher';
export {
  handleToolbarKey,
  ShortcutTool,
  type AppShortcut,
  type OverlayRequest,
  type ShortcutToolValue,
  type ToolbarKeyOptions,
  type ToolbarKeyPress,
} from './toolbarKeys';
export {
  DEFAULT_TOOL_SHORTCUTS,
  GLOBAL_ACTIONS,
  GLOBAL_ROW_ORDER,
  MODIFIERS,
  TOOLBAR_KEYS,
  TOOLBAR_ROWS,
  globalAction,
  type GlobalAction,
  type GlobalActionType,
  type ModifierName,
  type ToolbarKey,
  type ToolbarRow,
} from './config';
export { aiActionOf, requestRaiser, type AiAction, type RequestSignal } from './requests';
