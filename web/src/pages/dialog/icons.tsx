// The dialog's line icons, drawn inline in the text colour.

const line = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.5, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

export function CopyIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon="copy">
      <rect x="5.25" y="5.25" width="8" height="8" rx="1.6" {...line} />
      <path d="M10.75 5.25V3.6a1.35 1.35 0 0 0-1.35-1.35H3.6A1.35 1.35 0 0 0 2.25 3.6v5.8a1.35 1.35 0 0 0 1.35 1.35h1.65" {...line} />
    </svg>
  );
}

export function CheckIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon="check">
      <path d="M3 8.4 6.4 11.6 13 4.6" {...line} stroke="#00B551" strokeWidth={1.7} />
    </svg>
  );
}

export function RegenerateIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon="regenerate">
      <path d="M13.2 6.2A5.4 5.4 0 0 0 3.1 5.3M2.8 9.8a5.4 5.4 0 0 0 10.1.9" {...line} />
      <path d="M3 2.6v2.9h2.9M13 13.4v-2.9h-2.9" {...line} />
    </svg>
  );
}

export function SwapIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" data-icon="swap">
      <path d="M2.5 5.5h11l-3-3M13.5 10.5h-11l3 3" {...line} />
    </svg>
  );
}

export function ArrowRightIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon="arrow-right">
      <path d="M3 8h10M9 4l4 4-4 4" {...line} />
    </svg>
  );
}

export function ArrowDownIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" data-icon="arrow-down">
      <path d="M8 3v10M4 9l4 4 4-4" {...line} />
    </svg>
  );
}

export function CloseIcon() {
  return (
    <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true" data-icon="close">
      <path d="M1 1l10 10M11 1L1 11" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

export function PinIcon({ filled }: { filled: boolean }) {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" data-icon={filled ? 'pin-filled' : 'pin'}>
      <path
        d="M9.8 1.8 14.2 6.2l-1.6.5-2.4 2.4.3 3.1-1.4 1.4-2.6-2.6-3.4 3.4M5 8.4l2.6 2.6M6.4 7.3l2.4-2.4.5-1.6"
        {...line}
        fill={filled ? 'currentColor' : 'none'}
      />
    </svg>
  );
}

// Three dots rising in turn: the answer (or its follow-ups) is on its way.
export function LoadingDots() {
  return (
    <svg viewBox="0 0 24 24" width="24" height="24" className="k-screenshot-dialog-loading" role="img" aria-label="加载中">
      <circle cx="5" cy="12" r="2.4" />
      <circle cx="12" cy="12" r="2.4" />
      <circle cx="19" cy="12" r="2.4" />
    </svg>
  );
}
