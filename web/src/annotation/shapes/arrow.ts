import { Control, FabricObject, Point, util, type TMat2D, type Transform, type TPointerEvent } from 'fabric';

import { strokeWidthOf } from '../presets';
import { ShapeKind, type ArrowHead, type ShapeRecord } from '../types';
import { applyMatrix, interactive, tag, transformOf, type Pt, type ShapeModule, type ShapeEnv } from './base';
import { baseRecord, cloneRecord } from './record';

// Length of a head along the line, from the stroke width.
export function headLength(strokeWidth: number): number {
  return Math.max(10, strokeWidth * 3);
}

// An arrow element: a straight line between two points with a head at either end. Its points
// are kept relative to the element's centre, so moving and resizing by the transform tool map
// them like any other element; the two end handles move one point each.
export class ArrowShape extends FabricObject {
  static override type = 'KelvoArrow';
  declare local: [number, number, number, number];
  declare startArrow: ArrowHead;
  declare endArrow: ArrowHead;
  declare dashPattern: number[];

  constructor(points: number[], options: { stroke?: string; strokeWidth?: number; startArrow?: ArrowHead; endArrow?: ArrowHead; dashPattern?: number[]; opacity?: number }) {
    super({ ...options, fill: '', objectCaching: false, originX: 'left', originY: 'top' });
    this.startArrow = options.startArrow ?? 'none';
    this.endArrow = options.endArrow ?? 'triangle';
    this.dashPattern = options.dashPattern ?? [];
    this.local = [0, 0, 0, 0];
    this.setPoints(points);
  }

  // Places the element around scene points [x1, y1, x2, y2].
  setPoints([x1, y1, x2, y2]: number[]): void {
    const pad = headLength(this.strokeWidth) / 2 + this.strokeWidth;
    const left = Math.min(x1, x2) - pad;
    const top = Math.min(y1, y2) - pad;
    const width = Math.abs(x2 - x1) + pad * 2;
    const height = Math.abs(y2 - y1) + pad * 2;
    // strokeWidth is part of the box already: the box is measured without it.
    this.set({ left, top, width, height, scaleX: 1, scaleY: 1, angle: 0, strokeWidth: this.strokeWidth });
    const cx = left + width / 2;
    const cy = top + height / 2;
    this.local = [x1 - cx, y1 - cy, x2 - cx, y2 - cy];
    this.setCoords();
  }

  scenePoints(): number[] {
    const m = transformOf(this);
    const a = applyMatrix(m, this.local[0], this.local[1]);
    const b = applyMatrix(m, this.local[2], this.local[3]);
    return [a.x, a.y, b.x, b.y];
  }

  override _getTransformedDimensions(options: Record<string, number> = {}): Point {
    // The box is the padded points' box; the stroke is already inside it.
    const sx = options.scaleX ?? this.scaleX;
    const sy = options.scaleY ?? this.scaleY;
    return new Point(this.width * sx, this.height * sy);
  }

  override _render(ctx: CanvasRenderingContext2D): void {
    const [x1, y1, x2, y2] = this.local;
    drawArrow(ctx, { x: x1, y: y1 }, { x: x2, y: y2 }, {
      color: String(this.stroke ?? '#000'),
      width: this.strokeWidth,
      start: this.startArrow,
      end: this.endArrow,
      dash: this.dashPattern,
    });
  }
}

interface ArrowStyle {
  color: string;
  width: number;
  start: ArrowHead;
  end: ArrowHead;
  dash: number[];
}

// How far a head's body reaches back from the tip: the line stops there so that its end
// does not show through a filled head.
function lineInset(head: ArrowHead, length: number): number {
  if (head === 'triangle') return length * 0.8;
  if (head === 'arrow') return length * 0.5;
  return 0;
}

export function drawArrow(ctx: CanvasRenderingContext2D, a: Pt, b: Pt, style: ArrowStyle): void {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len = Math.hypot(dx, dy);
  if (len === 0) return;
  const ux = dx / len;
  const uy = dy / len;
  const head = headLength(style.width);
  const s = Math.min(lineInset(style.start, head), len / 2);
  const e = Math.min(lineInset(style.end, head), len / 2);
  ctx.save();
  ctx.strokeStyle = style.color;
  ctx.fillStyle = style.color;
  ctx.lineWidth = style.width;
  ctx.lineCap = style.dash.length ? 'butt' : 'round';
  ctx.lineJoin = 'round';
  ctx.setLineDash(style.dash);
  ctx.beginPath();
  ctx.moveTo(a.x + ux * s, a.y + uy * s);
  ctx.lineTo(b.x - ux * e, b.y - uy * e);
  ctx.stroke();
  ctx.setLineDash([]);
  drawHead(ctx, b, ux, uy, style.end, head, style.width);
  drawHead(ctx, a, -ux, -uy, style.start, head, style.width);
  ctx.restore();
}

