// The reasons the feedback page offers for leaving. `label` is what the user sees and what the
// usage report carries.
export interface ReasonOption {
  id: string;
  label: string;
}

export const REASONS: readonly ReasonOption[] = [
  { id: 'slow1', label: '快捷键少' },
  { id: 'function', label: '性能占用高' },
  { id: 'compatibility', label: '画板功能少' },
  { id: 'slow2', label: 'bug 较多' },
  { id: 'slow3', label: 'AI 功能少' },
];

// Always offered, always last.
export const OTHER_REASON: ReasonOption = { id: 'other', label: '其他' };

// The one reason the native record gets: the page's answers go only into the usage report.
export const SKIPPED_REASON = '用户选择跳过反馈';

// Fisher–Yates over a copy: for i from the last position down to 1, j = floor(random() * (i + 1)).
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// The offered order of one page load.
export function reasonOptions(random: () => number = Math.random): ReasonOption[] {
  return [...shuffled(REASONS, random), OTHER_REASON];
}

// Chosen again, a reason is dropped; otherwise it joins the end.
export function toggled(selected: readonly string[], id: string): string[] {
  return selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
}

// The usage report's page_args: the chosen labels in the order chosen, joined by a full-width
// comma, and the free text.
export function reportArgs(selected: readonly string[], text: string): string {
  const labels = selected
    .map((id) => [...REASONS, OTHER_REASON].find((r) => r.id === id)?.label)
    .filter((l): l is string => l !== undefined);
  return JSON.stringify({ reason: labels.join('，'), text });
}
