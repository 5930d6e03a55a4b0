import type { MouseEvent as ReactMouseEvent } from 'react';

import { pressAdjust } from './controller';
import { handleBox, HANDLE_CURSORS, HANDLE_DIRECTIONS, type Rect } from './geometry';
import { cutOf } from './backdropMask';
import { raise } from './requests';
import { hasSelection, useSelectionState, useWindowPickState } from './state';

// The frame of the rectangle cut out of the dimming; the window dims the frozen desktop around
// it (see backdropMask).
export function CutFrame() {
  const bounds = useSelectionState((s) => s.bounds);
  const chooseWindow = useWindowPickState((s) => s.chooseWindow);
  const cut = cutOf(bounds, chooseWindow);
  return cut ? <FrameBorder rect={cut} /> : null;
}

// A white 1-pixel border with a black dashed one (dash 2, gap 3) on top.
function FrameBorder({ rect }: { rect: Rect }) {
  const w = Math.max(1, rect.width);
  const h = Math.max(1, rect.height);
  return (
    <svg className="k-screenshot-frame" style={{ left: rect.x, top: rect.y }} width={w} height={h} viewBox={`0 0 ${w} ${h}`}>
      <rect x={0.5} y={0.5} width={Math.max(0, w - 1)} height={Math.max(0, h - 1)} fill="none" stroke="#FFFFFF" strokeWidth={1} />
      <rect
        x={0.5}
        y={0.5}
        width={Math.max(0, w - 1)}
        height={Math.max(0, h - 1)}
        fill="none"
        stroke="#000000"
        strokeWidth={1}
        strokeDasharray="2 3"
      />
    </svg>
  );
}

function pointOf(e: ReactMouseEvent) {
  return { x: e.clientX, y: e.clientY };
}

// The move area over the selection and its eight handles; gone in editing mode.
export function SelectionControls() {
  const bounds = useSelectionState((s) => s.bounds);
  const operation = useSelectionState((s) => s.operation);
  if (!hasSelection(bounds)) return null;
  const { x, y, width, height } = bounds;
  return (
    <>
      <div
        className="k-screenshot-move"
        data-testid="selection-move"
        style={{ left: x, top: y, width, height, pointerEvents: operation ? 'none' : 'auto' }}
        onMouseDown={(e) => {
          if (e.button !== 0 || operation) return;
          e.stopPropagation();
          pressAdjust('move', pointOf(e));
        }}
        onDoubleClick={(e) => {
          e.stopPropagation();
          if (!operation) raise('copy');
        }}
      />
      {!operation &&
        HANDLE_DIRECTIONS.map((direction) => {
          const at = handleBox(direction, bounds);
          return (
            <div
              key={direction}
              className="k-screenshot-handle"
              data-handle={direction}
              style={{ left: at.x, top: at.y, cursor: HANDLE_CURSORS[direction] }}
              onMouseDown={(e) => {
                if (e.button !== 0) return;
                e.stopPropagation();
                pressAdjust(direction, pointOf(e));
              }}
              onDoubleClick={(e) => e.stopPropagation()}
            />
          );
        })}
    </>
  );
}
