// Pure rules of the video editor: the video area, the speed marks, the trim strip's times and
// the conversion of board images into overlays of the output video.

export type PlayOrder = 'normal' | 'reverse' | 'boomerang';
export type RecordingFormat = 'mp4' | 'gif';

// The player's column, 926 x 672 CSS pixels; the side panel sits right of it. Its play controls
// (button, time and trim strip) take the bottom PLAYER_CONTROLS_HEIGHT pixels, so the video is
// fitted into the box above them and never lies under them.
export const PLAYER_COLUMN = { width: 926, height: 672 } as const;
export const PLAYER_CONTROLS_HEIGHT = 64;
export const VIDEO_BOX = { width: PLAYER_COLUMN.width, height: PLAYER_COLUMN.height - PLAYER_CONTROLS_HEIGHT } as const;
export const SIDE_PANEL_WIDTH = 354;

export function round2(value: number): number {
  return Math.round(value * 100) / 100;
}

export interface Size {
  width: number;
  height: number;
}

// The video area for a recording of `width` x `height` CSS pixels: scaled down to fit the box,
// or up until it touches the box when it is smaller both ways. Whole pixels, rounded down.
export function fitVideoArea(width: number, height: number): Size {
  if (!(width > 0) || !(height > 0)) return { width: 0, height: 0 };
  const a = width / height;
  let w = width;
  let h = height;
  if (w > VIDEO_BOX.width) {
    w = VIDEO_BOX.width;
    h = VIDEO_BOX.width / a;
    if (h > VIDEO_BOX.height) {
      h = VIDEO_BOX.height;
      w = VIDEO_BOX.height * a;
    }
  } else if (w < VIDEO_BOX.width && h < VIDEO_BOX.height) {
    const k = Math.min(VIDEO_BOX.width / w, VIDEO_BOX.height / h);
    w *= k;
    h *= k;
  } else if (h > VIDEO_BOX.height) {
    h = VIDEO_BOX.height;
    w = VIDEO_BOX.height * a;
  }
  return { width: Math.floor(w), height: Math.floor(h) };
}

// The source file of a play order in the work folder (paths joined with "/").
export const PLAY_ORDER_FILES: Record<PlayOrder, string> = {
  normal: 'record.mp4',
  reverse: 'record-reverse.mp4',
  boomerang: 'record-boomerang.mp4',
};

export function coverFolderOf(order: PlayOrder): string {
  return order === 'boomerang' ? 'boomerang-covers' : 'covers';
}

// Cover names in showing order: by name, reversed for the two backward orders.
export function orderCovers(names: string[], order: PlayOrder): string[] {
  const sorted = [...names].sort((a, b) => a.localeCompare(b));
  return order === 'normal' ? sorted : sorted.reverse();
}

