import { describe, expect, it } from 'vitest';

import { migrationPercent } from '../../src/pages/index/home/gallery';
import {
  manualSavingOf,
  newlyTicked,
  retentionOf,
  shortens,
  type Retention,
} from '../../src/pages/index/save/choices';

describe('the save page choices', () => {
  it.each([
    ['30d', '30d'],
    ['7d', '7d'],
    ['permanent', 'permanent'],
    ['', 'permanent'],
    [undefined, 'permanent'],
    [30, 'permanent'],
    ['90d', 'permanent'],
  ])('a stored retention %j shows %s', (stored, shown) => {
    expect(retentionOf(stored)).toBe(shown);
  });

  it.each([
    [true, 'manual_save'],
    [false, 'auto_save'],
    [undefined, 'auto_save'],
    ['true', 'auto_save'],
  ])('a stored manual_save %j shows %s', (stored, shown) => {
    expect(manualSavingOf(stored)).toBe(shown);
  });

  it.each<[Retention, Retention[], Retention | undefined]>([
    ['permanent', ['permanent', '7d'], '7d'],
    ['7d', ['30d', '7d'], '30d'],
    ['30d', [], undefined], // the selected entry unticked: nothing changes
    ['30d', ['30d'], undefined],
  ])('from %s, ticking to %j selects %s', (selected, checked, next) => {
    expect(newlyTicked(selected, checked)).toBe(next);
  });

  it.each<[Retention, Retention, boolean]>([
    ['permanent', '30d', true],
    ['permanent', '7d', true],
    ['30d', '7d', true],
    ['7d', '30d', false],
    ['30d', 'permanent', false],
    ['7d', 'permanent', false],
  ])('%s to %s asks first: %s', (from, to, asks) => {
    expect(shortens(from, to)).toBe(asks);
  });

  it.each([
    [1, 1, 100],
    [1, 3, 33],
    [1, 8, 13], // 12.5 rounds up
    [2, 3, 67],
    [0, 0, 0],
  ])('%i of %i shows %i%%', (current, total, percent) => {
    expect(migrationPercent({ current, total })).toBe(percent);
  });
});
