import { command } from '../../bridge/commands';
import { getCurrentWindow } from '../../bridge/window';
import { autoSavePath, chooseSaveDestination } from '../../common/saveDestination';
import { toDeviceRect, ZERO_RECT } from '../../overlay/region';
import { UsageEventName, usage_reporter } from '../../report/usageReporter';
import { startArguments } from './geometry';
import { onReset, opening, resetAndQuit, screenIdOf, setField, useScroll } from './state';

// The overlay's buttons: start the long capture of the selection, or save or copy just the
// selection out of the desktop frozen at the opening.

// Milliseconds after the start button before the capture starts. The tip asking for the
// pointer in the selection shows from the press on, until the native side says the pointer is
// there (`show_scroll_tip` false), or the start fails.
export const START_MS = 1500;

let started = -1;
let timers: ReturnType<typeof setTimeout>[] = [];

// A reset (close, Escape, right-click, the end of the capture) cancels a start still waiting:
// a hidden overlay starts nothing.
onReset(() => {
  for (const t of timers) clearTimeout(t);
  timers = [];
});

function ignoreCursor(ignore: boolean): void {
  getCurrentWindow()
    .setIgnoreCursorEvents(ignore)
    .catch((err: unknown) => console.error(ignore ? '设置鼠标穿透失败:' : '取消鼠标穿透失败:', err));
}

// At most once per opening: later presses, during the delays too, do nothing.
export function startCapture(): void {
  if (started === opening()) return;
  started = opening();
  setField('isStart', true);
  timers.push(
    setTimeout(() => {
      timers = [];
      const { bounds, label } = useScroll.getState();
      if (!bounds) return;
      setField('isRecording', true);
      ignoreCursor(true);
      const r = window.devicePixelRatio || 1;
      command('start_scroll_screenshot_event', {
        label: getCurrentWindow().label || label,
        screenId: screenIdOf(label),
        ...startArguments(bounds, r),
      }).catch((err: unknown) => {
        setField('isStart', false);
        console.error('启动长截图失败:', err);
      });
    }, START_MS),
  );
}

// The end of the capture (`scroll_screenshot_click_stop`).
export function captureStopped(): void {
  setField('isRecording', false);
  ignoreCursor(false);
}

function cropArgs(actionType: 'copy' | 'saveAs', filePath: string, save: string) {
  const { bounds, label } = useScroll.getState();
  const device = toDeviceRect(bounds ?? ZERO_RECT, window.devicePixelRatio || 1);
  return { monitorId: screenIdOf(label), ...device, maskData: '', actionType, filePath, autoSavePath: save };
}

// Only a rejected invocation keeps the overlay open, with its selection, to try again.
async function crop(args: ReturnType<typeof cropArgs>): Promise<void> {
  try {
    await command('screenshot_crop_event', args);
  } catch (err) {
    console.error('保存选区失败:', err);
    return;
  }
  await resetAndQuit();
}

// The check button: the selection to the clipboard.
export async function saveSelection(): Promise<void> {
  usage_reporter({ event_name: UsageEventName.SCROLL_SCREEN, content: { from: 'only_save' } });
  await crop(cropArgs('copy', '', await autoSavePath()));
}

// The download button: the selection to a file.
export async function downloadSelection(): Promise<void> {
  let target: string | null;
  try {
    target = await chooseSaveDestination();
  } catch (err) {
    console.error('选择保存位置失败:', err);
    target = null;
  }
  if (!target) {
    await resetAndQuit();
    return;
  }
  await crop(cropArgs('saveAs', target, await autoSavePath()));
}
