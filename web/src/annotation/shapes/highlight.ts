import { FabricObject, Rect, type TMat2D } from 'fabric';

import { strokeWidthOf } from '../presets';
import { ShapeKind, type HighLightStroke, type ShapeRecord, type StyleSettings } from '../types';
import { clamp, interactive, normalizedBox, tag, type SharedLayer, type ShapeEnv, type ShapeModule } from './base';
import { baseRecord, cloneRecord } from './record';

// Width of the outline that every highlight cuts out besides its area.
export const HOLE_STROKE_WIDTH = 15;
export const HIGHLIGHT_GROUP_ID = 'hight';
export const HIGHLIGHT_BG_ID = 'hightlightBgRect';

// A highlight shape: paints nothing itself; the dimming layer cuts its area out. It is still
// hit and transformed like a rectangle.
export class HighlightHole extends Rect {
  static override type = 'KelvoHighlightHole';
  declare shape: HighLightStroke;

  override _render(): void {}

  // Traces the hole in the element's own space (centred).
  traceHole(ctx: CanvasRenderingContext2D): void {
    const w = this.width;
    const h = this.height;
    if (this.shape === 'ellipse') {
      ctx.ellipse(0, 0, w / 2, h / 2, 0, 0, Math.PI * 2);
    } else if (this.shape === 'roundRect') {
      ctx.roundRect(-w / 2, -h / 2, w, h, Math.min(10, w / 2, h / 2));
    } else {
      ctx.rect(-w / 2, -h / 2, w, h);
    }
  }
}

// The dimming of the highlight group: the blurred source darkened with black at `opacity`
// (or plain black at that opacity when recreated without its filter), with every hole cut
// out. Drawn on a scratch canvas so that the cut-outs do not erase what lies below.
export class HighlightLayer extends FabricObject {
  static override type = 'KelvoHighlightLayer';
  declare env: ShapeEnv;
  declare holes: HighlightHole[];
  declare dimOpacity: number;
  // Blur radius of the source, device pixels; null: plain dimming without a filter.
  declare blur: number | null;
  declare ratio: number;
  private scratch?: HTMLCanvasElement;

  constructor(env: ShapeEnv, ratio: number, dimOpacity: number, blur: number | null) {
    super({
      left: 0,
      top: 0,
      width: env.width,
      height: env.height,
      strokeWidth: 0,
      selectable: false,
      evented: false,
      objectCaching: false,
    });
    this.env = env;
    this.ratio = ratio;
    this.holes = [];
    this.dimOpacity = dimOpacity;
    this.blur = blur;
  }

  override _render(ctx: CanvasRenderingContext2D): void {
    const w = this.env.width;
    const h = this.env.height;
    // Device-pixel scratch at the scale the target context draws with.
    const t = ctx.getTransform();
    const scale = Math.max(Math.hypot(t.a, t.b), 1e-6);
    const pw = Math.max(1, Math.round(w * scale));
    const ph = Math.max(1, Math.round(h * scale));
    if (!this.scratch) this.scratch = document.createElement('canvas');
    const scratch = this.scratch;
    if (scratch.width !== pw || scratch.height !== ph) {
      scratch.width = pw;
      scratch.height = ph;
    }
    const s = scratch.getContext('2d')!;
    s.setTransform(1, 0, 0, 1, 0, 0);
    s.globalCompositeOperation = 'source-over';
    s.clearRect(0, 0, pw, ph);
    s.scale(pw / w, ph / h);
    const source = this.blur === null ? null : this.env.filters.processed('glassmorphism', this.blur);
    if (source) {
      s.imageSmoothingEnabled = true;
      s.imageSmoothingQuality = 'high';
      s.drawImage(source, 0, 0, w, h);
      s.fillStyle = `rgba(0,0,0,${this.dimOpacity})`;
      s.fillRect(0, 0, w, h);
    } else if (this.blur === null) {
      s.fillStyle = `rgba(0,0,0,${this.dimOpacity})`;
      s.fillRect(0, 0, w, h);
    } else {
      // No source picture: the translucent stand-in, darkened like the picture would be.
      s.fillStyle = 'rgba(255,255,255,0.7)';
      s.fillRect(0, 0, w, h);
      s.fillStyle = `rgba(0,0,0,${this.dimOpacity})`;
      s.fillRect(0, 0, w, h);
    }
    s.globalCompositeOperation = 'destination-out';
    s.fillStyle = '#000';
    s.strokeStyle = '#000';
    s.lineWidth = HOLE_STROKE_WIDTH;
    for (const hole of this.holes) {
      s.save();
      const m: TMat2D = hole.calcTransformMatrix();
      s.transform(...m);
      s.beginPath();
      hole.traceHole(s);
      s.fill();
      s.stroke();
      s.restore();
    }
    // The layer's own space is centred on the surface.
    ctx.drawImage(scratch, -w / 2, -h / 2, w, h);
  }
}

