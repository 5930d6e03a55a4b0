import type { MouseEvent as ReactMouseEvent } from 'react';

interface Corner {
  x: number;
  y: number;
}

// Parts of a floating toolbar that keep their own presses; a press anywhere else drags it.
const OWN_PRESSES = 'button, [role="button"], input, select, .k-screenshot-select';

// Whether a press on a toolbar starts dragging it: the left button, away from its controls
// (`alsoOwn` names more parts that keep their presses).
export function pressDragsToolbar(e: ReactMouseEvent, alsoOwn?: string): boolean {
  const target = e.target as HTMLElement;
  return e.button === 0 && !target.closest(alsoOwn ? `${OWN_PRESSES}, ${alsoOwn}` : OWN_PRESSES);
}

// Follows the pointer from the press until the release: `place` gets the corner the toolbar
// would have with the grab offset kept, and keeps it where it belongs.
export function followToolbarDrag(
  el: HTMLElement,
  press: ReactMouseEvent,
  corner: Corner,
  place: (next: Corner) => void,
): void {
  const grab = { x: press.clientX - corner.x, y: press.clientY - corner.y };
  const move = (m: MouseEvent) => place({ x: m.clientX - grab.x, y: m.clientY - grab.y });
  const up = () => {
    el.style.cursor = '';
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
  };
  el.style.cursor = 'grabbing';
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}
