// The annotation editor, shared by the capture overlay and the preview's edit mode.
export { Tool, ShapeKind } from './types';
export type { ShapeRecord, StyleSettings, HistoryEntry, EditorEvent, ArrowHead, HighLightStroke, MosaicMode } from './types';
export { useToolBarState, useStyleSettings, useEditorState, DEFAULT_STYLE } from './stores';
export type { ToolBarState, StyleSettingsState, EditorState, EditorHandle } from './stores';
export { AnnotationEditor } from './AnnotationEditor';
export type { AnnotationEditorProps, AnnotationEditorRef } from './AnnotationEditor';
export type { LayerExport } from './editor';
export { ToolButton } from './ToolButton';
export type { ToolButtonProps } from './ToolButton';
export { DrawingToolButtons } from './DrawingToolButtons';
export type { DrawingToolButtonsProps } from './DrawingToolButtons';
export { Icon } from './icons';
export { TOOL_BUTTONS, PALETTE, SHORTCUT_KEY_CHOICES } from './presets';
export { UndoButton } from './DrawingToolButtons';
export { OptionBar } from './OptionBar';
