import dayjs from 'dayjs';

import type { GalleryItem } from './galleryItem';

// Values of the store key `save_time`: "permanent", "30d" or "7d". A value that does not begin
// with a day count keeps everything.
export function retentionDays(value: unknown): number | undefined {
  if (typeof value !== 'string' || value === 'permanent') return undefined;
  const m = /^(\d+)/.exec(value);
  return m ? Number(m[1]) : undefined;
}

// Now minus N calendar days at the same local time of day (epoch milliseconds).
export function retentionCutoff(days: number, now: number = Date.now()): number {
  return dayjs(now).subtract(days, 'day').valueOf();
}

// An item is kept only while it is strictly younger than the cutoff: with "7d" an item one
// millisecond younger than seven days stays, one exactly seven days old goes.
export function expiredItems(items: GalleryItem[], days: number, now: number = Date.now()): GalleryItem[] {
  const cutoff = retentionCutoff(days, now);
  return items.filter((item) => !(item.date > cutoff));
}
