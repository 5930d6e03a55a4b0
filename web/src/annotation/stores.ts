import { create } from 'zustand';

import { Tool, type StyleSettings } from './types';

// The current tool, shared by the toolbar buttons, the toolbar keys and the editor.
export interface ToolBarState {
  toolBarState: Tool;
  setToolBarState(tool: Tool): void;
}

export const useToolBarState = create<ToolBarState>((set) => ({
  toolBarState: Tool.Select,
  setToolBarState: (tool) => set({ toolBarState: tool }),
}));

export const DEFAULT_STYLE: StyleSettings = {
  size: 0,
  color: '#F22B24',
  fontSize: 0,
  highLightOpacity: 0.5,
  highLightBlur: 5,
  highLightStroke: 'roundRect',
  serialNumber: 1,
  showNumber: 0,
  currentSerialId: '',
  isFilled: false,
  isRound: true,
  startArrow: 'none',
  endArrow: 'triangle',
  arrowDashPattern: [],
  isMosaicRect: false,
  mosaicMode: 'mosaic',
  mosaicPixel: 5,
};

export type StyleField = keyof StyleSettings;

// One change made through a setter: the editor applies it to the selected shape. A setter
// call counts as a change even when the value stays the same (choosing the current colour
// again re-applies it), so the editor watches `change.seq`, not the values.
export interface StyleChange {
  field: StyleField;
  seq: number;
}

export interface StyleSettingsState extends StyleSettings {
  change: StyleChange | null;
  setStyle<K extends StyleField>(field: K, value: StyleSettings[K]): void;
  // Sets fields without reporting a change (the editor's own bookkeeping, such as the next
  // callout number or the selected callout).
  patchStyle(patch: Partial<StyleSettings>): void;
  setSize(size: number): void;
  setColor(color: string): void;
  setFontSize(fontSize: number): void;
  setHighLightOpacity(value: number): void;
  setHighLightBlur(value: number): void;
  setHighLightStroke(value: StyleSettings['highLightStroke']): void;
  setSerialNumber(value: number): void;
  setIsFilled(value: boolean): void;
  setIsRound(value: boolean): void;
  setArrowHeads(start: StyleSettings['startArrow'], end: StyleSettings['endArrow']): void;
  setArrowDashPattern(pattern: number[]): void;
  setIsMosaicRect(value: boolean): void;
  setMosaicMode(mode: StyleSettings['mosaicMode']): void;
  setMosaicPixel(value: number): void;
}

export const useStyleSettings = create<StyleSettingsState>((set, get) => {
  const setStyle = <K extends StyleField>(field: K, value: StyleSettings[K]) =>
    set({ [field]: value, change: { field, seq: (get().change?.seq ?? 0) + 1 } } as Partial<StyleSettingsState>);
  return {
    ...DEFAULT_STYLE,
    change: null,
    setStyle,
    patchStyle: (patch) => set(patch),
    setSize: (v) => setStyle('size', v),
    setColor: (v) => setStyle('color', v),
    setFontSize: (v) => setStyle('fontSize', v),
    setHighLightOpacity: (v) => setStyle('highLightOpacity', v),
    setHighLightBlur: (v) => setStyle('highLightBlur', v),
    setHighLightStroke: (v) => setStyle('highLightStroke', v),
    setSerialNumber: (v) => setStyle('serialNumber', v),
    setIsFilled: (v) => setStyle('isFilled', v),
    setIsRound: (v) => setStyle('isRound', v),
    setArrowHeads: (start, end) => {
      set({ startArrow: start });
      setStyle('endArrow', end);
    },
    setArrowDashPattern: (v) => setStyle('arrowDashPattern', v),
    setIsMosaicRect: (v) => setStyle('isMosaicRect', v),
    setMosaicMode: (v) => setStyle('mosaicMode', v),
    setMosaicPixel: (v) => setStyle('mosaicPixel', v),
  };
});

// The methods the toolbar buttons call on the editor that is placed now.
export interface EditorHandle {
  undo(): void;
  // The selected callout's number changed in its option panel.
  setSelectedSerialNumber(value: number): void;
}

export interface EditorState {
  // Raised by the host to clear the editor; the editor lowers it once it has cleared itself.
  isClear: boolean;
  setIsClear(value: boolean): void;
  // The action history is not empty.
  canUndo: boolean;
  shapeCount: number;
  // The kinds drawn so far, as the layer export reports them.
  usedTools: string[];
  // A shape is selected: toolbar keys are not processed meanwhile.
  hasSelection: boolean;
  // The editor that is placed now, or null.
  editor: EditorHandle | null;
}

export const useEditorState = create<EditorState>((set) => ({
  isClear: false,
  setIsClear: (value) => set({ isClear: value }),
  canUndo: false,
  shapeCount: 0,
  usedTools: [],
  hasSelection: false,
  editor: null,
}));
