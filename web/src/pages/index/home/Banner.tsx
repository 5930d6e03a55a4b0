import { Carousel } from 'antd';

import { useSystemTheme } from '../../../common/theme';
import bannerInfo from './assets/banner_info.svg';
import bannerInfoDark from './assets/banner_info_dark.svg';
import bannerJt from './assets/banner_jt.svg';
import bannerJtDark from './assets/banner_jt_dark.svg';
import bannerLp from './assets/banner_lp.svg';
import bannerLpDark from './assets/banner_lp_dark.svg';
import bannerLpEdit from './assets/banner_lp_edit.svg';
import bannerLpEditDark from './assets/banner_lp_edit_dark.svg';
import { useHome } from './launchers';

interface Slide {
  name: string;
  light: string;
  dark: string;
  // What the slide's box shows, in which colour; none for slides without a box.
  text?: (shortcuts: { screenshot: string; recording: string }) => string;
  colour?: string;
  action: string;
}

const SLIDES: Slide[] = [
  {
    name: 'screenshot',
    light: bannerJt,
    dark: bannerJtDark,
    text: ({ screenshot }) => screenshot || '点击截图',
    colour: '#FF6200',
    action: 'screenshot',
  },
  {
    name: 'screen_recording',
    light: bannerLp,
    dark: bannerLpDark,
    text: ({ recording }) => recording || '点击录屏',
    colour: '#1B77FF',
    action: 'screen_recording',
  },
  { name: 'screen_recording_edit', light: bannerLpEdit, dark: bannerLpEditDark, action: 'screen_recording' },
  { name: 'info', light: bannerInfo, dark: bannerInfoDark, action: 'screenshot' },
];

export interface BannerProps {
  handleSetting: (key: string) => void;
}

// Four slides of 368 by 80 pixels that play by themselves; each starts what it shows.
export function Banner({ handleSetting }: BannerProps) {
  const theme = useSystemTheme();
  const screenshot = useHome((s) => s.screenshotShortcut);
  const recording = useHome((s) => s.recordingShortcut);
  return (
    <div className="k-screenshot-home-banner" data-testid="banner">
      <Carousel autoplay>
        {SLIDES.map((slide) => (
          <div key={slide.name}>
            <div
              className="k-screenshot-home-slide"
              data-slide={slide.name}
              role="button"
              tabIndex={-1}
              onClick={() => handleSetting(slide.action)}
            >
              <img src={theme === 'dark' ? slide.dark : slide.light} alt="" width={368} height={80} draggable={false} />
              {slide.text && (
                <span className="k-screenshot-home-slide-text" style={{ color: slide.colour }}>
                  {slide.text({ screenshot, recording })}
                </span>
              )}
            </div>
          </div>
        ))}
      </Carousel>
    </div>
  );
}
