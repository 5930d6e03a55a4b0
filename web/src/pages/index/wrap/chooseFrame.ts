import { command } from '../../../bridge/commands';
import { getCurrentWindow } from '../../../bridge/window';
import { showError } from '../../../common/notice';
import { platformName } from '../../../common/platform';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';
import { chooseDelay, cursorArgs, pageArgs, type FrameEntry } from './frames';

// A click on a tile: the chooser hides at once and asks for the frame; it closes once the
// native side has taken the choice, and stays hidden when it refused (the native side has shown
// its toast by then; the next opening shows this window again).
export async function chooseFrame(entry: FrameEntry): Promise<void> {
  const win = getCurrentWindow();
  let cursor: { x: number; y: number };
  let scale: number;
  try {
    cursor = await win.cursorPosition();
    scale = (await win.primaryMonitor())?.scaleFactor ?? 1;
  } catch (err) {
    console.error(`[chooseWrap] 读取鼠标位置失败: ${String(err)}`);
    showError('读取鼠标位置失败');
    return;
  }
  try {
    await win.hide();
  } catch (err) {
    console.error(`[chooseWrap] 隐藏窗口失败: ${String(err)}`);
  }
  usage_reporter({ event_name: UsageEventName.WITH_WRAP, content: { from: 'WITH_WRAP', page_args: pageArgs(entry) } });
  window.setTimeout(() => {
    command('choose_wrap_event', { wrapName: entry.wrapName, isMobile: entry.isMobile ?? false, ...cursorArgs(cursor.x, cursor.y, scale) })
      .then(
        () => win.close().catch((err: unknown) => console.error(`[chooseWrap] 关闭窗口失败: ${String(err)}`)),
        (err: unknown) => {
          console.error(`[chooseWrap] 带壳截图失败: ${String(err)}`);
          showError(String(err));
        },
      );
  }, chooseDelay(entry, platformName));
}
