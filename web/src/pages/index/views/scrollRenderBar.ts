import { command } from '../../../bridge/commands';
import { getCurrentWindow } from '../../../bridge/window';
import { autoSavePath, chooseSaveDestination } from '../../../common/saveDestination';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';

// The long capture's control bar apart from its look: pause or continue the scrolling, save the
// stitched image to a file, copy it, or close. Every way out ends the capture and closes the bar.
// When the content has stopped moving the native side stops scrolling and says so; the bar then
// shows that the end is reached, and its button continues.

export const SCROLL_BAR_LABEL = 'scroll_renderbar_panel';

export interface ScrollBarState {
  monitorId: string;
  paused: boolean;
  // The end of the content is reached (`scroll_screenshot_end_reached`).
  ended: boolean;
}

function report(from: string): void {
  usage_reporter({ event_name: UsageEventName.SCROLL_SCREEN, content: { from } });
}

export class ScrollRenderBar {
  private state: ScrollBarState = { monitorId: '', paused: false, ended: false };
  private readonly listeners = new Set<(s: ScrollBarState) => void>();

  get(): ScrollBarState {
    return this.state;
  }

  subscribe(fn: (s: ScrollBarState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(change: Partial<ScrollBarState>): void {
    this.state = { ...this.state, ...change };
    for (const fn of this.listeners) fn(this.state);
  }

  // `start_screen_recording_event` {monitor_id}: nothing sends it during a long capture.
  started(monitorId: unknown): void {
    this.set({ monitorId: typeof monitorId === 'string' ? monitorId : this.state.monitorId, paused: false });
  }

  // `scroll_screenshot_end_reached`: true once the content stands still, false when the
  // scrolling goes on (the user turned the wheel, continued or paused).
  endReached(reached: unknown): void {
    this.set({ ended: reached === true });
  }

  // The button shows the new state even when the native side refuses it. At the end of the
  // content it continues.
  async togglePause(): Promise<void> {
    report('cancel_scroll');
    const paused = !this.state.paused && !this.state.ended;
    this.set({ paused, ended: false });
    try {
      await command('cancel_scroll_screenshot_event', { isCancelScroll: paused });
    } catch (err) {
      console.error(paused ? '暂停滚动失败:' : '继续滚动失败:', err);
    }
  }

  // Ends the capture (the overlay clears and hides, the work image goes) and closes the bar.
  close(): void {
    command('hide_scroll_screenshot_panel').catch((err: unknown) => console.error('结束长截图失败:', err));
    command('close_panel', { label: getCurrentWindow().label || SCROLL_BAR_LABEL }).catch((err: unknown) =>
      console.error('关闭控制条失败:', err),
    );
  }

  // Only a rejected invocation keeps the bar, to try again or close.
  private async saveThenClose(actionType: 'copy' | 'saveAs', filePath: string): Promise<void> {
    try {
      await command('save_scroll_screenshot', { monitorId: this.state.monitorId, actionType, filePath, autoSavePath: await autoSavePath() });
    } catch (err) {
      console.error('保存长截图失败:', err);
      return;
    }
    this.close();
  }

  // The download button: to a file; a cancelled dialog discards the capture.
  async download(): Promise<void> {
    let target: string | null = null;
    try {
      const choosing = chooseSaveDestination();
      report('download');
      target = await choosing;
    } catch (err) {
      console.error('选择保存位置失败:', err);
    }
    if (!target) {
      this.close();
      return;
    }
    await this.saveThenClose('saveAs', target);
  }

  // The check button: to the clipboard.
  async save(): Promise<void> {
    report('save');
    await this.saveThenClose('copy', '');
  }
}