// A head at tip p pointing along (ux, uy).
function drawHead(ctx: CanvasRenderingContext2D, p: Pt, ux: number, uy: number, head: ArrowHead, length: number, width: number): void {
  if (head === 'none') return;
  const nx = -uy;
  const ny = ux;
  const half = length * 0.5;
  const back = { x: p.x - ux * length, y: p.y - uy * length };
  ctx.lineCap = 'round';
  ctx.beginPath();
  switch (head) {
    case 'triangle':
      ctx.moveTo(p.x, p.y);
      ctx.lineTo(back.x + nx * half, back.y + ny * half);
      ctx.lineTo(back.x - nx * half, back.y - ny * half);
      ctx.closePath();
      ctx.fill();
      break;
    case 'arrow': {
      const notch = { x: p.x - ux * length * 0.6, y: p.y - uy * length * 0.6 };
      ctx.moveTo(p.x, p.y);
      ctx.lineTo(back.x + nx * half, back.y + ny * half);
      ctx.lineTo(notch.x, notch.y);
      ctx.lineTo(back.x - nx * half, back.y - ny * half);
      ctx.closePath();
      ctx.fill();
      break;
    }
    case 'angle':
      ctx.lineWidth = width;
      ctx.moveTo(back.x + nx * half, back.y + ny * half);
      ctx.lineTo(p.x, p.y);
      ctx.lineTo(back.x - nx * half, back.y - ny * half);
      ctx.stroke();
      break;
    case 'mark':
      ctx.lineWidth = width;
      ctx.moveTo(p.x + nx * half, p.y + ny * half);
      ctx.lineTo(p.x - nx * half, p.y - ny * half);
      ctx.stroke();
      break;
  }
}

// End handles: each drags one point of the arrow.
function endControl(index: 0 | 1): Control {
  return new Control({
    cursorStyle: 'crosshair',
    actionName: 'modifyArrow',
    positionHandler: (_dim, finalMatrix: TMat2D, object) => {
      const arrow = object as ArrowShape;
      return util.transformPoint(new Point(arrow.local[index * 2], arrow.local[index * 2 + 1]), finalMatrix);
    },
    actionHandler: (_e: TPointerEvent, transform: Transform, x: number, y: number) => {
      const arrow = transform.target as ArrowShape;
      const points = arrow.scenePoints();
      points[index * 2] = x;
      points[index * 2 + 1] = y;
      arrow.setPoints(points);
      return true;
    },
  });
}

export const arrowModule: ShapeModule = {
  kind: ShapeKind.Arrow,
  build({ id, start, end, style }) {
    return {
      ...baseRecord(ShapeKind.Arrow, id),
      points: [start.x, start.y, end.x, end.y],
      stroke: style.color,
      startArrow: style.startArrow,
      endArrow: style.endArrow,
      dashPattern: [...style.arrowDashPattern],
      strokeWidth: strokeWidthOf(style.size),
    };
  },
  create(record: ShapeRecord, env: ShapeEnv) {
    const arrow = new ArrowShape(record.points ?? [0, 0, 0, 0], {
      stroke: record.stroke,
      strokeWidth: record.strokeWidth,
      startArrow: record.startArrow,
      endArrow: record.endArrow,
      dashPattern: record.dashPattern,
      opacity: record.opacity,
    });
    interactive(arrow, env);
    arrow.perPixelTargetFind = true;
    arrow.hasBorders = false;
    const color = env.handleColor();
    const p1 = endControl(0);
    const p2 = endControl(1);
    for (const c of [p1, p2]) {
      c.sizeX = 9;
      c.sizeY = 9;
    }
    arrow.controls = { p1, p2 };
    arrow.set({ cornerStrokeColor: color });
    return [tag(arrow, { id: record.id, kind: record.type })];
  },
  read([object], record) {
    return { ...cloneRecord(record), points: (object as ArrowShape).scenePoints() };
  },
  restyle(record, field, style) {
    const next = cloneRecord(record);
    switch (field) {
      case 'size':
        next.strokeWidth = strokeWidthOf(style.size);
        return next;
      case 'color':
        next.stroke = style.color;
        return next;
      case 'startArrow':
      case 'endArrow':
        next.startArrow = style.startArrow;
        next.endArrow = style.endArrow;
        return next;
      case 'arrowDashPattern':
        next.dashPattern = [...style.arrowDashPattern];
        return next;
      default:
        return null;
    }
  },
};
