import { ShapeKind, Tool, type StyleSettings } from '../types';
import type { ShapeModule } from './base';
import { arrowModule } from './arrow';
import { ellipseModule } from './ellipse';
import { highlightModule } from './highlight';
import { lineModule } from './line';
import { mosaicModule } from './mosaic';
import { penModule } from './pen';
import { rectModule } from './rect';
import { serialNumberModule } from './serialNumber';
import { textModule } from './text';

// The one registry of shape modules: by record kind, and by the tool that draws them.
const BY_KIND = new Map<ShapeKind, ShapeModule>(
  [rectModule, ellipseModule, lineModule, arrowModule, penModule, textModule, mosaicModule, highlightModule, serialNumberModule].map(
    (m) => [m.kind, m],
  ),
);

const KIND_OF_TOOL: Partial<Record<Tool, ShapeKind>> = {
  [Tool.Text]: ShapeKind.Text,
  [Tool.Rect]: ShapeKind.Rect,
  [Tool.Ellipse]: ShapeKind.Ellipse,
  [Tool.Arrow]: ShapeKind.Arrow,
  [Tool.Line]: ShapeKind.Line,
  [Tool.Pen]: ShapeKind.Pen,
  [Tool.Mosaic]: ShapeKind.Mosaic,
  [Tool.HighLight]: ShapeKind.HighLight,
  [Tool.SerialNumber]: ShapeKind.SerialNumber,
};

export function moduleOf(kind: ShapeKind): ShapeModule | undefined {
  return BY_KIND.get(kind);
}

export function moduleOfTool(tool: Tool): ShapeModule | undefined {
  const kind = KIND_OF_TOOL[tool];
  return kind === undefined ? undefined : BY_KIND.get(kind);
}

// The option-bar fields that some module applies only once the user stops changing them.
const DEBOUNCED = new Set<keyof StyleSettings>([...BY_KIND.values()].flatMap((m) => m.debounced ?? []));

export function debouncedFields(): ReadonlySet<keyof StyleSettings> {
  return DEBOUNCED;
}

export { USAGE_ORDER, usedKinds } from './usage';