// "mm:ss:hh" (minutes, seconds, hundredths), each two digits.
export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.round(seconds * 100));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 6000))}:${two(Math.floor(total / 100) % 60)}:${two(total % 100)}`;
}

// ---- trim strip -------------------------------------------------------------------------

export const TRIM_HANDLE_WIDTH = 12;
// The selection never gets narrower than this share of the length, in per cent.
export const MIN_SELECTION = 1;

export function clampPercent(p: number): number {
  return Math.min(100, Math.max(0, p));
}

// Percentage of the track (the strip without a handle's width on each side) under clientX.
export function trackPercent(clientX: number, strip: { left: number; width: number }): number {
  const width = strip.width - 2 * TRIM_HANDLE_WIDTH;
  if (width <= 0) return 0;
  return clampPercent(((clientX - strip.left - TRIM_HANDLE_WIDTH) / width) * 100);
}

export function moveStart(p: number, end: number): number {
  return Math.min(clampPercent(p), end - MIN_SELECTION);
}

export function moveEnd(p: number, start: number): number {
  return Math.max(clampPercent(p), start + MIN_SELECTION);
}

// ---- speed slider -----------------------------------------------------------------------

export const MAIN_SPEEDS = [0.1, 1, 2, 3, 4, 5] as const;

// The main speeds and nine marks at tenths of each gap, each rounded to one decimal: 51 marks,
// evenly spaced by index. A tenth of the first gap is 0.09, and 0.1 + 5 x 0.09 lands just below
// 0.55 in binary floating point, so 0.5 appears twice and 0.55 never: the marks are positions,
// not distinct values.
export const SPEED_MARKS: number[] = (() => {
  const marks: number[] = [];
  for (let i = 0; i < MAIN_SPEEDS.length - 1; i++) {
    const a = MAIN_SPEEDS[i];
    const b = MAIN_SPEEDS[i + 1];
    const step = (b - a) / 10;
    marks.push(a);
    for (let k = 1; k < 10; k++) marks.push(Math.round((a + step * k) * 10) / 10);
  }
  marks.push(MAIN_SPEEDS[MAIN_SPEEDS.length - 1]);
  return marks;
})();

// The mark a value sits at: the first within 0.01, else the nearest.
export function markIndexOf(speed: number): number {
  const exact = SPEED_MARKS.findIndex((m) => Math.abs(m - speed) <= 0.01);
  if (exact >= 0) return exact;
  let best = 0;
  for (let i = 1; i < SPEED_MARKS.length; i++) {
    if (Math.abs(SPEED_MARKS[i] - speed) < Math.abs(SPEED_MARKS[best] - speed)) best = i;
  }
  return best;
}

export function markIndexAt(share: number): number {
  const last = SPEED_MARKS.length - 1;
  return Math.min(last, Math.max(0, Math.round(share * last)));
}

export function speedDurationOf(totalDuration: number, speed: number): number {
  return speed === 0 ? totalDuration : round2(totalDuration / speed);
}

// ---- export -----------------------------------------------------------------------------

// A board image in board (CSS) pixels, or, after the export preparation, in output pixels.
export interface OverlayRecord {
  path: string;
  x: number;
  y: number;
  width: number;
  height: number;
  rotate: number;
}

export const SIZE_PRESETS = ['320', '960'] as const;

// Output size factor: 1 for the recording's own size, preset / longer side for a preset.
export function sizeFactor(resolution: string, width: number, height: number): number {
  if (!(SIZE_PRESETS as readonly string[]).includes(resolution)) return 1;
  const longer = Math.max(width, height);
  return longer > 0 ? round2(Number(resolution) / longer) : 1;
}

// A board overlay in pixels of the output video: recording pixels per board pixel times the
// size factor, each value rounded to the nearest integer.
export function toOutputOverlay(o: OverlayRecord, recordingWidth: number, renderWidth: number, factor: number): OverlayRecord {
  const r = renderWidth > 0 ? recordingWidth / renderWidth : 1;
  const at = (v: number) => Math.round(v * r * factor);
  return { path: o.path, x: at(o.x), y: at(o.y), width: at(o.width), height: at(o.height), rotate: o.rotate };
}

const EXTENSIONS: Record<string, string> = {
  'image/png': '.png',
  'image/jpeg': '.jpg',
  'image/jpg': '.jpg',
  'image/gif': '.gif',
  'image/webp': '.webp',
  'image/bmp': '.bmp',
  'image/svg+xml': '.svg',
};

export function extensionOfType(type: string | undefined): string {
  return (type && EXTENSIONS[type]) || '.png';
}

// The board's records for the export: in board order, whole pixels and whole degrees.
export function overlayFromElements(
  elements: ReadonlyArray<{ imageUrl: string; x: number; y: number; width: number; height: number; rotation: number }>,
): OverlayRecord[] {
  return elements.map((e) => ({
    path: e.imageUrl,
    x: Math.round(e.x),
    y: Math.round(e.y),
    width: Math.round(e.width),
    height: Math.round(e.height),
    rotate: Math.round(e.rotation),
  }));
}
