import { useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';

import { HANDLE_CURSORS, HANDLE_DIRECTIONS, handleBox, SIZE_LABEL_HEIGHT, sizeLabelPosition, sizeLabelText, type Direction, type Rect, type Size } from './region';
import './overlay.css';

// The selected region as the overlay pages draw it: an outline over its first and last pixels,
// a move area over it with eight handles round it, and its size above it. The capture overlay's
// window draws the same outline, handles and label itself (in device pixels, under the page),
// so that page keeps only the label's text.

// A white line with black dashes over it, on the region's first and last pixels; a region
// narrower or lower than a pixel gets a pixel.
export function SelectionOutline({ rect }: { rect: Rect }) {
  const w = Math.max(1, rect.width);
  const h = Math.max(1, rect.height);
  return (
    <svg className="k-screenshot-frame" style={{ left: rect.x, top: rect.y }} width={w} height={h}>
      <rect x={0.5} y={0.5} width={w - 1} height={h - 1} fill="none" stroke="#fff" />
      <rect x={0.5} y={0.5} width={w - 1} height={h - 1} fill="none" stroke="#000" strokeDasharray="2 3" />
    </svg>
  );
}

// The move area (`data-handle="move"`) and the handles (`data-handle` their direction) at the
// places hitSelection finds them; a press on one of them calls onPress with its direction.
export function SelectionHandles({
  rect,
  moveTestId,
  onPress,
}: {
  rect: Rect;
  moveTestId: string;
  onPress: (direction: Direction, e: ReactMouseEvent<HTMLDivElement>) => void;
}) {
  return (
    <>
      <div
        className="k-screenshot-move"
        data-testid={moveTestId}
        data-handle="move"
        style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
        onMouseDown={(e) => onPress('move', e)}
      />
      {HANDLE_DIRECTIONS.map((h) => {
        const at = handleBox(h, rect);
        return (
          <div
            key={h}
            className="k-screenshot-handle"
            data-handle={h}
            style={{ left: at.x, top: at.y, cursor: HANDLE_CURSORS[h] }}
            onMouseDown={(e) => onPress(h, e)}
          />
        );
      })}
    </>
  );
}

// The region's size above its top-left corner, inside the area. Kept from the area's right
// border by its measured width, or by `reserve` pixels where a page keeps a fixed room for it.
export function SizeLabel({ rect, area, testId, reserve }: { rect: Rect; area: Size; testId: string; reserve?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const text = sizeLabelText(rect);
  const [measured, setMeasured] = useState(0);
  useLayoutEffect(() => {
    if (reserve === undefined && ref.current) setMeasured(ref.current.offsetWidth);
  }, [text, reserve]);
  const pos = sizeLabelPosition(rect, { width: reserve ?? measured, height: SIZE_LABEL_HEIGHT }, area);
  return (
    <div ref={ref} className="k-screenshot-size-label" data-testid={testId} style={{ left: pos.x, top: pos.y }}>
      {text}
    </div>
  );
}

// The label's text only, for a page whose window draws the label: the element stays hidden.
export function SizeLabelText({ rect, testId }: { rect: Rect; testId: string }) {
  return (
    <div className="k-screenshot-size-label" data-testid={testId} hidden>
      {sizeLabelText(rect)}
    </div>
  );
}
