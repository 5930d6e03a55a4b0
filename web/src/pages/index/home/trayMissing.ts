import { emit, type UnlistenFn } from '../../../bridge/event';
import { listen } from '../../../bridge/events';
import { store } from '../../../store/pageStore';

// The line of the home page for a desktop without a tray: the native side sends `tray_missing`
// once the desktop had its time to show the icon and shows it nowhere, and again whenever the
// page asks with `tray_missing_query` after that; the line then says how to reach the program,
// until the user closes it for good.

export const TRAY_MISSING_EVENT = 'tray_missing';
export const TRAY_MISSING_QUERY = 'tray_missing_query';
// Stored once the user closed the line: it never comes again.
export const TRAY_LINE_CLOSED_KEY = 'tray_missing_line_closed';

// A stored global shortcut the user can press ("" and the registration marker are none).
function usable(shortcut: unknown): shortcut is string {
  return typeof shortcut === 'string' && shortcut !== '' && shortcut !== 'first_registry';
}

// What the line says, with the shortcuts the program holds now.
export function trayMissingText(openMain: unknown, screenshot: unknown): string {
  const head = '未找到系统托盘，托盘图标无法显示。';
  const shot = usable(screenshot) ? `按 ${screenshot} 截图` : '';
  if (usable(openMain)) return `${head}关闭主界面后，按 ${openMain} 可再次打开${shot ? `，${shot}` : ''}。`;
  const setOne = '在“快捷键设置”中设置“主界面”快捷键，关闭主界面后用它再次打开';
  return shot ? `${head}${shot}；${setOne}。` : `${head}请${setOne}。`;
}

// Calls `show` with the line's text each time the native side says the desktop has no tray,
// unless the line was closed before. Returns the function that stops listening.
export function watchTrayMissing(show: (text: string) => void): () => void {
  let stopped = false;
  let unlisten: UnlistenFn | undefined;
  listen(TRAY_MISSING_EVENT, () => {
    void (async () => {
      try {
        const [closed, openMain, screenshot] = await Promise.all([
          store.get(TRAY_LINE_CLOSED_KEY),
          store.get('shortcut_open_main'),
          store.get('shortcut_screenshot'),
        ]);
        if (!stopped && closed !== true) show(trayMissingText(openMain, screenshot));
      } catch (err) {
        console.error(`[home] 读取托盘提示设置失败: ${String(err)}`);
      }
    })();
  })
    .then((u) => {
      if (stopped) return u();
      unlisten = u;
      // Listening now: an answer cannot pass the page by.
      return emit(TRAY_MISSING_QUERY);
    })
    .catch((err: unknown) => console.error(`[home] 监听 ${TRAY_MISSING_EVENT} 失败: ${String(err)}`));
  return () => {
    stopped = true;
    unlisten?.();
  };
}

export async function closeTrayLine(): Promise<void> {
  try {
    await store.set(TRAY_LINE_CLOSED_KEY, true);
  } catch (err) {
    console.error(`[home] 保存托盘提示设置失败: ${String(err)}`);
  }
}
