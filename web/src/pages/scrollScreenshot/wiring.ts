import { command } from '../../bridge/commands';
import { listen } from '../../bridge/events';
import { getCurrentWindow } from '../../bridge/window';
import { captureStopped } from './actions';
import { reloadPreview } from './preview';
import { reset, resetAndQuit, screenIdOf, useScroll } from './state';

// The overlay's listeners for its whole life, then its loaded report.

interface ScrollData {
  label?: unknown;
  width?: unknown;
  height?: unknown;
  x?: unknown;
  y?: unknown;
  boundsWidth?: unknown;
  boundsHeight?: unknown;
  monitorId?: unknown;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// `scroll_screenshot_data`: this overlay draws when the data names no overlay or this one.
export async function onData(payload: ScrollData): Promise<void> {
  const own = screenIdOf(getCurrentWindow().label || String(payload.label ?? ''));
  if (payload.monitorId !== 'None' && payload.monitorId !== own) {
    useScroll.setState({ canDraw: false, cursor: 'default' });
    return;
  }
  // A new opening starts from nothing, whatever the last one left.
  reset();
  useScroll.setState({ canDraw: true, cursor: 'crosshair' });
  const read = await getCurrentWindow()
    .scaleFactor()
    .catch(() => 1);
  const ratio = window.devicePixelRatio || 1;
  const zoom = typeof read === 'number' && read > 0 ? read / ratio : 1;
  const width = num(payload.width);
  const height = num(payload.height);
  if (!width || !height || typeof payload.label !== 'string' || !payload.label) return;
  useScroll.setState({ width: width * zoom, height: height * zoom, label: payload.label });
  const bw = num(payload.boundsWidth);
  const bh = num(payload.boundsHeight);
  if (bw && bh) {
    useScroll.setState({ isMove: false, isRecording: false, bounds: { x: num(payload.x), y: num(payload.y), width: bw, height: bh } });
  }
}

export function wireOverlay(): void {
  void listen('scroll_screenshot_data', (e) => void onData(e.payload ?? {}));
  void listen('scroll_screenshot_drawn', () => useScroll.setState({ canDraw: false, cursor: 'default' }));
  void listen('show_scroll_tip', (e) => useScroll.setState({ isStart: e.payload === true }));
  void listen('scroll_screenshot_image_update_event', () => void reloadPreview());
  void listen('scroll_screen_clear', () => void resetAndQuit());
  void listen('scroll_screenshot_click_stop', () => captureStopped());
  command('scroll_screenshot_panel_loaded_event').catch((err: unknown) => console.error('长截图窗口加载上报失败:', err));
}
