import { describe, expect, it } from 'vitest';

import { reasonOptions, REASONS, reportArgs, shuffled, toggled } from '../../../src/pages/exitSurvey/reasons';

// A source that yields the given numbers in turn.
function sequence(values: number[]): () => number {
  let i = 0;
  return () => values[i++ % values.length];
}

describe('feedback reasons', () => {
  it('shuffles the five reasons into every one of the 120 orders, "其他" always last', () => {
    const seen = new Set<string>();
    // Each draw for positions 4..1 runs over its whole range: 5 * 4 * 3 * 2 sources.
    for (let a = 0; a < 5; a++)
      for (let b = 0; b < 4; b++)
        for (let c = 0; c < 3; c++)
          for (let d = 0; d < 2; d++) {
            const order = reasonOptions(sequence([(a + 0.5) / 5, (b + 0.5) / 4, (c + 0.5) / 3, (d + 0.5) / 2]));
            expect(order).toHaveLength(6);
            expect(order[5]).toEqual({ id: 'other', label: '其他' });
            expect([...order.slice(0, 5)].sort((x, y) => x.id.localeCompare(y.id))).toEqual(
              [...REASONS].sort((x, y) => x.id.localeCompare(y.id)),
            );
            seen.add(order.map((o) => o.id).join(','));
          }
    expect(seen.size).toBe(120);
  });

  it('draws j from floor(random * (i + 1)), from the last position down', () => {
    // Always 0: each position i swaps with the first, which rotates the list by one.
    expect(shuffled([1, 2, 3, 4, 5], () => 0)).toEqual([2, 3, 4, 5, 1]);
    // Just below 1: every position keeps its item.
    expect(shuffled([1, 2, 3, 4, 5], () => 0.999999)).toEqual([1, 2, 3, 4, 5]);
  });

  it('toggles reasons in the order chosen and reports their labels joined by a full-width comma', () => {
    let chosen = toggled([], 'other');
    chosen = toggled(chosen, 'slow1');
    expect(reportArgs(chosen, '')).toBe(JSON.stringify({ reason: '其他，快捷键少', text: '' }));
    chosen = toggled(chosen, 'other');
    expect(chosen).toEqual(['slow1']);
    expect(JSON.parse(reportArgs([], 'a "b"\n'))).toEqual({ reason: '', text: 'a "b"\n' });
    expect(Object.keys(JSON.parse(reportArgs(['slow2'], 'x')))).toEqual(['reason', 'text']);
  });
});
