import { Carousel } from 'antd';
import { useEffect, useState } from 'react';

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

const SLIDE_WIDTH = 368;
const SLIDE_HEIGHT = 80;

// Slide pictures drawn once into bitmaps: a vector picture is drawn again at every frame of a
// slide's move, a bitmap only copied.
const bitmaps = new Map<string, Promise<string>>();

function bitmapOf(source: string): Promise<string> {
  let made = bitmaps.get(source);
  if (!made) {
    made = (async () => {
      const img = new Image();
      img.src = source;
      await img.decode();
      const ratio = window.devicePixelRatio || 1;
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(SLIDE_WIDTH * ratio);
      canvas.height = Math.round(SLIDE_HEIGHT * ratio);
      const context = canvas.getContext('2d');
      if (!context) return source;
      context.drawImage(img, 0, 0, canvas.width, canvas.height);
      const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
      return blob ? URL.createObjectURL(blob) : source;
    })().catch(() => source);
    bitmaps.set(source, made);
  }
  return made;
}

function useBitmap(source: string): string {
  const [made, setMade] = useState<{ source: string; bitmap: string } | null>(null);
  useEffect(() => {
    let current = true;
    void bitmapOf(source).then((bitmap) => current && setMade({ source, bitmap }));
    return () => {
      current = false;
    };
  }, [source]);
  return made && made.source === source ? made.bitmap : source;
}

// The banner plays only while somebody can watch it: the window shown and focused. An
// animation nobody looks at costs nothing.
function useWatched(): boolean {
  const watched = () => document.visibilityState === 'visible' && document.hasFocus();
  const [on, setOn] = useState(watched);
  useEffect(() => {
    const update = () => setOn(watched());
    window.addEventListener('focus', update);
    window.addEventListener('blur', update);
    document.addEventListener('visibilitychange', update);
    return () => {
      window.removeEventListener('focus', update);
      window.removeEventListener('blur', update);
      document.removeEventListener('visibilitychange', update);
    };
  }, []);
  return on;
}

function SlidePicture({ slide, dark }: { slide: Slide; dark: boolean }) {
  const source = useBitmap(dark ? slide.dark : slide.light);
  return <img src={source} alt="" width={SLIDE_WIDTH} height={SLIDE_HEIGHT} draggable={false} />;
}

// Four slides of 368 by 80 pixels that play by themselves; each starts what it shows.
export function Banner({ handleSetting }: BannerProps) {
  const theme = useSystemTheme();
  const watched = useWatched();
  const screenshot = useHome((s) => s.screenshotShortcut);
  const recording = useHome((s) => s.recordingShortcut);
  return (
    // Its slides play inside the window's painted area: they never change its shape.
    <div className="k-screenshot-home-banner" data-testid="banner" data-kelvo-shape="inside">
      <Carousel autoplay={watched}>
        {SLIDES.map((slide) => (
          <div key={slide.name}>
            <div
              className="k-screenshot-home-slide"
              data-slide={slide.name}
              role="button"
              tabIndex={-1}
              onClick={() => handleSetting(slide.action)}
            >
              <SlidePicture slide={slide} dark={theme === 'dark'} />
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
