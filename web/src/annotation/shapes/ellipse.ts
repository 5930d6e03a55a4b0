import { Ellipse } from 'fabric';

import { ShapeKind } from '../types';
import { interactive, tag, type ShapeModule } from './base';
import { outerOffset, rectModule } from './rect';

// An ellipse record is a rectangle record without the corner radius: the ellipse fills the box.
export const ellipseModule: ShapeModule = {
  kind: ShapeKind.Ellipse,
  build(input) {
    const record = { ...rectModule.build!(input)!, type: ShapeKind.Ellipse };
    delete record.cornerRadius;
    return record;
  },
  create(record, env) {
    const off = outerOffset(record);
    const filled = record.fill !== undefined && record.fill !== 'transparent';
    const ellipse = new Ellipse({
      left: (record.x ?? 0) - off,
      top: (record.y ?? 0) - off,
      rx: Math.max(0.5, (record.width ?? 1) / 2),
      ry: Math.max(0.5, (record.height ?? 1) / 2),
      fill: record.fill ?? 'transparent',
      stroke: record.stroke,
      strokeWidth: record.strokeWidth,
      strokeUniform: true,
      perPixelTargetFind: !filled,
      opacity: record.opacity,
    });
    return [tag(interactive(ellipse, env), { id: record.id, kind: record.type })];
  },
  read(objects, record) {
    return rectModule.read(objects, record);
  },
  restyle(record, field, style) {
    return field === 'isRound' ? null : rectModule.restyle!(record, field, style);
  },
  remakeOnResize: () => true,
};
