import { memo, useLayoutEffect, useRef, type MouseEvent as ReactMouseEvent, type RefObject } from 'react';

import { followToolbarDrag, pressDragsToolbar } from '../../common/toolbarDrag';
import { draggedToolbarPosition, toolbarPosition } from '../../overlay/region';
import { DrawingToolButtons } from '../../annotation/DrawingToolButtons';
import { useToolBarState } from '../../annotation/stores';
import { ToolButton } from '../../annotation/ToolButton';
import { Tool } from '../../annotation/types';
import { qrButton } from './actions';
import { startEditing } from './controller';
import { raise } from './requests';
import type { OverlayRequest } from '../../shortcuts';
import { isNonEmpty, overlaySize, useBackgroundState, useOverlayUi, useSelectionState } from './state';

// The toolbar under (or above) the selection. Drawing tools and undo are the editor's
// buttons; the colour picker and the actions are the overlay's.

// A second click of an assistant button within this many milliseconds is ignored.
const ASSISTANT_CLICK_GAP_MS = 500;

const lastAssistantClick: Partial<Record<OverlayRequest, number>> = {};

function assistantClick(request: OverlayRequest): void {
  const now = Date.now();
  const last = lastAssistantClick[request];
  if (last !== undefined && now - last < ASSISTANT_CLICK_GAP_MS) return;
  lastAssistantClick[request] = now;
  raise(request);
}

function Divider() {
  return <span className="k-screenshot-toolbar-divider" />;
}

function ColorPickerButton() {
  const tool = useToolBarState((s) => s.toolBarState);
  const setTool = useToolBarState((s) => s.setToolBarState);
  const operation = useSelectionState((s) => s.operation);
  return (
    <ToolButton
      title="取色"
      icon="icon-Colorpicker_Tools_Outlined"
      shortcutType="tools_shortcut_color_picker"
      checked={operation && tool === Tool.ColorPicker}
      onClick={() => {
        setTool(Tool.ColorPicker);
        if (!useSelectionState.getState().operation) startEditing();
      }}
    />
  );
}

function QrButton() {
  const codes = useOverlayUi((s) => s.qrCodes);
  const shown = useOverlayUi((s) => s.qrMarkersShown);
  if (codes.length === 0) return null;
  return (
    <ToolButton
      title="二维码"
      icon="icon-QRcoderecognition_Tools_Outlined"
      checked={shown}
      onClick={() => void qrButton(raise)}
    />
  );
}

const setCursor = (cursor: string) => useSelectionState.setState({ cursor });

// The buttons do not depend on the selection: kept out of the toolbar's re-renders while the
// selection is drawn or moved.
const ToolbarButtons = memo(function ToolbarButtons({ toolbar }: { toolbar: RefObject<HTMLDivElement | null> }) {
  const operation = useSelectionState((s) => s.operation);
  return (
    <>
      <DrawingToolButtons
        part="tools"
        editing={operation}
        onStartEditing={startEditing}
        onCursor={setCursor}
        toolbar={toolbar}
      />
      <ColorPickerButton />
      <Divider />
      <ToolButton
        title="提取文字"
        icon="icon-Extract_Tools_Outlined"
        shortcutType="tools_shortcut_extract_text"
        onClick={() => assistantClick('aiExtract')}
      />
      <ToolButton
        title="翻译"
        icon="icon-Translate_Tools_Outlined"
        shortcutType="tools_shortcut_translate"
        onClick={() => assistantClick('aiTranslate')}
      />
      <ToolButton
        title="解释"
        icon="icon-Summary_Tools_Outlined"
        shortcutType="tools_shortcut_explain"
        onClick={() => assistantClick('aiExplain')}
      />
      <QrButton />
      <ToolButton
        title="长截图"
        icon="icon-Longscreenshot_Tools_Outlined"
        shortcutType="tools_shortcut_long_screenshot"
        onClick={() => raise('longScreenshot')}
      />
      <ToolButton
        title="带壳截图"
        icon="icon-Casingshot_Tools_Outlined"
        shortcutType="tools_shortcut_with_wrap"
        onClick={() => raise('withWrap')}
      />
      <ToolButton title="贴图" icon="icon-Pushpin_Tools_Outlined" shortcutType="tools_shortcut_pin" onClick={() => raise('pin')} />
      <Divider />
      <DrawingToolButtons part="undo" />
      <ToolButton title="保存" icon="icon-Download_Tools_Outlined" shortcutType="tools_shortcut_save_as" onClick={() => raise('saveAs')} />
      <ToolButton
        title="取消"
        icon="icon-Close_Tools_Outlined"
        notAllowEditShortcut
        defaultShortcut="Esc"
        onClick={() => raise('cancel')}
      />
      <ToolButton
        title="复制"
        icon="icon-Check_Tools_Outlined"
        shortcutType="tools_shortcut_copy_to_clipboard"
        onClick={() => raise('copy')}
      />
    </>
  );
});

export function Toolbar() {
  const bounds = useSelectionState((s) => s.bounds);
  const isMove = useSelectionState((s) => s.isMove);
  const imageFrom = useBackgroundState((s) => s.imageFrom);
  const position = useOverlayUi((s) => s.toolbarPos);
  const ref = useRef<HTMLDivElement>(null);

  const qrCount = useOverlayUi((s) => s.qrCodes.length);
  const placedFor = useRef(bounds);

  // Placed again at every change of the selection, which also forgets a dragged position, and
  // when the toolbar's own size changes (the QR button comes and goes) unless it was dragged.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const selectionChanged = placedFor.current !== bounds;
    placedFor.current = bounds;
    const ui = useOverlayUi.getState();
    if (!selectionChanged && ui.toolbarDragged) return;
    const next = toolbarPosition(bounds, { width: el.offsetWidth, height: el.offsetHeight }, overlaySize());
    const prev = ui.toolbarPos;
    if (!prev || ui.toolbarDragged || Math.abs(prev.x - next.x) > 1 || Math.abs(prev.y - next.y) > 1) {
      useOverlayUi.setState({ toolbarPos: next, toolbarDragged: false });
    }
  }, [bounds, qrCount]);

  const visible = position !== null && !isMove && isNonEmpty(bounds) && imageFrom === 'screenshot';

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const el = ref.current;
    const pos = useOverlayUi.getState().toolbarPos;
    if (!el || !pos || !pressDragsToolbar(e)) return;
    const size = { width: el.offsetWidth, height: el.offsetHeight };
    followToolbarDrag(el, e, pos, (corner) =>
      useOverlayUi.setState({ toolbarPos: draggedToolbarPosition(corner, size, overlaySize()), toolbarDragged: true }),
    );
  };

  return (
    <div
      ref={ref}
      className="k-screenshot-toolbar"
      data-testid="toolbar"
      style={{
        left: position?.x ?? 0,
        top: position?.y ?? 0,
        visibility: visible ? 'visible' : 'hidden',
      }}
      onMouseDown={onMouseDown}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <ToolbarButtons toolbar={ref} />
    </div>
  );
}
