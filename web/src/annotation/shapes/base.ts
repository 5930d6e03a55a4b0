import { FabricObject, IText, Point, util, type TMat2D } from 'fabric';

import type { StyleSettingsState } from '../stores';
import type { CalloutPartRole, FilterType, ShapeKind, ShapeRecord, StyleSettings } from '../types';
import { PATH_LINE_TO, PATH_MOVE_TO } from '../types';

// The small shared base of the shape modules: what every module offers the editor, the tag
// that ties an engine element to its record, and geometry helpers. Coordinates are CSS pixels
// of the editor surface.

export interface Pt {
  x: number;
  y: number;
}

// What a drag has produced so far, handed to a module to build its record.
export interface BuildInput {
  id: string;
  start: Pt;
  end: Pt;
  // The drag as a path number list (1 x y move-to, 2 x y line-to), for the freehand tools.
  path: number[];
  shift: boolean;
  style: StyleSettings;
  width: number;
  height: number;
}

// Processed copies of the picture under the editor, for the mosaic and highlight filters.
export interface FilterSources {
  // The source processed by a filter at a level (block size or blur radius, device pixels),
  // covering the whole surface; null while no source picture is loaded.
  processed(type: FilterType, level: number): CanvasImageSource | null;
}

export interface ShapeEnv {
  width: number;
  height: number;
  // Device pixels per CSS pixel of the surface.
  ratio: number;
  filters: FilterSources;
  // The current colour: the transform handles always take it.
  handleColor(): string;
  // Whether the text of a record was opened for editing (it then keeps the editing font).
  wasEdited?(id: string): boolean;
}

// A drawn shape as the editor holds it: its record and its elements in the scene.
export interface LiveShape {
  record: ShapeRecord;
  objects: FabricObject[];
}

// What the editor lends the hooks of a module: its scene, its timers and the style store.
export interface ShapeHost {
  // The elements of a shape in the scene now; none once it is gone.
  elementsOf(id: string): FabricObject[];
  select(object: FabricObject): void;
  render(): void;
  // Runs `fn` after `ms` unless the editor goes first.
  later(fn: () => void, ms: number): void;
  // Like `later`, but a change of tool, or the next call, cancels it first.
  untilToolChange(fn: () => void, ms: number): void;
  style(): StyleSettingsState;
}

// A scene element that every shape of a kind shares (the highlight dimming, which each
// highlight cuts a hole in). The editor keeps one per kind while a shape of the kind is
// drawn; the shapes' elements stack right above it.
export interface SharedLayer {
  readonly element: FabricObject;
  // Number of shape elements the layer holds.
  readonly size: number;
  // Takes in the elements of a shape; `grab`: whether they can be grabbed now.
  add(objects: FabricObject[], grab: boolean): void;
  // Lets go of the elements it holds among `objects`.
  remove(objects: FabricObject[]): void;
  // Its shapes are grabbed only while their own tool is current.
  setGrab(grab: boolean): void;
  // Follows a change of the option bar; true when the layer must be drawn again.
  restyle(field: keyof StyleSettings, style: StyleSettings): boolean;
}

// One kind of shape. Only `kind`, `create` and `read` are required; each hook that a module
// leaves out means the editor's plain behaviour, said at the hook.
export interface ShapeModule {
  kind: ShapeKind;
  // The record from a drag; null when the drag makes none.
  build?(input: BuildInput): ShapeRecord | null;
  // The final engine elements of a record, bottom first.
  create(record: ShapeRecord, env: ShapeEnv): FabricObject[];
  // The record after the user moved or resized the elements.
  read(objects: FabricObject[], record: ShapeRecord): ShapeRecord;
  // The record restyled by a change of `field`; null when the field does not apply.
  restyle?(record: ShapeRecord, field: keyof StyleSettings, style: StyleSettings): ShapeRecord | null;

  // ---- drawing with the module's tool ----
  // The surface's cursor while the tool is current (else a crosshair).
  cursor?: string;
  // The shape is built where the press lands, not dragged out (else it follows the drag).
  placedByPress?: boolean;
  // The drag is a freehand path (else only its start and end count).
  freehand?(style: StyleSettings): boolean;
  // Shapes of the kind share this layer, made with the current style; `plain`: a layer
  // made again for a restored shape, without its filter.
  layer?(env: ShapeEnv, style: StyleSettings, plain: boolean): SharedLayer;
  // Option-bar fields whose change recomputes a filtered source: applied once the user
  // stops changing them.
  debounced?: ReadonlyArray<keyof StyleSettings>;

