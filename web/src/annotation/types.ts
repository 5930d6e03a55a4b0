// The editor's shared types. Every coordinate and size in a record is in CSS pixels of the
// editor surface, from its top-left corner; device pixels appear only in the filter sources
// and the exported mask.

// The current tool `toolBarState`. The numbers are shared with the toolbar key handler and the
// preview's edit mode: never renumber.
export enum Tool {
  Select = 0,
  Dragger = 1,
  Text = 2,
  Rect = 3,
  Ellipse = 4,
  Arrow = 5,
  Line = 6,
  Image = 7,
  Pen = 8,
  Mosaic = 9,
  HighLight = 10,
  SerialNumber = 11,
  ColorPicker = 12,
}

// The `type` of a shape record.
export enum ShapeKind {
  Text = 0,
  Rect = 1,
  Ellipse = 2,
  Line = 3,
  Arrow = 4,
  Image = 5,
  Path = 6,
  Pen = 7,
  Mosaic = 8,
  HighLight = 9,
  SerialNumber = 10,
}

export type ArrowHead = 'none' | 'triangle' | 'arrow' | 'angle' | 'mark';
export type HighLightStroke = 'rect' | 'ellipse' | 'roundRect';
export type MosaicMode = 'mosaic' | 'gaussianblur';
export type FilterType = 'mosaic' | 'glassmorphism';

// Filter setting of a mosaic or highlight element. `blockSize` and `blur` work on the source
// picture, so they are device pixels; `filterStrokeWidth` is the brush band in CSS pixels.
export interface FilterSetting {
  type: FilterType;
  blockSize?: number;
  blur?: number;
  filterStrokeWidth?: number;
  opacity?: number;
  bg?: { opacity: number };
}

// Path as a list of numbers: 1 x y for a move-to, 2 x y for a line-to.
export const PATH_MOVE_TO = 1;
export const PATH_LINE_TO = 2;

// One part of a callout, by the role its id prefix names.
export type CalloutPartRole = 'textBox' | 'text' | 'line' | 'circle' | 'circleText';

export interface CalloutPart {
  role: CalloutPartRole;
  id: string;
  x: number;
  y: number;
  width?: number;
  height?: number;
  // Connector: [x1, y1, x2, y2, ...] in surface coordinates.
  points?: number[];
  text?: string;
  fill?: string;
  stroke?: string;
  strokeWidth?: number;
  fontSize?: number;
  cornerRadius?: number;
  visible?: boolean;
  // Note text of a callout whose note sits left of its circle: the box's right edge, which
  // stays in place while the text grows to the left.
  anchorRight?: number;
}

// One drawn shape; the field names are the engine's element properties.
export interface ShapeRecord {
  type: ShapeKind;
  id: string;
  name: string;
  locked: boolean;
  opacity: number;
  editable: boolean;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  rotation?: number;
  scaleX?: number;
  scaleY?: number;
  skewX?: number;
  skewY?: number;
  cornerRadius?: number;
  fill?: string;
  stroke?: string;
  strokeWidth?: number;
  // Line: "M x1 y1 L x2 y2"; Pen and brush mosaic: the number list above.
  path?: number[] | string;
  // Arrow: [x1, y1, x2, y2].
  points?: number[];
  startArrow?: ArrowHead;
  endArrow?: ArrowHead;
  dashPattern?: number[];
  filter?: FilterSetting;
  editConfig?: { stroke: string; strokeWidth: number };
  // HighLight: the eraser mode and its shape.
  eraser?: 'path';
  highLightStroke?: HighLightStroke;
  // Text.
  padding?: [number, number];
  text?: string;
  fontSize?: number;
  // SerialNumber.
  boxNumber?: number;
  children?: CalloutPart[];
}

// The shared style of new shapes; kept for the life of the page, so the last colour and sizes
// carry over to the next capture. Never saved.
export interface StyleSettings {
  size: number;
  color: string;
  fontSize: number;
  highLightOpacity: number;
  highLightBlur: number;
  highLightStroke: HighLightStroke;
  serialNumber: number;
  showNumber: number;
  currentSerialId: string;
  isFilled: boolean;
  isRound: boolean;
  startArrow: ArrowHead;
  endArrow: ArrowHead;
  arrowDashPattern: number[];
  isMosaicRect: boolean;
  mosaicMode: MosaicMode;
  mosaicPixel: number;
}

export type HistoryType = 'add' | 'remove' | 'resize' | 'rotate' | 'move' | 'Change';

export interface HistoryEntry {
  type: HistoryType;
  oldCmp: ShapeRecord;
  newCmp?: ShapeRecord;
}

// What the editor reports to its host. Only the first two are ever sent.
export type EditorEvent = 'pointDoubleTap' | 'destroy' | 'pointDown' | 'pointMove' | 'pointUp' | 'pointTap';
