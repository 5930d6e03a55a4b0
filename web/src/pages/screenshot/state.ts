import { create } from 'zustand';

import type { OverlayRequest } from '../../shortcuts';
import { ZERO_RECT, type Point, type Rect } from '../../overlay/region';

// The overlay's shared records. Sizes named bg* are device pixels; every rectangle and point
// here is in CSS pixels relative to the overlay's top-left corner unless its name says device.

// The background's pixels, read from the native side where they are shown (see colorPicker);
// the page never holds the whole picture. pixelAt answers from what has been read so far.
export interface BackgroundPixels {
  pixelAt(x: number, y: number): [number, number, number, number] | null;
}

export interface BackgroundState {
  // Local-file address of the background with "?t=<epoch ms>"; null: no capture, show nothing.
  // The overlay shows the frozen desktop that the native side paints under the page: the page
  // dims it without loading this address.
  bgImageBlobUrl: string | null;
  bgWidth: number;
  bgHeight: number;
  // Label of the panel; the monitor id sent to the native side is this without the prefix.
  bgLabel: string;
  // Received and kept; nothing in the page uses it.
  mainScaleFactor: number;
  // The background's pixels once the native side has the background (the first pixel read
  // answered); editing mode does not start before it is there.
  image: BackgroundPixels | null;
  imageFrom: string;
}

export const useBackgroundState = create<BackgroundState>(() => ({
  bgImageBlobUrl: null,
  bgWidth: 0,
  bgHeight: 0,
  bgLabel: '',
  mainScaleFactor: 1,
  image: null,
  imageFrom: 'screenshot',
}));

export interface SelectionState {
  canDraw: boolean;
  cursor: string;
  // The pointer's shape over a handle or the move area of the selection while no gesture runs
  // (see hitSelection); null elsewhere, where `cursor` holds.
  hoverCursor: string | null;
  // True while the selection is drawn, moved or resized, and from a reset to the first press.
  isMove: boolean;
  // Set while editing mode is on (the annotation editor lies over the selection).
  operation: boolean;
  // The zero rectangle: nothing selected.
  bounds: Rect;
  colorPickerEnabled: boolean;
}

export const INITIAL_SELECTION: SelectionState = {
  canDraw: true,
  cursor: 'crosshair',
  hoverCursor: null,
  isMove: true,
  operation: false,
  bounds: ZERO_RECT,
  colorPickerEnabled: true,
};

export const useSelectionState = create<SelectionState>(() => ({ ...INITIAL_SELECTION }));

export interface WindowEntry extends Rect {
  title: string;
  level: number;
}

export interface WindowPickState {
  defaultWindowPositions: WindowEntry[];
  // The window a click would select.
  chooseWindow: WindowEntry | null;
}

export const useWindowPickState = create<WindowPickState>(() => ({
  defaultWindowPositions: [],
  chooseWindow: null,
}));

export interface ActionRequestState {
  screenshotEvent: OverlayRequest | null;
}

export const useActionRequest = create<ActionRequestState>(() => ({ screenshotEvent: null }));

// The pointer over the overlay; changes at every movement, so kept apart from the records
// above to keep their subscribers quiet.
export interface PointerState {
  pointer: Point | null;
}

export const usePointerState = create<PointerState>(() => ({ pointer: null }));

export type ColorMode = 'hex' | 'rgb';

export interface PickedColor {
  r: number;
  g: number;
  b: number;
  // 0 to 1, two decimals.
  a: number;
  hex: string;
}

export interface ColorState {
  mode: ColorMode;
  // The colour at the sampling point; null while none is read.
  color: PickedColor | null;
  // The sampling point in device pixels; the magnifier zooms around it.
  sample: Point | null;
}

export const useColorState = create<ColorState>(() => ({ mode: 'hex', color: null, sample: null }));

// QR codes of the settled selection, in CSS pixels relative to the selection.
export interface QrCode extends Rect {
  content: string;
  codeType: string;
}

export interface OverlayUiState {
  // Toolbar position; null until measured and placed for the current selection.
  toolbarPos: Point | null;
  // The user dragged the toolbar since the selection last changed.
  toolbarDragged: boolean;
  qrCodes: QrCode[];
  openQrcodeUrl: boolean;
  qrMarkersShown: boolean;
  // In-page address of the editor's source image (the cropped selection), or null.
  editorSource: string | null;
}

export const INITIAL_UI: OverlayUiState = {
  toolbarPos: null,
  toolbarDragged: false,
  qrCodes: [],
  openQrcodeUrl: true,
  qrMarkersShown: false,
  editorSource: null,
};

export const useOverlayUi = create<OverlayUiState>(() => ({ ...INITIAL_UI }));

// Something is selected: the bounds are not the zero rectangle.
export function hasSelection(bounds: Rect = useSelectionState.getState().bounds): boolean {
  return bounds.width > 0 || bounds.height > 0;
}

// A selection with an area, the only kind the toolbar and the actions work on.
export function isNonEmpty(bounds: Rect = useSelectionState.getState().bounds): boolean {
  return bounds.width > 0 && bounds.height > 0;
}

export function overlaySize(): { width: number; height: number } {
  const { bgWidth, bgHeight } = useBackgroundState.getState();
  const ratio = window.devicePixelRatio || 1;
  return { width: bgWidth / ratio, height: bgHeight / ratio };
}

// "all" for the whole-desktop panel.
export function monitorIdOf(label: string): string {
  return label.replace('screenshot_panel_', '');
}
