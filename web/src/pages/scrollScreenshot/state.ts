import { create } from 'zustand';

import { command } from '../../bridge/commands';
import type { Rect } from '../../overlay/region';

// The long-capture overlay's one store. Page pixels of the overlay unless a name says device.

export interface ScrollState {
  // From `scroll_screenshot_data`.
  label: string;
  // The drawing area; nothing is drawn while the width is 0.
  width: number;
  height: number;
  bounds: Rect | null;
  // A new selection may be started and a right-click quits.
  canDraw: boolean;
  cursor: string;
  // A drag of the selection is in progress (also before the first selection exists).
  isMove: boolean;
  // The long capture runs.
  isRecording: boolean;
  // The start tip shows.
  isStart: boolean;
  imagePos: Rect;
}

export const INITIAL: ScrollState = {
  label: '',
  width: 0,
  height: 0,
  bounds: null,
  canDraw: true,
  cursor: 'crosshair',
  isMove: true,
  isRecording: false,
  isStart: false,
  imagePos: { x: 0, y: 0, width: 0, height: 0 },
};

export const useScroll = create<ScrollState>(() => ({ ...INITIAL }));

export function setField<K extends keyof ScrollState>(key: K, value: ScrollState[K]): void {
  useScroll.setState({ [key]: value } as Pick<ScrollState, K>);
}

// Everything that belongs to one opening; listeners of a reset (the pending start, the preview,
// the toolbar's own state) hear of it through `openings`.
let openings = 0;
const resetListeners = new Set<() => void>();

export function opening(): number {
  return openings;
}

export function onReset(fn: () => void): () => void {
  resetListeners.add(fn);
  return () => resetListeners.delete(fn);
}

export function reset(): void {
  openings += 1;
  useScroll.setState({ ...INITIAL, imagePos: { ...INITIAL.imagePos } });
  for (const fn of resetListeners) fn();
}

// Back to empty, then the window hides (and the main window comes back if the home page hid
// it for the long capture).
export async function resetAndQuit(): Promise<void> {
  reset();
  try {
    await command('hide_fullscreen_panel', { panelType: 'scroll_screenshot', flag: '' });
  } catch (err) {
    console.error('关闭长截图窗口失败:', err);
  }
}

export function hasSelection(bounds: Rect | null): bounds is Rect {
  return !!bounds && bounds.width > 0;
}

export function screenIdOf(label: string): string {
  return label.replace('scroll_screenshot_panel_', '');
}