  // ---- a drawn shape ----
  // The drawing has just become a shape (else its first element is selected when it can be).
  committed?(shape: LiveShape, host: ShapeHost): void;
  // The element a selection of the shape takes (else its first one).
  selectionTarget?(objects: FabricObject[]): FabricObject | undefined;
  // The shape's elements were made anew for a changed record.
  remade?(objects: FabricObject[], host: ShapeHost): void;
  // The selected shape was restyled from the option bar.
  restyled?(id: string, host: ShapeHost): void;
  // A resize makes the elements anew at the new size instead of keeping the scale.
  remakeOnResize?(record: ShapeRecord): boolean;
  // An undone change selects the shape even when it was not selected.
  reselectOnUndo?: boolean;
  // A press on a selected element of the shape; true when it revealed a part that the next
  // press on the empty surface hides again (`conceal`).
  pressed?(shape: LiveShape, target: FabricObject, host: ShapeHost): boolean;
  conceal?(objects: FabricObject[]): void;
  // A double tap on the selected shape: a record to replace it with (unselected), if any.
  doubleTapped?(shape: LiveShape, target: FabricObject): ShapeRecord | undefined;
  // One of its elements follows the pointer, and was let go after a drag.
  moving?(objects: FabricObject[]): void;
  dragged?(objects: FabricObject[], target: FabricObject): void;
  // Typing in one of its text elements.
  editingEntered?(objects: FabricObject[]): void;
  textChanged?(target: FabricObject): void;
  editingExited?(objects: FabricObject[]): void;
  // The record showing number `n` (shapes that carry a number).
  renumber?(record: ShapeRecord, n: number): ShapeRecord;
  // A wheel notch over the selected shape, `step` +1 up or -1 down (else it steps the size).
  wheel?(step: number, style: StyleSettingsState): void;
}

// A text element is being typed in.
export function isTyping(object: FabricObject | undefined): boolean {
  return object instanceof IText && object.isEditing;
}

// Opens a text element for typing with its whole text selected.
export function startTyping(text: IText): void {
  text.enterEditing();
  text.selectAll();
}

export function clamp(value: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, value));
}

export interface ElementTag {
  // Id of the record the element belongs to.
  id: string;
  kind: ShapeKind;
  // Callout parts name their role.
  role?: CalloutPartRole;
}

const tags = new WeakMap<FabricObject, ElementTag>();

export function tag(object: FabricObject, value: ElementTag): FabricObject {
  tags.set(object, value);
  return object;
}

export function tagOf(object: FabricObject | undefined | null): ElementTag | undefined {
  return object ? tags.get(object) : undefined;
}

// Look shared by the selectable elements: the transform tool of the editor (white handles of
// 9 pixels outlined in the current colour, no rotation, no skewing).
export function interactive(object: FabricObject, env: ShapeEnv): FabricObject {
  const color = env.handleColor();
  object.set({
    cornerColor: '#fff',
    cornerStrokeColor: color,
    borderColor: color,
    cornerSize: 9,
    transparentCorners: false,
    borderScaleFactor: 1,
    lockSkewingX: true,
    lockSkewingY: true,
    lockRotation: true,
    hoverCursor: 'move',
    moveCursor: 'move',
  });
  object.setControlVisible('mtr', false);
  return object;
}

export function normalizedBox(start: Pt, end: Pt): { x: number; y: number; width: number; height: number } {
  return {
    x: Math.min(start.x, end.x),
    y: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

// Shift makes squares and circles: the side follows the horizontal movement, also upward.
export function squared(start: Pt, end: Pt, shift: boolean): Pt {
  return shift ? { x: end.x, y: start.y + end.x - start.x } : end;
}

export function transformOf(object: FabricObject): TMat2D {
  return object.calcTransformMatrix();
}

export function applyMatrix(m: TMat2D, x: number, y: number): Pt {
  const p = util.transformPoint(new Point(x, y), m);
  return { x: p.x, y: p.y };
}

// Path number list to an SVG path text.
export function pathText(path: readonly number[]): string {
  const parts: string[] = [];
  for (let i = 0; i + 2 < path.length; i += 3) {
    parts.push(`${path[i] === PATH_MOVE_TO ? 'M' : 'L'} ${path[i + 1]} ${path[i + 2]}`);
  }
  return parts.join(' ');
}

// A straight path from a to b, as the Pen draws with Shift held.
export function straightPath(a: Pt, b: Pt): number[] {
  return [PATH_MOVE_TO, a.x, a.y, PATH_LINE_TO, b.x, b.y];
}

export function mapPath(path: readonly number[], map: (x: number, y: number) => Pt): number[] {
  const out: number[] = [];
  for (let i = 0; i + 2 < path.length; i += 3) {
    const p = map(path[i + 1], path[i + 2]);
    out.push(path[i], p.x, p.y);
  }
  return out;
}

export function round2(value: number): number {
  return Math.round(value * 100) / 100;
}
