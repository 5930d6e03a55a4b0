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
