import type { CSSProperties, ReactNode } from 'react';

// The home page's icons, drawn on a 24-unit grid in the current text colour unless noted.

interface IconProps {
  size?: number;
  className?: string;
  style?: CSSProperties;
}

function Svg({ size = 16, className, style, children }: IconProps & { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      className={className}
      style={style}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const GearIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M12 8.8a3.2 3.2 0 1 0 0 6.4 3.2 3.2 0 0 0 0-6.4Z" />
    <path d="M19.4 13.5a7.8 7.8 0 0 0 0-3l2-1.5-2-3.4-2.3.9a7.6 7.6 0 0 0-2.6-1.5L14.1 2.6h-4.2L9.5 5a7.6 7.6 0 0 0-2.6 1.5l-2.3-.9-2 3.4 2 1.5a7.8 7.8 0 0 0 0 3l-2 1.5 2 3.4 2.3-.9a7.6 7.6 0 0 0 2.6 1.5l.4 2.4h4.2l.4-2.4a7.6 7.6 0 0 0 2.6-1.5l2.3.9 2-3.4-2-1.5Z" />
  </Svg>
);

export const MinimizeIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M5 12h14" />
  </Svg>
);

export const CloseIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M6 6l12 12M18 6 6 18" />
  </Svg>
);

export const PictureIcon = (p: IconProps) => (
  <Svg {...p}>
    <rect x="3" y="4.5" width="18" height="15" rx="3" />
    <circle cx="8.5" cy="9.5" r="1.6" />
    <path d="m4 17 4.6-4.4a1.5 1.5 0 0 1 2 0L14 16l2-1.9a1.5 1.5 0 0 1 2 0l3 2.9" />
  </Svg>
);

export const RefreshIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" />
    <path d="M19.5 4.5v4h-4" />
  </Svg>
);

export const FolderIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M3 7.5A2.5 2.5 0 0 1 5.5 5h3.6l2 2.2h7.4A2.5 2.5 0 0 1 21 9.7v7.8a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5Z" />
  </Svg>
);

export const DeleteIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M4 6.5h16M9.5 6.5V4.8c0-.7.5-1.3 1.2-1.3h2.6c.7 0 1.2.6 1.2 1.3v1.7" />
    <path d="M6.3 6.5l.9 12.2c.1 1 .9 1.8 1.9 1.8h5.8c1 0 1.8-.8 1.9-1.8l.9-12.2M10 10.5v6M14 10.5v6" />
  </Svg>
);

export const SaveSettingsIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="M4 7h9M17 7h3M4 17h3M11 17h9" />
    <circle cx="15" cy="7" r="2.2" />
    <circle cx="9" cy="17" r="2.2" />
  </Svg>
);

export const MoreIcon = ({ size = 16, className, style }: IconProps) => (
  <svg viewBox="0 0 24 24" width={size} height={size} className={className} style={style} fill="currentColor" aria-hidden="true">
    <circle cx="5.5" cy="12" r="1.9" />
    <circle cx="12" cy="12" r="1.9" />
    <circle cx="18.5" cy="12" r="1.9" />
  </svg>
);

export const ScissorsIcon = (p: IconProps) => (
  <Svg {...p}>
    <circle cx="6.5" cy="6.5" r="2.8" />
    <circle cx="6.5" cy="17.5" r="2.8" />
    <path d="M8.6 8.4 20 18M8.6 15.6 20 6" />
  </Svg>
);

export const ChevronRightIcon = (p: IconProps) => (
  <Svg {...p}>
    <path d="m9.5 6 6 6-6 6" />
  </Svg>
);

export const RecordIcon = (p: IconProps) => (
  <Svg {...p}>
    <rect x="3" y="6" width="13" height="12" rx="2.6" />
    <path d="m16 10.5 5-3v9l-5-3" />
  </Svg>
);

// The program's mark: a K whose leg ends in a selection handle. `mono` draws it in the current
// colour alone (placeholders), otherwise on its blue tile.
export function LogoIcon({ size = 20, mono = false, className, style }: IconProps & { mono?: boolean }) {
  if (mono) {
    return (
      <svg viewBox="0 0 48 48" width={size} height={size} className={className} style={style} aria-hidden="true">
        <rect x="3" y="3" width="42" height="42" rx="11" fill="currentColor" />
        <g fill="none" stroke="#fff" strokeLinecap="round" strokeWidth="4">
          <path d="M15 12v24M33 12 20 25.5l10.5 10" />
        </g>
        <rect x="28" y="30" width="9" height="9" rx="1.2" fill="none" stroke="#fff" strokeWidth="2.6" opacity="0.8" />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 48 48" width={size} height={size} className={className} style={style} aria-hidden="true">
      <defs>
        <linearGradient id="kelvo-logo-tile" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#3A8BFF" />
          <stop offset="1" stopColor="#1B6BFF" />
        </linearGradient>
      </defs>
      <rect x="3" y="3" width="42" height="42" rx="11" fill="url(#kelvo-logo-tile)" />
      <g fill="none" stroke="#fff" strokeLinecap="round" strokeWidth="4">
        <path d="M15 12v24M33 12 20 25.5l10.5 10" />
      </g>
      <rect x="28" y="30" width="9" height="9" rx="1.2" fill="none" stroke="#BFD7FF" strokeWidth="2.6" />
    </svg>
  );
}

// Logo of the processor platform in the footer: a chip with its name.
export function PlatformLogo({ height = 14 }: { height?: number }) {
  return (
    <svg
      viewBox="0 0 58 16"
      height={height}
      width={(height * 58) / 16}
      className="k-screenshot-home-platform-logo"
      aria-label="Orlex"
      role="img"
    >
      <rect x="1" y="2" width="12" height="12" rx="2.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <rect x="4.5" y="5.5" width="5" height="5" rx="1" fill="currentColor" />
      <path d="M4 0.5v1.5M7 0.5v1.5M10 0.5v1.5M4 14v1.5M7 14v1.5M10 14v1.5" stroke="currentColor" strokeWidth="1.1" />
      <text x="17" y="12.2" fontSize="11.5" fontWeight="700" fontFamily="Arial, Helvetica, sans-serif" fill="currentColor">
        Orlex
      </text>
    </svg>
  );
}

// Logo of the AI model provider in the footer: a four-point spark with its name.
export function ModelProviderLogo({ height = 14 }: { height?: number }) {
  return (
    <svg viewBox="0 0 78 16" height={height} width={(height * 78) / 16} aria-label="NorvaneAI" role="img">
      <defs>
        <linearGradient id="kelvo-spark" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#7B5CFF" />
          <stop offset="1" stopColor="#2F8CFF" />
        </linearGradient>
      </defs>
      <path d="M7.5 1c.6 3.6 2.9 5.9 6.5 6.5-3.6.6-5.9 2.9-6.5 6.5C6.9 10.4 4.6 8.1 1 7.5 4.6 6.9 6.9 4.6 7.5 1Z" fill="url(#kelvo-spark)" />
      <text x="17" y="12.2" fontSize="11.5" fontWeight="700" fontFamily="Arial, Helvetica, sans-serif" fill="url(#kelvo-spark)">
        NorvaneAI
      </text>
    </svg>
  );
}
