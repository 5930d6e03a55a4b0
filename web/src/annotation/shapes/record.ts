import { nanoid } from 'nanoid';

import type { ShapeKind, ShapeRecord } from '../types';

// Random 21-character id from the URL-safe alphabet.
export function newId(): string {
  return nanoid();
}

// The fields every record starts with.
export function baseRecord(type: ShapeKind, id: string = newId()): ShapeRecord {
  return { type, id, name: '', locked: false, opacity: 1, editable: true };
}

// A deep copy, so that history entries never share arrays with live records.
export function cloneRecord(record: ShapeRecord): ShapeRecord {
  return structuredClone(record);
}
