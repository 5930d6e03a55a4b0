import { setBackdropHole, type BackdropMarks } from '../../bridge/window';
import { sizeLabelText, type Rect } from '../../overlay/region';
import { hasSelection, useSelectionState, useWindowPickState } from './state';

// The dimming of the frozen desktop is drawn by the window under the page, from the first frame
// after the key on, and with it the cut's frame, the selection's handles and its size label:
// the page tells it which rectangle stays undimmed and what is drawn around it, whenever that
// changes, and draws none of it itself. So a drag costs the page no frame of its own.

// The rectangle cut out of the dimming: the selection, or the highlighted window without one.
export function cutOf(bounds: Rect, chooseWindow: Rect | null): Rect | null {
  return hasSelection(bounds) ? bounds : chooseWindow;
}

// The cut in device pixels, its edges rounded (null for none).
export function holeOf(cut: Rect | null, ratio: number): Rect | null {
  if (!cut) return null;
  const x = Math.round(cut.x * ratio);
  const y = Math.round(cut.y * ratio);
  const right = Math.round((cut.x + cut.width) * ratio);
  const bottom = Math.round((cut.y + cut.height) * ratio);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}

// What is drawn around the cut: always its frame; with a selection outside editing mode also
// the eight handles and the size label.
export function marksOf(bounds: Rect, chooseWindow: Rect | null, operation: boolean): BackdropMarks | undefined {
  if (!cutOf(bounds, chooseWindow)) return undefined;
  const adjustable = hasSelection(bounds) && !operation;
  return { frame: true, handles: adjustable, label: adjustable ? sizeLabelText(bounds) : '' };
}

let sent: string | null = null;
let held = false;

// A new capture: the window cut the window under the pointer out of its first frame itself,
// so the page's cut (none, the pointer not seen here yet) is not sent until the page knows
// better: the pointer moved or left, or a selection was made.
export function holdBackdropMask(): void {
  held = true;
  sent = null;
}

export function releaseBackdropMask(): void {
  if (!held) return;
  held = false;
  sendHole();
}

function sendHole(): void {
  if (held) return;
  const { bounds, operation } = useSelectionState.getState();
  const { chooseWindow } = useWindowPickState.getState();
  const hole = holeOf(cutOf(bounds, chooseWindow), window.devicePixelRatio || 1);
  const marks = marksOf(bounds, chooseWindow, operation);
  const key = JSON.stringify([hole, marks]);
  if (key === sent) return;
  sent = key;
  setBackdropHole(hole, marks);
}

let subscribed = false;

// Once per page load: the first hole (none) is sent at once, so the window dims every frozen
// desktop from then on.
export function subscribeBackdropMask(): void {
  if (subscribed) return;
  subscribed = true;
  useSelectionState.subscribe((s, prev) => {
    if (hasSelection(s.bounds)) releaseBackdropMask();
    if (s.bounds !== prev.bounds || s.operation !== prev.operation) sendHole();
  });
  useWindowPickState.subscribe((s, prev) => {
    if (s.chooseWindow !== prev.chooseWindow) sendHole();
  });
  sendHole();
}
