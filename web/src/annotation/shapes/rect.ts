import { Rect, type FabricObject } from 'fabric';

import { strokeWidthOf } from '../presets';
import { ShapeKind, type ShapeRecord } from '../types';
import { interactive, normalizedBox, squared, tag, type ShapeModule } from './base';
import { baseRecord, cloneRecord } from './record';

// Elements are placed by their outer corner, the record by its geometry: the stroke lies half
// outside the geometry, so the two differ by half the stroke width.
export function outerOffset(record: ShapeRecord): number {
  return (record.strokeWidth ?? 0) / 2;
}

export const rectModule: ShapeModule = {
  kind: ShapeKind.Rect,
  build({ id, start, end, shift, style }) {
    const box = normalizedBox(start, squared(start, end, shift));
    return {
      ...baseRecord(ShapeKind.Rect, id),
      ...box,
      cornerRadius: style.isRound ? 10 : 0,
      fill: style.isFilled ? style.color : 'transparent',
      stroke: style.color,
      strokeWidth: strokeWidthOf(style.size),
    };
  },
  create(record, env) {
    const off = outerOffset(record);
    const filled = record.fill !== undefined && record.fill !== 'transparent';
    const rect = new Rect({
      left: (record.x ?? 0) - off,
      top: (record.y ?? 0) - off,
      width: Math.max(1, record.width ?? 1),
      height: Math.max(1, record.height ?? 1),
      rx: record.cornerRadius ?? 0,
      ry: record.cornerRadius ?? 0,
      fill: record.fill ?? 'transparent',
      stroke: record.stroke,
      strokeWidth: record.strokeWidth,
      strokeUniform: true,
      // Unfilled: grabbed by the outline only, so a press inside starts a new shape.
      perPixelTargetFind: !filled,
      opacity: record.opacity,
    });
    return [tag(interactive(rect, env), { id: record.id, kind: record.type })];
  },
  read([object], record) {
    const off = outerOffset(record);
    return {
      ...cloneRecord(record),
      x: (object.left ?? 0) + off,
      y: (object.top ?? 0) + off,
      width: Math.max(1, (object.width ?? 0) * (object.scaleX ?? 1)),
      height: Math.max(1, (object.height ?? 0) * (object.scaleY ?? 1)),
    };
  },
  restyle(record, field, style) {
    const next = cloneRecord(record);
    const filled = record.fill !== undefined && record.fill !== 'transparent';
    switch (field) {
      case 'size':
        next.strokeWidth = strokeWidthOf(style.size);
        return next;
      case 'color':
        next.stroke = style.color;
        if (filled) next.fill = style.color;
        return next;
      case 'isFilled':
        next.fill = style.isFilled ? next.stroke : 'transparent';
        return next;
      case 'isRound':
        if (record.type !== ShapeKind.Rect) return null;
        next.cornerRadius = style.isRound ? 10 : 0;
        return next;
      default:
        return null;
    }
  },
  // Resizing changes width and height, not the scale: the element is made anew.
  remakeOnResize: () => true,
};

// Makes a filled rectangle or ellipse grabbable by its area, an unfilled one by its outline;
// a selected one by its area in any case.
export function setAreaGrab(object: FabricObject, byArea: boolean): void {
  object.perPixelTargetFind = !byArea;
}
