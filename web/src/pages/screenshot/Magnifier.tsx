import { useLayoutEffect, useRef, useState } from 'react';

import { colorLabel, drawZoom, ZOOM_SIZE } from './colorPicker';
import { magnifierPosition } from './geometry';
import { useBackgroundState, useColorState, usePointerState, useSelectionState } from './state';

// Size of the box before it has been measured.
const UNMEASURED = { width: 140, height: 120 };

// The zoomed pixels around the pointer with its coordinates and colour, beside the pointer.
export function Magnifier({ width, height }: { width: number; height: number }) {
  const enabled = useSelectionState((s) => s.colorPickerEnabled);
  const loaded = useBackgroundState((s) => s.image !== null);
  const pointer = usePointerState((s) => s.pointer);
  const color = useColorState((s) => s.color);
  const sample = useColorState((s) => s.sample);
  const mode = useColorState((s) => s.mode);
  const boxRef = useRef<HTMLDivElement>(null);
  const zoomRef = useRef<HTMLCanvasElement>(null);
  const [box, setBox] = useState(UNMEASURED);
  const [zoomFailed, setZoomFailed] = useState(false);
  const visible = enabled && loaded && pointer !== null && color !== null && sample !== null;

  useLayoutEffect(() => {
    if (!visible || !sample) return;
    const context = zoomRef.current?.getContext('2d');
    setZoomFailed(!context || !drawZoom(context, sample));
    const el = boxRef.current;
    if (el && (el.offsetWidth !== box.width || el.offsetHeight !== box.height)) {
      setBox({ width: el.offsetWidth, height: el.offsetHeight });
    }
  }, [visible, sample, box.width, box.height]);

  const shown = visible && !zoomFailed && pointer !== null && color !== null;
  // Hidden, the box stays in the page, only unseen: showing and hiding it repaints the box
  // alone, where adding or removing it would repaint the whole page. Unseen, it may follow the
  // pointer at no cost.
  const pos = pointer ? magnifierPosition(pointer, box, { width, height }) : { x: 0, y: 0 };
  return (
    <div
      ref={boxRef}
      className="k-screenshot-magnifier"
      data-testid={shown ? 'magnifier' : undefined}
      style={{ left: pos.x, top: pos.y, visibility: shown ? undefined : 'hidden' }}
    >
      <canvas ref={zoomRef} className="k-screenshot-magnifier-zoom" width={ZOOM_SIZE} height={ZOOM_SIZE} />
      <div className="k-screenshot-magnifier-line">
        坐标:{Math.round(pointer?.x ?? 0)},{Math.round(pointer?.y ?? 0)}
      </div>
      <div className="k-screenshot-magnifier-line k-screenshot-magnifier-color">
        <span
          className="k-screenshot-magnifier-swatch"
          style={{ background: color ? `rgba(${color.r}, ${color.g}, ${color.b}, ${color.a})` : 'transparent' }}
        />
        <b data-testid={shown ? 'magnifier-value' : undefined}>{color ? colorLabel(color, mode) : ''}</b>
      </div>
      <div className="k-screenshot-magnifier-hint">按 Q 复制颜色值</div>
      <div className="k-screenshot-magnifier-hint">按 Shift 切换RGB/HEX</div>
    </div>
  );
}
