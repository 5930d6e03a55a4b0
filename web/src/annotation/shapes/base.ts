import { FabricObject, Point, util, type TMat2D } from 'fabric';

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
  filters: FilterSources;
  // The current colour: the transform handles always take it.
  handleColor(): string;
  // Whether the text of a record was opened for editing (it then keeps the editing font).
  wasEdited?(id: string): boolean;
}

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
