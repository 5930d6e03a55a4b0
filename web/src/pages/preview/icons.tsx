import type { ReactNode } from 'react';

// The preview window's title-bar icons, drawn on a 24-unit grid in the current text colour and
// named by their icon-font class names, which the element also carries.

const STROKE = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.7,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
} as const;

const ICONS: Record<string, ReactNode> = {
  'icon-EnlargeOutlined': (
    <g {...STROKE}>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <path d="M15.3 15.3 20 20M10.5 7.8v5.4M7.8 10.5h5.4" />
    </g>
  ),
  'icon-CutdownOutlined': (
    <g {...STROKE}>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <path d="M15.3 15.3 20 20M7.8 10.5h5.4" />
    </g>
  ),
  'icon-OriginalsizeOutlined': (
    <g {...STROKE}>
      <rect x="3.5" y="5" width="17" height="14" rx="2.5" />
      <path d="M8 9.5 9.5 8.5v7M15 9.5l1.5-1v7" />
      <path d="M12.2 10.6h.01M12.2 13.6h.01" strokeWidth={2.2} />
    </g>
  ),
  'icon-AdapttoscreenOutlined': (
    <g {...STROKE}>
      <path d="M4 9V5.5A1.5 1.5 0 0 1 5.5 4H9M15 4h3.5A1.5 1.5 0 0 1 20 5.5V9M20 15v3.5a1.5 1.5 0 0 1-1.5 1.5H15M9 20H5.5A1.5 1.5 0 0 1 4 18.5V15" />
      <rect x="8.5" y="8.5" width="7" height="7" rx="1" />
    </g>
  ),
  'icon-HorizontallyflipOutlined': (
    <g {...STROKE}>
      <path d="M12 3.5v17" strokeDasharray="2 2.2" />
      <path d="M9 7 4 17h5zM15 7l5 10h-5z" />
    </g>
  ),
  'icon-VerticalflipOutlined': (
    <g {...STROKE}>
      <path d="M3.5 12h17" strokeDasharray="2 2.2" />
      <path d="M7 9 17 4v5zM7 15l10 5v-5z" />
    </g>
  ),
  'icon-AnticlockwiseOutlined': (
    <g {...STROKE}>
      <path d="M5.5 9A7.5 7.5 0 1 1 4.6 13" />
      <path d="M5 4.5V9h4.5" />
    </g>
  ),
  'icon-ClockwiseOutlined': (
    <g {...STROKE}>
      <path d="M18.5 9a7.5 7.5 0 1 0 .9 4" />
      <path d="M19 4.5V9h-4.5" />
    </g>
  ),
  'icon-LeftOutlined': <path d="M14.5 5.5 8 12l6.5 6.5" {...STROKE} />,
  'icon-RightOutlined': <path d="M9.5 5.5 16 12l-6.5 6.5" {...STROKE} />,
  // The window buttons: minimise, maximise or restore, close.
  'icon-WindowZoom': <path d="M5.5 12h13" {...STROKE} />,
  'icon-WindowMinimize': <rect x="5.5" y="5.5" width="13" height="13" rx="2" {...STROKE} />,
  'icon-WindowClose': <path d="M6.5 6.5l11 11M17.5 6.5l-11 11" {...STROKE} />,
};

export function PreviewIcon({ name, size = 18 }: { name: string; size?: number }) {
  return (
    <svg
      className={`k-screenshot-preview-icon ${name}`}
      viewBox="0 0 24 24"
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
    >
      {ICONS[name]}
    </svg>
  );
}
