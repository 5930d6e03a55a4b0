import { theme, type ThemeConfig } from 'antd';

import { baseTheme, type ThemeMode } from '../../common/theme';

// The component kit on the feedback page: the suite's primary and error colours, a base text
// and background per colour mode, and no component shadows.
export function feedbackKitTheme(mode: ThemeMode): ThemeConfig {
  const light = mode === 'light';
  return {
    algorithm: light ? theme.defaultAlgorithm : theme.darkAlgorithm,
    token: {
      colorPrimary: baseTheme.colorPrimary,
      colorError: baseTheme.colorError,
      colorTextBase: light ? 'rgba(0,0,0,0.86)' : 'rgba(255,255,255,0.9)',
      colorBgBase: light ? 'rgba(0,0,0,0.06)' : 'rgba(255,255,255,0.06)',
      boxShadow: 'none',
      boxShadowSecondary: 'none',
      boxShadowTertiary: 'none',
    },
  };
}
