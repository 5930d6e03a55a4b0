import { command } from '../../bridge/commands';
import { listen } from '../../bridge/events';
import { info as writeLog } from '../../bridge/log';
import { getCurrentWindow, setBackdropHole } from '../../bridge/window';
import { holeOf } from '../screenshot/backdropMask';
import { clearOverlay, hasRegion, useOverlay, type WindowEntry } from './state';

interface PanelData {
  label?: unknown;
  width?: unknown;
  height?: unknown;
}

export function activateByCursor(): void {
  command('activate_screen_recording_window_by_cursor').catch((err: unknown) => console.error('激活录屏窗口失败:', err));
}

// The window dims the frozen desktop under this page itself, from the first frame of an opening
// on; the page tells it the rectangle that stays undimmed (the region, or the highlighted window)
// whenever that changes. Every opening's picture starts without one.
let sentHole: string | null = null;

function sendHole(again = false): void {
  const { bounds, underCursor } = useOverlay.getState();
  const hole = holeOf(hasRegion(bounds) ? bounds : underCursor, window.devicePixelRatio || 1);
  const key = JSON.stringify(hole);
  if (key === sentHole && !again) return;
  sentHole = key;
  setBackdropHole(hole);
}

async function onData(payload: PanelData): Promise<void> {
  writeLog(`[录屏] 前端收到数据: ${JSON.stringify(payload)}`).catch(() => undefined);
  sendHole(true);
  if (typeof payload.width !== 'number' || typeof payload.height !== 'number' || typeof payload.label !== 'string') return;
  const win = getCurrentWindow();
  const read = await win.scaleFactor().catch(() => 1);
  const scale = typeof read === 'number' && read > 0 ? read : 1;
  const ratio = window.devicePixelRatio || 1;
  useOverlay.setState({
    width: Math.floor((payload.width * scale) / ratio),
    height: Math.floor((payload.height * scale) / ratio),
    label: payload.label,
  });
  win.setIgnoreCursorEvents(false).catch((err: unknown) => console.error('取消鼠标穿透失败:', err));
  activateByCursor();
  try {
    const reply = await command('get_audio_devices_event');
    writeLog(`[录屏] 获取音频设备列表成功: ${JSON.stringify(reply)}`).catch(() => undefined);
    useOverlay.setState({ microphoneDevices: Array.isArray(reply?.microphone) ? reply.microphone : [] });
  } catch (err) {
    console.error('获取音频设备列表失败:', err);
  }
}

function onWindows(payload: unknown): void {
  if (!Array.isArray(payload)) return;
  const ratio = window.devicePixelRatio || 1;
  const windows: WindowEntry[] = [];
  for (const entry of payload) {
    if (!Array.isArray(entry) || entry.length < 6) continue;
    const [title, x, y, width, height, level] = entry as [string, number, number, number, number, number];
    windows.push({ title: String(title), x: x / ratio, y: y / ratio, width: width / ratio, height: height / ratio, level });
  }
  useOverlay.setState({ windows });
}

// The overlay's listeners for its whole life, then its loaded report.
export function wireOverlay(): void {
  useOverlay.subscribe((s, prev) => {
    if (s.bounds !== prev.bounds || s.underCursor !== prev.underCursor) sendHole();
  });
  // At load: the window dims every frozen desktop from then on.
  sendHole(true);
  void listen('screen_recording_data', (e) => void onData(e.payload ?? {}));
  void listen('screen_recording_window_positions', (e) => onWindows(e.payload));
  void listen('screen_recording_clear', () => clearOverlay());
  command('screen_recording_panel_loaded_event').catch((err: unknown) => console.error('录屏窗口加载上报失败:', err));
}
