// The choice lists of the save settings page and the rules of its single-choice check boxes.

export interface Choice<T extends string> {
  label: string;
  value: T;
}

export type Retention = 'permanent' | '30d' | '7d';
export type ManualSaving = 'auto_save' | 'manual_save';

// Longest first: a later entry is a shorter retention.
export const RETENTION: readonly Choice<Retention>[] = [
  { label: '永久', value: 'permanent' },
  { label: '30天', value: '30d' },
  { label: '7天', value: '7d' },
];

export const MANUAL_SAVING: readonly Choice<ManualSaving>[] = [
  { label: '自动', value: 'auto_save' },
  { label: '手动选择', value: 'manual_save' },
];

// The stored `save_time` as the page shows it: anything else than a known value is "permanent".
export function retentionOf(stored: unknown): Retention {
  return RETENTION.some((c) => c.value === stored) ? (stored as Retention) : 'permanent';
}

// `manual_save` true shows "manual_save"; false, absent or anything else "auto_save".
export function manualSavingOf(stored: unknown): ManualSaving {
  return stored === true ? 'manual_save' : 'auto_save';
}

// The entry the user just ticked in a group that keeps one entry ticked: the checked value that
// was not selected before; none when the user unticked the selected one.
export function newlyTicked<T extends string>(selected: T, checked: readonly T[]): T | undefined {
  return checked.find((v) => v !== selected);
}

// Whether going from one retention to another shortens it (and so deletes captures).
export function shortens(from: Retention, to: Retention): boolean {
  const at = (v: Retention) => RETENTION.findIndex((c) => c.value === v);
  return at(to) > at(from);
}

export function labelOf<T extends string>(list: readonly Choice<T>[], value: T): string {
  return list.find((c) => c.value === value)?.label ?? value;
}
