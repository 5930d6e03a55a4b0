import { ShapeKind } from '../types';

// The kinds the layer export reports, in the order it lists them.
export const USAGE_ORDER = ['mosaic', 'rect', 'ellipse', 'arrow', 'serialnumber', 'pen', 'text', 'highlight'] as const;

const USAGE_OF_KIND: Partial<Record<ShapeKind, (typeof USAGE_ORDER)[number]>> = {
  [ShapeKind.Mosaic]: 'mosaic',
  [ShapeKind.Rect]: 'rect',
  [ShapeKind.Ellipse]: 'ellipse',
  [ShapeKind.Arrow]: 'arrow',
  [ShapeKind.SerialNumber]: 'serialnumber',
  [ShapeKind.Pen]: 'pen',
  [ShapeKind.Line]: 'pen',
  [ShapeKind.Text]: 'text',
  [ShapeKind.HighLight]: 'highlight',
};

// The kinds found among the drawn shapes, in the export's order.
export function usedKinds(kinds: Iterable<ShapeKind>): string[] {
  const found = new Set<string>();
  for (const k of kinds) {
    const u = USAGE_OF_KIND[k];
    if (u) found.add(u);
  }
  return USAGE_ORDER.filter((u) => found.has(u));
}
