import type { RefObject } from 'react';

import { OptionBar } from './OptionBar';
import { TOOL_BUTTONS } from './presets';
import { useEditorState, useToolBarState } from './stores';
import { ToolButton } from './ToolButton';
import { Tool } from './types';

export interface DrawingToolButtonsProps {
  // Which buttons: the eight tools with their option bar, the undo button, or both.
  part?: 'tools' | 'undo' | 'all';
  // Editing mode is on. Without it, editing counts as on while an editor is placed.
  editing?: boolean;
  // Switches editing mode on (a tool was chosen while it was off).
  onStartEditing?: () => void;
  // The host's cursor; the text tool asks for "text".
  onCursor?: (cursor: string) => void;
  // The toolbar element the option bar attaches to; the bar's offset parent by default.
  toolbar?: RefObject<HTMLElement | null>;
  // Undo through the host instead of the placed editor.
  onUndo?: () => void;
}

// The undo button: disabled while the action history is empty.
export function UndoButton({ onUndo }: { onUndo?: () => void }) {
  const canUndo = useEditorState((s) => s.canUndo);
  return (
    <ToolButton
      title="撤销"
      icon="icon-Undo_Tools_Outlined"
      notAllowEditShortcut
      defaultShortcut="Ctrl+Z"
      disabled={!canUndo}
      testId="tool-undo"
      onClick={() => (onUndo ? onUndo() : useEditorState.getState().editor?.undo())}
    />
  );
}

function ToolButtons({ editing, onStartEditing, onCursor, toolbar }: DrawingToolButtonsProps) {
  const tool = useToolBarState((s) => s.toolBarState);
  const placed = useEditorState((s) => s.editor !== null);
  const on = editing ?? placed;
  const checked = TOOL_BUTTONS.find((b) => b.tool === tool);
  const choose = (next: Tool) => {
    if (!on) {
      useToolBarState.getState().setToolBarState(next);
      onStartEditing?.();
    } else if (useToolBarState.getState().toolBarState !== next) {
      useToolBarState.getState().setToolBarState(next);
    }
    if (next === Tool.Text) onCursor?.('text');
  };
  return (
    <>
      {TOOL_BUTTONS.map((b) => (
        <ToolButton
          key={b.shortcutType}
          title={b.title}
          icon={b.icon}
          shortcutType={b.shortcutType}
          checked={on && tool === b.tool}
          testId={`tool-${b.shortcutType}`}
          onClick={() => choose(b.tool)}
        />
      ))}
      {on && checked ? <OptionBar panel={checked.option} toolbar={toolbar} /> : null}
    </>
  );
}

// The eight drawing-tool buttons with their tooltips and the option bar of the checked one,
// and the undo button; the host places them in its toolbar.
export function DrawingToolButtons(props: DrawingToolButtonsProps) {
  const part = props.part ?? 'tools';
  return (
    <>
      {part !== 'undo' ? <ToolButtons {...props} /> : null}
      {part !== 'tools' ? <UndoButton onUndo={props.onUndo} /> : null}
    </>
  );
}
