import { setBackdropHole } from '../../bridge/window';
import type { Rect } from './geometry';
import { hasSelection, useSelectionState, useWindowPickState } from './state';

// The dimming of the frozen desktop is drawn by the window under the page, from the first frame
// after the key on: the page only tells it which rectangle stays undimmed, whenever that changes.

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

let sent: string | null = null;

function sendHole(): void {
  const { bounds } = useSelectionState.getState();
  const { chooseWindow } = useWindowPickState.getState();
  const hole = holeOf(cutOf(bounds, chooseWindow), window.devicePixelRatio || 1);
  const key = JSON.stringify(hole);
  if (key === sent) return;
  sent = key;
  setBackdropHole(hole);
}

let subscribed = false;

// Once per page load: the first hole (none) is sent at once, so the window dims every frozen
// desktop from then on.
export function subscribeBackdropMask(): void {
  if (subscribed) return;
  subscribed = true;
  useSelectionState.subscribe((s, prev) => {
    if (s.bounds !== prev.bounds) sendHole();
  });
  useWindowPickState.subscribe((s, prev) => {
    if (s.chooseWindow !== prev.chooseWindow) sendHole();
  });
  sendHole();
}
