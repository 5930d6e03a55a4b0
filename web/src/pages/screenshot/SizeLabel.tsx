import { useLayoutEffect, useRef, useState } from 'react';

import { sizeLabelPosition, sizeLabelText } from './geometry';
import { hasSelection, useSelectionState } from './state';

const LABEL_HEIGHT = 28;

// The selection's size in CSS pixels above its top-left corner, while editing mode is off.
export function SizeLabel({ width, height }: { width: number; height: number }) {
  const bounds = useSelectionState((s) => s.bounds);
  const operation = useSelectionState((s) => s.operation);
  const ref = useRef<HTMLDivElement>(null);
  const text = sizeLabelText(bounds);
  const [labelWidth, setLabelWidth] = useState(0);
  useLayoutEffect(() => {
    if (ref.current) setLabelWidth(ref.current.offsetWidth);
  }, [text, operation]);
  if (!hasSelection(bounds) || operation) return null;
  const pos = sizeLabelPosition(bounds, { width: labelWidth, height: LABEL_HEIGHT }, { width, height });
  return (
    <div ref={ref} className="k-screenshot-size-label" data-testid="size-label" style={{ left: pos.x, top: pos.y }}>
      {text}
    </div>
  );
}
