import { handleToolbarKey, type AppShortcut, type ShortcutToolValue } from '../../shortcuts';
import { store } from '../../store/pageStore';
import { UsageEventName, usage_reporter } from '../../report/usageReporter';
import { showError } from '../../common/notice';
import { copy } from './actions';
import { colorValue } from './colorPicker';
import { holdKey, typedByUser } from './editorInput';
import { cancel, isEditing, startEditing, switchColorMode } from './controller';
import { raise } from './requests';
import { hasSelection, useBackgroundState, useColorState, usePointerState, useSelectionState } from './state';

// Keyboard control of the overlay. The editor's own keys (undo, delete, typing) are the
// editor's. A shape the editor holds selected takes no keys but these, so the toolbar keys
// still act then (choosing a tool or an action ends the shape's selection); only typed text
// keeps them.

export interface KeyboardHooks {
  selectTool(tool: ShortcutToolValue): void;
}

let hooks: KeyboardHooks = { selectTool: () => undefined };

export function setKeyboardHooks(next: KeyboardHooks): void {
  hooks = next;
}

// The toolbar keys (`appShortcuts`) as last read: a tool key then chooses its tool in the
// turn of the press, so the press and keys right after it meet the tool's editor. Read when the
// page starts and again with every capture (the settings may change between captures).
let toolbarShortcuts: readonly AppShortcut[] | undefined;

export async function readToolbarShortcuts(): Promise<void> {
  const list = await store.get<unknown>('appShortcuts');
  toolbarShortcuts = Array.isArray(list) ? (list as AppShortcut[]) : undefined;
}

// Presses of Control, Meta and "c" since the last key release; a copy needs exactly one
// modifier press followed by "c", so an auto-repeated modifier spoils it.
let copyCounter = 0;

function magnifierOn(): boolean {
  const { colorPickerEnabled } = useSelectionState.getState();
  return (
    colorPickerEnabled &&
    useBackgroundState.getState().image !== null &&
    usePointerState.getState().pointer !== null &&
    useColorState.getState().color !== null
  );
}

function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

async function copyColor(value: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
  } catch (err) {
    console.error(`[截图] 复制颜色失败: ${String(err)}`);
    showError('复制颜色失败');
    return;
  }
  usage_reporter({ event_name: UsageEventName.GET_COLOR, content: { from: 'get_color' } });
  await cancel();
}

export function onKeyDown(event: KeyboardEvent): void {
  if (event.key === 'Escape') {
    raise('cancel');
    return;
  }
  if (holdKey(event)) return;

  const { color, mode } = useColorState.getState();
  if (event.shiftKey && color) switchColorMode(mode);

  if (event.code === 'KeyQ' && magnifierOn()) {
    const value = colorValue(color, mode);
    if (value) {
      event.preventDefault();
      event.stopPropagation();
      void copyColor(value);
      return;
    }
  }

  if (typedByUser(event) && (event.key === 'Control' || event.key === 'Meta' || event.key === 'c')) copyCounter += 1;
  const selected = hasSelection();
  if (
    (event.key === 'c' || event.key === 'C') &&
    copyCounter === 2 &&
    (event.ctrlKey || event.metaKey) &&
    selected
  ) {
    event.preventDefault();
    void copy();
    return;
  }

  if (!selected || typingTarget(event.target)) return;
  void handleToolbarKey(event, {
    drawing: true,
    colorPicker: true,
    longScreenshot: true,
    pin: true,
    withWrap: true,
    selectTool: (tool) => hooks.selectTool(tool),
    isOperating: isEditing,
    startOperation: startEditing,
    raise,
    shortcuts: toolbarShortcuts,
  }).catch((err: unknown) => console.error(`[截图] 快捷键处理失败: ${String(err)}`));
}

export function onKeyUp(event: KeyboardEvent): void {
  if (holdKey(event)) return;
  copyCounter = 0;
}

let installed = false;

// Capture phase, so that Escape is seen also while an annotation text is being typed.
export function installKeyboard(): void {
  if (installed) return;
  installed = true;
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keyup', onKeyUp, true);
}
