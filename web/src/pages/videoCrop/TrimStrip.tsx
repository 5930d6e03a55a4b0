import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';

import { formatClock, moveEnd, moveStart, trackPercent } from './model';

// The strip over the cover row: two handles that trim, a play head that seeks. Positions are
// per cent of the length; the parent turns them into seconds.

type Drag = 'start' | 'end' | 'head';

export interface TrimStripProps {
  // Play position, per cent.
  percent: number;
  totalDuration: number;
  // Seeks to p per cent; answers where the player went (within the selection), per cent.
  onSeek(p: number): number;
  // The handles after a release.
  onRange(start: number, end: number): void;
  children?: ReactNode;
}

export function TrimStrip({ percent, totalDuration, onSeek, onRange, children }: TrimStripProps) {
  const [range, setRange] = useState({ start: 0, end: 100 });
  const [drag, setDrag] = useState<{ kind: Drag; at: number } | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  const rangeRef = useRef(range);
  const frame = useRef(0);

  useEffect(() => {
    rangeRef.current = range;
  }, [range]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const percentAt = (clientX: number) => {
    const r = strip.current!.getBoundingClientRect();
    return trackPercent(clientX, { left: r.left, width: r.width });
  };

  const begin = (kind: Drag, e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    let pending = e.clientX;
    const apply = (clientX: number) => {
      const p = percentAt(clientX);
      const cur = rangeRef.current;
      if (kind === 'start') {
        const start = moveStart(p, cur.end);
        rangeRef.current = { ...cur, start };
        setRange(rangeRef.current);
        setDrag({ kind, at: onSeek(start) });
      } else if (kind === 'end') {
        const end = moveEnd(p, cur.start);
        rangeRef.current = { ...cur, end };
        setRange(rangeRef.current);
        setDrag({ kind, at: onSeek(end) });
      } else {
        setDrag({ kind, at: onSeek(p) });
      }
    };
    apply(pending);
    const move = (ev: PointerEvent) => {
      pending = ev.clientX;
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        apply(pending);
      });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      // The handle ends where the button was released, also when the moves since the last
      // frame were not applied yet (a busy page).
      apply(ev.clientX);
      setDrag(null);
      if (kind !== 'head') onRange(rangeRef.current.start, rangeRef.current.end);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const head = drag ? drag.at : percent;
  // Positions inside the track, which starts one handle's width into the strip.
  const inTrack = (p: number) => `calc(12px + (100% - 24px) * ${p / 100})`;
  return (
    <div className="k-screenshot-trim" ref={strip} data-testid="trim-strip" onPointerDown={(e) => begin('head', e)}>
      <div className="k-screenshot-trim-covers">{children}</div>
      <div className="k-screenshot-trim-dim" style={{ left: 0, width: inTrack(range.start) }} />
      <div className="k-screenshot-trim-dim" style={{ left: inTrack(range.end), right: 0 }} />
      <div className="k-screenshot-trim-frame" style={{ left: inTrack(range.start), width: `calc((100% - 24px) * ${(range.end - range.start) / 100})` }} />
      <div
        className="k-screenshot-trim-handle is-start"
        data-testid="trim-start"
        style={{ left: `calc((100% - 24px) * ${range.start / 100})` }}
        onPointerDown={(e) => begin('start', e)}
      />
      <div
        className="k-screenshot-trim-handle is-end"
        data-testid="trim-end"
        style={{ left: `calc(12px + (100% - 24px) * ${range.end / 100})` }}
        onPointerDown={(e) => begin('end', e)}
      />
      <div className="k-screenshot-trim-head" data-testid="play-head" style={{ left: inTrack(head) }} />
      {drag && (
        <div className="k-screenshot-trim-tip" style={{ left: inTrack(drag.at) }} data-testid="trim-tip">
          {formatClock((drag.at / 100) * totalDuration)}
        </div>
      )}
    </div>
  );
}
