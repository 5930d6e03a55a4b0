import { useToolBarState } from '../../annotation/stores';
import { Tool } from '../../annotation/types';
import type { ShortcutToolValue } from '../../shortcuts';
import { subscribeBackdropMask } from './backdropMask';
import { subscribeColorPicker } from './colorPicker';
import { installPointer, startOverlay, subscribeOverlay } from './controller';
import { preloadEditor } from './EditorLayer';
import { installKeyboard, readToolbarShortcuts, setKeyboardHooks } from './keyboard';
import { raise } from './requests';
import { hasSelection, isNonEmpty, useBackgroundState, useOverlayUi, useSelectionState } from './state';

// Starts the overlay once per page load and ties it to the annotation editor's records.

// A capture started by an assistant shortcut runs its action once the first selection is
// released, without showing the toolbar.
const ASSISTANT_ORIGINS = {
  extract_text: 'aiExtract',
  translate: 'aiTranslate',
  explain: 'aiExplain',
} as const;

let assistantStarted = false;

function startAssistantByOrigin(): void {
  const from = useBackgroundState.getState().imageFrom as keyof typeof ASSISTANT_ORIGINS;
  const request = ASSISTANT_ORIGINS[from];
  if (!request || assistantStarted) return;
  const { bounds, isMove } = useSelectionState.getState();
  if (useOverlayUi.getState().toolbarPos === null || !isNonEmpty(bounds) || isMove) return;
  assistantStarted = true;
  raise(request);
}

// On whenever a background is present, drawing is allowed and nothing is selected; in editing
// mode exactly while the colour picker is the tool.
function updateColorPickerEnabled(): void {
  const { bgImageBlobUrl } = useBackgroundState.getState();
  const { canDraw, bounds, operation, colorPickerEnabled } = useSelectionState.getState();
  let next = colorPickerEnabled;
  if (operation) next = useToolBarState.getState().toolBarState === Tool.ColorPicker;
  else if (bgImageBlobUrl && canDraw && !hasSelection(bounds)) next = true;
  if (next !== colorPickerEnabled) useSelectionState.setState({ colorPickerEnabled: next });
}

function readShortcuts(): void {
  readToolbarShortcuts().catch((err: unknown) => console.error(`[截图] 读取快捷键失败: ${String(err)}`));
}

let started = false;

export function startScreenshotPage(): void {
  if (started) return;
  started = true;
  subscribeOverlay();
  subscribeBackdropMask();
  subscribeColorPicker();
  setKeyboardHooks({
    selectTool: (tool: ShortcutToolValue) => useToolBarState.getState().setToolBarState(tool as unknown as Tool),
  });
  installKeyboard();
  installPointer();

  useBackgroundState.subscribe((s, prev) => {
    if (s.bgImageBlobUrl !== prev.bgImageBlobUrl) {
      assistantStarted = false;
      updateColorPickerEnabled();
    }
    if (s.bgImageBlobUrl && !prev.bgImageBlobUrl) {
      // A capture: its tool keys act in the turn of the press, on an editor that is there.
      readShortcuts();
      preloadEditor().catch((err: unknown) => console.error(`[截图] 加载编辑器失败: ${String(err)}`));
    }
  });
  useSelectionState.subscribe((s, prev) => {
    if (s.bounds !== prev.bounds || s.isMove !== prev.isMove) startAssistantByOrigin();
    if (s.canDraw !== prev.canDraw || s.bounds !== prev.bounds || s.operation !== prev.operation) updateColorPickerEnabled();
  });
  useOverlayUi.subscribe((s, prev) => {
    if (s.toolbarPos !== prev.toolbarPos) startAssistantByOrigin();
  });
  useToolBarState.subscribe(updateColorPickerEnabled);

  readShortcuts();
  // The editor loads after the page has reported itself loaded, before anyone needs it.
  void startOverlay().then(() => setTimeout(() => void preloadEditor().catch(() => undefined), 2000));
}