// The highlight group: the dimming layer and the holes of every highlight, which stack right
// above it.
class HighlightGroup implements SharedLayer {
  readonly element: HighlightLayer;

  constructor(env: ShapeEnv, style: StyleSettings, plain: boolean) {
    this.element = new HighlightLayer(env, env.ratio, style.highLightOpacity, plain ? null : style.highLightBlur * 10);
    tag(this.element, { id: HIGHLIGHT_GROUP_ID, kind: ShapeKind.HighLight });
  }

  get size(): number {
    return this.element.holes.length;
  }

  add(objects: FabricObject[], grab: boolean): void {
    for (const o of objects) {
      if (o instanceof HighlightHole) {
        this.element.holes.push(o);
        o.set({ evented: grab, selectable: grab });
      }
    }
  }

  remove(objects: FabricObject[]): void {
    this.element.holes = this.element.holes.filter((h) => !objects.includes(h));
  }

  setGrab(grab: boolean): void {
    for (const hole of this.element.holes) hole.set({ evented: grab, selectable: grab });
  }

  restyle(field: keyof StyleSettings, style: StyleSettings): boolean {
    if (field === 'highLightOpacity') {
      this.element.dimOpacity = style.highLightOpacity;
      this.element.blur = style.highLightBlur * 10;
      return true;
    }
    if (field === 'highLightBlur') {
      // A plain dimming stays without a filter.
      if (this.element.blur !== null) this.element.blur = style.highLightBlur * 10;
      return true;
    }
    return false;
  }
}

export const highlightModule: ShapeModule = {
  kind: ShapeKind.HighLight,
  layer: (env, style, plain) => new HighlightGroup(env, style, plain),
  debounced: ['highLightBlur'],
  build({ id, start, end, style }) {
    return {
      ...baseRecord(ShapeKind.HighLight, id),
      ...normalizedBox(start, end),
      fill: 'transparent',
      stroke: style.color,
      strokeWidth: strokeWidthOf(style.size),
      eraser: 'path',
      highLightStroke: style.highLightStroke,
    };
  },
  create(record: ShapeRecord, env: ShapeEnv) {
    const hole = new HighlightHole({
      left: record.x,
      top: record.y,
      width: Math.max(1, record.width ?? 1),
      height: Math.max(1, record.height ?? 1),
      fill: 'transparent',
      strokeWidth: 0,
      objectCaching: false,
    });
    hole.shape = record.highLightStroke ?? 'roundRect';
    interactive(hole, env);
    return [tag(hole, { id: record.id, kind: record.type })];
  },
  read([object], record) {
    return {
      ...cloneRecord(record),
      x: object.left,
      y: object.top,
      width: Math.max(1, object.width * object.scaleX),
      height: Math.max(1, object.height * object.scaleY),
    };
  },
  remakeOnResize: () => true,
  wheel(step, style) {
    style.setHighLightOpacity(Math.round(clamp(style.highLightOpacity + step * 0.1, 0, 1) * 10) / 10);
  },
};
