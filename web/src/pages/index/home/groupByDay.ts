import dayjs from 'dayjs';

import type { GalleryItem } from './galleryItem';

export const TODAY_LABEL = '最近';
export const YESTERDAY_LABEL = '昨天';

// The items of one day label. `day` is only stored: the first item's date, or the ISO time of
// the moment a new capture created the group.
export interface DayGroup {
  label: string;
  day: number | string;
  data: GalleryItem[];
}

const localDate = (ms: number) => dayjs(ms).format('YYYY-MM-DD');

// Label of an item's local date: "最近" for today, "昨天" for yesterday, else "YYYY-MM-DD".
export function dayLabel(date: number, now: number = Date.now()): string {
  const day = localDate(date);
  if (day === localDate(now)) return TODAY_LABEL;
  if (day === dayjs(now).subtract(1, 'day').format('YYYY-MM-DD')) return YESTERDAY_LABEL;
  return day;
}

// Groups newest first, items newest first within each; the array order is the drawing order.
export function groupByDay(items: GalleryItem[], now: number = Date.now()): DayGroup[] {
  const sorted = [...items].sort((a, b) => b.date - a.date);
  const groups = new Map<string, DayGroup>();
  for (const item of sorted) {
    const label = dayLabel(item.date, now);
    let group = groups.get(label);
    if (!group) {
      group = { label, day: item.date, data: [] };
      groups.set(label, group);
    }
    group.data.push(item);
  }
  return [...groups.values()];
}

// The groups after a capture was saved: the item heads "最近" whatever its timestamp says, and
// every other group keeps its place after it.
export function withSavedItem(groups: DayGroup[], item: GalleryItem, now: number = Date.now()): DayGroup[] {
  const today = groups.find((g) => g.label === TODAY_LABEL);
  const head: DayGroup = {
    label: TODAY_LABEL,
    day: new Date(now).toISOString(),
    data: [item, ...(today?.data ?? [])],
  };
  return [head, ...groups.filter((g) => g.label !== TODAY_LABEL)];
}
