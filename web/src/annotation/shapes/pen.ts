import { Path, type FabricObject } from 'fabric';

import { strokeWidthOf } from '../presets';
import { ShapeKind, type ShapeRecord } from '../types';
import { applyMatrix, interactive, mapPath, pathText, straightPath, tag, transformOf, type ShapeModule } from './base';
import { baseRecord, cloneRecord } from './record';

// Scene coordinates of a path element's own points: the element draws its points around its
// path offset, then applies its transform.
export function scenePath(object: FabricObject, path: readonly number[]): number[] {
  const p = object as Path;
  const m = transformOf(p);
  const offset = p.pathOffset;
  return mapPath(path, (x, y) => applyMatrix(m, x - offset.x, y - offset.y));
}

export function createPathElement(record: ShapeRecord): Path {
  const path = Array.isArray(record.path) ? record.path : [];
  return new Path(pathText(path.length >= 3 ? path : [1, 0, 0]), {
    fill: '',
    stroke: record.stroke,
    strokeWidth: record.strokeWidth,
    strokeLineCap: 'round',
    strokeLineJoin: 'round',
    opacity: record.opacity,
    objectCaching: false,
  });
}

export const penModule: ShapeModule = {
  kind: ShapeKind.Pen,
  build({ id, start, end, path, shift, style }) {
    return {
      ...baseRecord(ShapeKind.Pen, id),
      stroke: style.color,
      strokeWidth: strokeWidthOf(style.size),
      editable: false,
      // With Shift held the pen draws a straight line from the start to the pointer.
      path: shift ? straightPath(start, end) : [...path],
    };
  },
  create(record, env) {
    const element = createPathElement(record);
    // Grabbed where it is drawn, not anywhere in its box.
    element.perPixelTargetFind = true;
    return [tag(interactive(element, env), { id: record.id, kind: record.type })];
  },
  read([object], record) {
    const path = Array.isArray(record.path) ? record.path : [];
    return { ...cloneRecord(record), path: scenePath(object, path) };
  },
  restyle(record, field, style) {
    if (field === 'size') return { ...cloneRecord(record), strokeWidth: strokeWidthOf(style.size) };
    if (field === 'color') return { ...cloneRecord(record), stroke: style.color };
    return null;
  },
  freehand: () => true,
  // A double tap takes back the last point.
  doubleTapped({ record, objects }) {
    if (!Array.isArray(record.path)) return undefined;
    const read = penModule.read(objects, record);
    return { ...read, path: dropLastPoint(read.path as number[]) };
  },
};

// The path without its last point (a double tap on a selected pen); a path keeps at least
// its start.
export function dropLastPoint(path: readonly number[]): number[] {
  return path.length > 3 ? path.slice(0, -3) : [...path];
}
