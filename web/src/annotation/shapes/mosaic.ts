import { Path, Rect, util, type FabricObject } from 'fabric';

import { bandPolygon, pathPoints } from '../filters';
import { strokeWidthOf } from '../presets';
import { ShapeKind, type FilterSetting, type ShapeRecord } from '../types';
import { clamp, interactive, normalizedBox, tag, type ShapeEnv, type ShapeModule } from './base';
import { baseRecord, cloneRecord } from './record';
import { scenePath } from './pen';

// Translucent white stands in for the processed picture while no source is loaded.
const NO_SOURCE_FILL = 'rgba(255,255,255,0.7)';

export function filterLevel(filter: FilterSetting | undefined): number {
  if (!filter) return 0;
  return filter.type === 'mosaic' ? (filter.blockSize ?? 10) : (filter.blur ?? 10);
}

export function mosaicFilter(mosaicMode: string, mosaicPixel: number): FilterSetting {
  return { type: mosaicMode === 'mosaic' ? 'mosaic' : 'glassmorphism', blockSize: mosaicPixel * 5, blur: mosaicPixel * 10 };
}

// Draws the processed source over the surface inside a clip: `local` traces it in the
// element's own space, `scene` in surface coordinates.
function paintSource(
  ctx: CanvasRenderingContext2D,
  object: FabricObject,
  env: ShapeEnv,
  filter: FilterSetting | undefined,
  clip: { local?: () => void; scene?: () => void },
): void {
  ctx.save();
  if (clip.local) {
    ctx.beginPath();
    clip.local();
    ctx.clip();
  }
  // From the element's own space back to the scene.
  const inverse = util.invertTransform(object.calcTransformMatrix());
  ctx.transform(...inverse);
  if (clip.scene) {
    ctx.beginPath();
    clip.scene();
    ctx.clip();
  }
  const source = env.filters.processed(filter?.type ?? 'mosaic', filterLevel(filter));
  if (source) {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, 0, 0, env.width, env.height);
  } else {
    ctx.fillStyle = NO_SOURCE_FILL;
    ctx.fillRect(0, 0, env.width, env.height);
  }
  ctx.restore();
}

// Rectangle mode: the processed picture inside the rectangle.
export class MosaicRect extends Rect {
  static override type = 'KelvoMosaicRect';
  declare env: ShapeEnv;
  declare filterSetting: FilterSetting | undefined;

  override _render(ctx: CanvasRenderingContext2D): void {
    paintSource(ctx, this, this.env, this.filterSetting, {
      local: () => ctx.rect(-this.width / 2, -this.height / 2, this.width, this.height),
    });
  }
}

// Brush mode: the processed picture inside a band along the brush path.
export class MosaicPath extends Path {
  static override type = 'KelvoMosaicPath';
  declare env: ShapeEnv;
  declare filterSetting: FilterSetting | undefined;
  declare scenePoints: number[];

  override _render(ctx: CanvasRenderingContext2D): void {
    const band = bandPolygon(this.scenePoints, this.filterSetting?.filterStrokeWidth ?? 25);
    if (band.length < 6) return;
    paintSource(ctx, this, this.env, this.filterSetting, {
      scene: () => {
        ctx.moveTo(band[0], band[1]);
        for (let i = 2; i < band.length; i += 2) ctx.lineTo(band[i], band[i + 1]);
        ctx.closePath();
      },
    });
  }
}

// A brush mosaic, drawn along a path; the rectangle one has a size.
const isBrush = (record: ShapeRecord) => record.path !== undefined && record.width === undefined;

export const mosaicModule: ShapeModule = {
  kind: ShapeKind.Mosaic,
  cursor: 'cell',
  freehand: (style) => !style.isMosaicRect,
  debounced: ['mosaicPixel'],
  build({ id, start, end, path, style }) {
    const strokeWidth = strokeWidthOf(style.size);
    const filter = mosaicFilter(style.mosaicMode, style.mosaicPixel);
    if (style.isMosaicRect) {
      return {
        ...baseRecord(ShapeKind.Mosaic, id),
        ...normalizedBox(start, end),
        fill: 'black',
        stroke: style.color,
        strokeWidth,
        editable: true,
        filter,
        editConfig: { stroke: style.color, strokeWidth: 1 },
      };
    }
    return {
      ...baseRecord(ShapeKind.Mosaic, id),
      stroke: 'transparent',
      strokeWidth,
      editable: false,
      path: [...path],
      filter: { ...filter, filterStrokeWidth: strokeWidth * 5 },
    };
  },
  create(record: ShapeRecord, env: ShapeEnv) {
    if (record.width !== undefined && record.height !== undefined) {
      const rect = new MosaicRect({
        left: record.x,
        top: record.y,
        width: Math.max(1, record.width),
        height: Math.max(1, record.height),
        fill: 'black',
        strokeWidth: 0,
        objectCaching: false,
        opacity: record.opacity,
      });
      rect.env = env;
      rect.filterSetting = record.filter;
      interactive(rect, env);
      return [tag(rect, { id: record.id, kind: record.type })];
    }
    const path = Array.isArray(record.path) ? record.path : [];
    const points = pathPoints(path);
    const band = record.filter?.filterStrokeWidth ?? 25;
    const text = points.length >= 2 ? `M ${points[0]} ${points[1]} ` + points.slice(2).reduce((s, v, i) => s + (i % 2 ? ` ${v}` : ` L ${v}`), '') : 'M 0 0';
    // The stroke is invisible and only gives the element the band's extent.
    const element = new MosaicPath(text, { fill: '', stroke: 'transparent', strokeWidth: band, objectCaching: false, opacity: record.opacity });
    element.env = env;
    element.filterSetting = record.filter;
    element.scenePoints = points;
    interactive(element, env);
    return [tag(element, { id: record.id, kind: record.type })];
  },
  read([object], record) {
    if (object instanceof MosaicRect) {
      return {
        ...cloneRecord(record),
        x: object.left,
        y: object.top,
        width: Math.max(1, object.width * object.scaleX),
        height: Math.max(1, object.height * object.scaleY),
      };
    }
    const path = Array.isArray(record.path) ? record.path : [];
    return { ...cloneRecord(record), path: scenePath(object, path) };
  },
  restyle(record, field, style) {
    const filter = { ...(record.filter ?? mosaicFilter(style.mosaicMode, style.mosaicPixel)) };
    if (field === 'mosaicPixel') {
      filter.blockSize = style.mosaicPixel * 5;
      filter.blur = style.mosaicPixel * 10;
    } else if (field === 'mosaicMode') {
      filter.type = style.mosaicMode === 'mosaic' ? 'mosaic' : 'glassmorphism';
    } else {
      return null;
    }
    return { ...cloneRecord(record), filter };
  },
  // A brush mosaic is locked once drawn; a rectangle one stays editable.
  committed({ record, objects }, host) {
    if (isBrush(record)) {
      for (const o of objects) o.set({ evented: false, selectable: false });
    } else {
      host.select(objects[0]);
    }
  },
  remakeOnResize: (record) => record.width !== undefined,
  wheel(step, style) {
    style.setMosaicPixel(clamp(style.mosaicPixel + step, 1, 10));
  },
};
