import type { CSSProperties, ReactNode } from 'react';

// The toolbar's icons, drawn here on a 24-pixel grid in the current text colour and named by
// their icon-font class names, which the element also carries.
const S = { fill: 'none', stroke: 'currentColor', strokeWidth: 1.8, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

const ICONS: Record<string, ReactNode> = {
  'icon-Rectangle_Tools_Outlined': <rect x="4" y="5" width="16" height="14" rx="2.5" {...S} />,
  'icon-Square_Tools_Outlined': <rect x="4.5" y="4.5" width="15" height="15" {...S} />,
  'icon-Circle_Tools_Outlined': <ellipse cx="12" cy="12" rx="8.5" ry="7.5" {...S} />,
  'icon-Arrow_Tools_Outlined': (
    <g {...S}>
      <path d="M5 19 L18 6" />
      <path d="M10.5 6 H18 V13.5" />
    </g>
  ),
  'icon-Paintbrush_Tools_Outlined': (
    <g {...S}>
      <path d="M4 18c2.5 0 3-1.5 3.5-3s1.8-2.2 3.2-1.6 1.4 2.5.2 3.7C9.4 18.6 6.5 19.5 4 18z" />
      <path d="M11.5 13.5 19.5 5.5" />
    </g>
  ),
  'icon-Mosaic_Tools_Outlined': (
    <g>
      <rect x="4.5" y="4.5" width="15" height="15" rx="2" {...S} />
      <rect x="7" y="7" width="3.3" height="3.3" fill="currentColor" />
      <rect x="13.7" y="7" width="3.3" height="3.3" fill="currentColor" />
      <rect x="10.35" y="10.35" width="3.3" height="3.3" fill="currentColor" />
      <rect x="7" y="13.7" width="3.3" height="3.3" fill="currentColor" />
      <rect x="13.7" y="13.7" width="3.3" height="3.3" fill="currentColor" />
    </g>
  ),
  'icon-Gaussianblur_Tools_Outlined': (
    <g {...S}>
      <circle cx="12" cy="12" r="8" />
      <circle cx="12" cy="12" r="4.5" strokeDasharray="2 2" />
      <circle cx="12" cy="12" r="1.2" fill="currentColor" />
    </g>
  ),
  'icon-Text_Tools_Outlined': (
    <g {...S}>
      <path d="M5 6.5V5h14v1.5" />
      <path d="M12 5v14" />
      <path d="M9.5 19h5" />
    </g>
  ),
  'icon-Highlight_Tools_Outlined': (
    <g {...S}>
      <path d="M8 15 14.5 4.5l4 2.5L12 17.5z" />
      <path d="M8 15l-1 3.5 3.2-.8" />
      <path d="M4 20.5h16" />
    </g>
  ),
  'icon-Numbering_Tools_Outlined': (
    <g>
      <circle cx="12" cy="12" r="8.5" {...S} />
      <path d="M10.5 9.2 12.6 8v8" {...S} />
    </g>
  ),
  'icon-Colorpicker_Tools_Outlined': (
    <g {...S}>
      <path d="M14.5 5.5l4 4" />
      <path d="M16 4a2.1 2.1 0 0 1 3 3l-2 2-3-3z" />
      <path d="M14 6 6 14v4h4l8-8" />
    </g>
  ),
  'icon-Extract_Tools_Outlined': (
    <g {...S}>
      <path d="M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3" />
      <path d="M8.5 9h7M12 9v7" />
    </g>
  ),
  'icon-Translate_Tools_Outlined': (
    <g {...S}>
      <path d="M4 6h8M8 4v2M5.5 6c.6 3 2.6 5 5 6M10.5 6c-.6 3-2.6 5-5.5 6.5" />
      <path d="M12.5 20l3.5-8 3.5 8M13.6 17.5h4.8" />
    </g>
  ),
  'icon-Summary_Tools_Outlined': (
    <g {...S}>
      <rect x="4.5" y="4" width="15" height="16" rx="2" />
      <path d="M8 9h8M8 12.5h8M8 16h5" />
    </g>
  ),
  'icon-QRcoderecognition_Tools_Outlined': (
    <g {...S}>
      <rect x="4.5" y="4.5" width="5.5" height="5.5" rx="1" />
      <rect x="14" y="4.5" width="5.5" height="5.5" rx="1" />
      <rect x="4.5" y="14" width="5.5" height="5.5" rx="1" />
      <path d="M14 14h2.5v2.5H14zM19.5 14v5.5H17M14 19.5h.01" />
    </g>
  ),
  'icon-Longscreenshot_Tools_Outlined': (
    <g {...S}>
      <rect x="6" y="3.5" width="12" height="17" rx="2" />
      <path d="M12 8v8M9.5 13.5 12 16l2.5-2.5" />
    </g>
  ),
  'icon-Casingshot_Tools_Outlined': (
    <g {...S}>
      <rect x="3.5" y="5" width="17" height="11.5" rx="1.5" />
      <path d="M9 20h6M12 16.5V20" />
    </g>
  ),
  'icon-Pushpin_Tools_Outlined': (
    <g {...S}>
      <path d="M9 4h6l-1 5 3 3v1.5H7V12l3-3z" />
      <path d="M12 13.5V20" />
    </g>
  ),
  'icon-Undo_Tools_Outlined': (
    <g {...S}>
      <path d="M8.5 5 4.5 9l4 4" />
      <path d="M4.5 9H14a5.5 5.5 0 0 1 0 11h-4" />
    </g>
  ),
  'icon-Download_Tools_Outlined': (
    <g {...S}>
      <path d="M12 4v11M7.5 10.5 12 15l4.5-4.5" />
      <path d="M4.5 17v2.5h15V17" />
    </g>
  ),
  'icon-Pause_Tools_Outlined': <path d="M8.5 5.5v13M15.5 5.5v13" {...S} />,
  'icon-Play_Tools_Outlined': <path d="M7.5 5.2v13.6L18.5 12z" {...S} />,
  'icon-Close_Tools_Outlined': <path d="M6 6l12 12M18 6 6 18" {...S} />,
  'icon-Check_Tools_Outlined': <path d="M4.5 12.5 9.5 17.5 19.5 6.5" {...S} />,
  'icon-Dimensions_Tools_Outlined': (
    <g {...S}>
      <rect x="4.5" y="7" width="15" height="10" rx="1" strokeDasharray="2.5 2" />
    </g>
  ),
  'icon-keyboardOutlined': (
    <g {...S}>
      <rect x="3" y="6" width="18" height="12" rx="2" />
      <path d="M6.5 9.5h.01M9.5 9.5h.01M12.5 9.5h.01M15.5 9.5h.01M17.5 9.5h.01M6.5 12h.01M9.5 12h.01M12.5 12h.01M15.5 12h.01M17.5 12h.01M8 15h8" />
    </g>
  ),
  'icon-a-Arrowstyle1': (
    <g>
      <path d="M3 12h13" {...S} />
      <path d="M21 12l-6-4v8z" fill="currentColor" />
    </g>
  ),
  'icon-a-Arrowstyle2': (
    <g>
      <path d="M8 12h8" {...S} />
      <path d="M21 12l-6-4v8zM3 12l6-4v8z" fill="currentColor" />
    </g>
  ),
  'icon-a-Arrowstyle7': (
    <g>
      <path d="M3 12h14" {...S} />
      <path d="M21 12l-7-4.5 2.2 4.5-2.2 4.5z" fill="currentColor" />
    </g>
  ),
  'icon-a-Arrowstyle8': <path d="M3 12h17M15 7.5l5 4.5-5 4.5" {...S} />,
  'icon-a-Arrowstyle6': <path d="M4 12h16M15 7.5l5 4.5-5 4.5M9 7.5 4 12l5 4.5" {...S} />,
  'icon-a-Arrowstyle5': <path d="M4 12h16M4 7.5v9M20 7.5v9" {...S} />,
  'icon-a-Linestyle1': <path d="M3 12h18" {...S} />,
  'icon-a-Linestyle2': <path d="M3 12h18" {...S} strokeLinecap="butt" strokeDasharray="5 2.5" />,
  'icon-a-Linestyle3': <path d="M3 12h18" {...S} strokeLinecap="butt" strokeDasharray="2.5 2.5" />,
  'icon-a-Linestyle4': <path d="M3 12h18" {...S} strokeLinecap="butt" strokeDasharray="5 2.5 2.5 2.5" />,
  'icon-a-Linestyle5': <path d="M3 12h18" {...S} strokeLinecap="butt" strokeDasharray="2.5 2.5 2.5 2.5 5 2.5" />,
};

export interface IconProps {
  name: string;
  size?: number;
  className?: string;
  style?: CSSProperties;
}

export function Icon({ name, size = 20, className, style }: IconProps) {
  return (
    <span
      className={['k-screenshot-icon', name, className].filter(Boolean).join(' ')}
      style={{ display: 'inline-flex', width: size, height: size, ...style }}
      aria-hidden
    >
      <svg viewBox="0 0 24 24" width={size} height={size}>
        {ICONS[name] ?? null}
      </svg>
    </span>
  );
}

export function hasIcon(name: string): boolean {
  return name in ICONS;
}
