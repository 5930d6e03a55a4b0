import { command } from '../../../bridge/commands';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';

// The recording control bar's clock and buttons, apart from its look: the elapsed time against
// the limit (30 s for a GIF, else 30 minutes), pause, resume and the end of the recording.

export const BAR_LABEL = 'recorder_bar_panel';

export interface BarState {
  duration: number;
  format: string;
  maxDuration: number;
  isPause: boolean;
  busy: boolean;
}

// Two-digit minutes (going on past 59), a colon and two-digit seconds.
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

export function limitFor(format: string): number {
  return format === 'gif' ? 30 : 1800;
}

const INITIAL: BarState = { duration: 0, format: 'mp4', maxDuration: 1800, isPause: false, busy: false };

export class RecorderBar {
  private state: BarState = { ...INITIAL };
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly listeners = new Set<(s: BarState) => void>();

  get(): BarState {
    return this.state;
  }

  subscribe(fn: (s: BarState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(change: Partial<BarState>): void {
    this.state = { ...this.state, ...change };
    for (const fn of this.listeners) fn(this.state);
  }

  private startTimer(): void {
    this.stopTimer();
    this.timer = setInterval(() => this.tick(), 1000);
  }

  private stopTimer(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  private reset(): void {
    this.stopTimer();
    this.set({ ...INITIAL });
  }

  // The native side's `start_screen_recording_event`.
  start(format: string): void {
    this.reset();
    this.set({ format, maxDuration: limitFor(format) });
    this.startTimer();
  }

  // The limit shown for one second ends the recording.
  private tick(): void {
    if (this.state.duration >= this.state.maxDuration) {
      this.reset();
      command('stop_screen_recording_event')
        .catch((err: unknown) => console.error('结束录制失败: ', err))
        .finally(() => closeBar());
      return;
    }
    this.set({ duration: this.state.duration + 1 });
  }

  async pause(): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: true });
    await new Promise((resolve) => setTimeout(resolve, 10));
    try {
      await command('pause_screen_recording_event');
      this.stopTimer();
      this.set({ isPause: true });
    } catch (err) {
      console.error('暂停录制失败: ', err);
    } finally {
      this.set({ busy: false });
    }
  }

  async resume(): Promise<void> {
    if (this.state.busy) return;
    this.set({ busy: true });
    try {
      await command('resume_screen_recording_event');
      if (this.timer === undefined) {
        this.set({ isPause: false });
        this.startTimer();
      }
    } catch (err) {
      console.error('继续录制失败: ', err);
    } finally {
      this.set({ busy: false });
    }
  }

  async end(): Promise<void> {
    if (this.state.busy || this.state.duration === 0) return;
    this.set({ busy: true });
    usage_reporter({ event_name: UsageEventName.SCREEN_RECORDING, content: { from: this.state.format } });
    this.reset();
    try {
      await command('stop_screen_recording_event');
    } catch (err) {
      console.error('结束录制失败: ', err);
    } finally {
      this.set({ busy: false });
      closeBar();
    }
  }
}

function closeBar(): void {
  command('close_panel', { label: BAR_LABEL }).catch((err: unknown) => console.error('关闭控制条失败: ', err));
}
