import { Line } from 'fabric';

import { strokeWidthOf } from '../presets';
import { ShapeKind } from '../types';
import { applyMatrix, interactive, tag, transformOf, type ShapeModule } from './base';
import { baseRecord, cloneRecord } from './record';

function parseLine(path: unknown): [number, number, number, number] {
  const n = typeof path === 'string' ? path.match(/-?\d+(\.\d+)?/g)?.map(Number) ?? [] : [];
  return [n[0] ?? 0, n[1] ?? 0, n[2] ?? 0, n[3] ?? 0];
}

const lineText = (x1: number, y1: number, x2: number, y2: number) => `M ${x1} ${y1} L ${x2} ${y2}`;

// A straight line; no button or key chooses it, but records of it are drawn and undone alike.
export const lineModule: ShapeModule = {
  kind: ShapeKind.Line,
  build({ id, start, end, style }) {
    return {
      ...baseRecord(ShapeKind.Line, id),
      path: lineText(start.x, start.y, end.x, end.y),
      stroke: style.color,
      strokeWidth: strokeWidthOf(style.size),
    };
  },
  create(record, env) {
    const line = new Line(parseLine(record.path), {
      stroke: record.stroke,
      strokeWidth: record.strokeWidth,
      strokeLineCap: 'round',
      opacity: record.opacity,
    });
    return [tag(interactive(line, env), { id: record.id, kind: record.type })];
  },
  read([object], record) {
    const line = object as Line;
    const m = transformOf(line);
    const p = line.calcLinePoints();
    const a = applyMatrix(m, p.x1, p.y1);
    const b = applyMatrix(m, p.x2, p.y2);
    return { ...cloneRecord(record), path: lineText(a.x, a.y, b.x, b.y) };
  },
  restyle(record, field, style) {
    if (field === 'size') return { ...cloneRecord(record), strokeWidth: strokeWidthOf(style.size) };
    if (field === 'color') return { ...cloneRecord(record), stroke: style.color };
    return null;
  },
};
