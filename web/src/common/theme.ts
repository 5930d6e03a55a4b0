import { useEffect, useState } from 'react';
import { theme, type ThemeConfig } from 'antd';

// Class-name prefix of every component of the kit; the pages' style overrides use it too.
export const PREFIX_CLS = 'k-screenshot';

export const baseTheme = {
  colorPrimary: '#1B77FF',
  colorError: '#FF4343',
  colorErrorBg: '#FF4343',
} as const;

export type ThemeMode = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

// "light" on the first render, then the system's colour scheme, followed while mounted.
export function useSystemTheme(): ThemeMode {
  const [mode, setMode] = useState<ThemeMode>('light');
  useEffect(() => {
    const query = window.matchMedia(DARK_QUERY);
    const apply = () => setMode(query.matches ? 'dark' : 'light');
    apply();
    query.addEventListener('change', apply);
    return () => query.removeEventListener('change', apply);
  }, []);
  return mode;
}

export function kitTheme(mode: ThemeMode): ThemeConfig {
  const light = mode === 'light';
  return {
    algorithm: light ? theme.defaultAlgorithm : theme.darkAlgorithm,
    token: {
      ...baseTheme,
      colorTextBase: light ? 'rgba(0,0,0,0.86)' : 'rgba(255,255,255,0.9)',
    },
    components: {
      Carousel: { dotActiveWidth: 8, dotGap: 3, dotHeight: 4, dotWidth: 4 },
    },
  };
}
