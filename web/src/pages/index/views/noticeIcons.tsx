import type { CSSProperties, ReactElement } from 'react';

// The filled status icons of the toast and the glyphs of the modal, drawn inline so that the
// tiny notice windows need no icon font. Each element also carries the icon-font class name it
// stands for.

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export const TOAST_COLOURS: Record<ToastType, string> = {
  success: '#00B551',
  error: '#FF4343',
  warning: '#EE9F00',
  info: '#1B77FF',
};

export function isToastType(value: string): value is ToastType {
  return Object.prototype.hasOwnProperty.call(TOAST_COLOURS, value);
}

// A filled circle with the type's mark cut out in white.
export function ToastIcon({ type, size = 15 }: { type: ToastType; size?: number }) {
  const mark: Record<ToastType, ReactElement> = {
    success: <path d="M4.6 8.2 7 10.5l4.4-4.8" fill="none" stroke="#fff" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />,
    error: <path d="M5.4 5.4l5.2 5.2M10.6 5.4l-5.2 5.2" fill="none" stroke="#fff" strokeWidth="1.6" strokeLinecap="round" />,
    warning: (
      <g fill="#fff">
        <rect x="7.2" y="3.8" width="1.6" height="5.6" rx="0.8" />
        <circle cx="8" cy="11.6" r="0.95" />
      </g>
    ),
    info: (
      <g fill="#fff">
        <circle cx="8" cy="4.6" r="0.95" />
        <rect x="7.2" y="6.6" width="1.6" height="5.6" rx="0.8" />
      </g>
    ),
  };
  return (
    <svg
      viewBox="0 0 16 16"
      width={size}
      height={size}
      className={`k-screenshot-toast-icon icon-${type}-filled`}
      data-toast-icon={type}
      aria-hidden="true"
    >
      <circle cx="8" cy="8" r="8" fill={TOAST_COLOURS[type]} />
      {mark[type]}
    </svg>
  );
}

// "icon-WindowClose": a thin cross in a 24 px box.
export function WindowCloseIcon({ size = 24, style }: { size?: number; style?: CSSProperties }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} className="icon-WindowClose" style={style} aria-hidden="true">
      <path d="M7 7l10 10M17 7 7 17" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

// "icon-ScreenrecordingOutlined": a screen with a recording dot.
export function ScreenRecordingIcon({ size = 35 }: { size?: number }) {
  return (
    <svg viewBox="0 0 36 36" width={size} height={size} className="icon-ScreenrecordingOutlined" aria-hidden="true">
      <g fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
        <rect x="4" y="6" width="28" height="19" rx="3" />
        <path d="M13 31h10M18 25v6" />
      </g>
      <circle cx="18" cy="15.5" r="4.2" fill="currentColor" />
    </svg>
  );
}
