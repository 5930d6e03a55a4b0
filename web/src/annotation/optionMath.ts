import { MAX_SERIAL_NUMBER } from './presets';

// The arithmetic of the option bar's controls, in CSS pixels.

const BAR_HEIGHT = 44;
const BELOW_OFFSET = 47;
const ABOVE_OFFSET = 48;
// Room the bar needs below the toolbar; less than this and it goes above.
const ROOM_BELOW = 82;
// Room a select's list needs below the bar.
const ROOM_FOR_LIST = 200;

// Where the bar goes relative to its toolbar: below unless the toolbar's bottom plus the room
// the bar needs passes the available height, then above. Offsets are from the toolbar's top
// edge; `upward` says whether the bar's lists open upwards.
export function optionBarPlacement(toolbarTop: number, toolbarBottom: number, available: number): { offset: number; upward: boolean } {
  const above = toolbarBottom + ROOM_BELOW > available;
  const offset = above ? -ABOVE_OFFSET : BELOW_OFFSET;
  return { offset, upward: toolbarTop + offset + BAR_HEIGHT + ROOM_FOR_LIST > available };
}

// Level 1 … 10 from a fraction of the track.
export function levelOf(fraction: number): number {
  return Math.round(Math.min(1, Math.max(0, fraction)) * 9) + 1;
}

// Clamped into 1 … 99; an emptied input counts as 1.
export function clampSerial(value: number | null | undefined): number {
  if (value === null || value === undefined || Number.isNaN(value)) return 1;
  return Math.min(MAX_SERIAL_NUMBER, Math.max(1, Math.round(value)));
}

// Parses a dash choice; text that is not a JSON list of numbers gives no dashes.
export function parseDashPattern(text: string): number[] {
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.every((n) => typeof n === 'number' && Number.isFinite(n) && n >= 0)) return value;
    throw new Error(`not a list of lengths: ${text}`);
  } catch (err) {
    console.error(`Failed to parse dash pattern: ${String(err)}`);
    return [];
  }
}

