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

// The pause button shows the state the user asked for at once; the commands follow it one at a
// time (each names the state it wants, so none is read as its opposite), and a click that comes
// while one is under way only changes where they go. A change the native side refuses puts the
// button back to the state the recording is in.
export class RecorderBar {
  private state: BarState = { ...INITIAL };
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly listeners = new Set<(s: BarState) => void>();
  private paused = false; // what the native side has done
  private wanted = false; // what the user asked for
  private driving: Promise<void> | null = null;
  private ended = false;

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
    this.paused = this.wanted = this.ended = false;
    this.set({ format, maxDuration: limitFor(format) });
    this.startTimer();
  }

  // The limit shown for one second ends the recording.
  private tick(): void {
    if (this.state.duration >= this.state.maxDuration) {
      this.ended = true;
      this.reset();
      command('stop_screen_recording_event')
        .catch((err: unknown) => console.error('结束录制失败: ', err))
        .finally(() => closeBar());
      return;
    }
    this.set({ duration: this.state.duration + 1 });
  }

  // Shows `paused` (the clock stops or goes on with it) and has the recording follow.
  private show(paused: boolean): void {
    this.wanted = paused;
    this.set({ isPause: paused });
    if (paused) this.stopTimer();
    else if (this.timer === undefined) this.startTimer();
  }

  private want(paused: boolean): Promise<void> {
    if (this.ended) return Promise.resolve();
    this.show(paused);
    this.driving ??= this.drive().finally(() => {
      this.driving = null;
    });
    return this.driving;
  }

  private async drive(): Promise<void> {
    this.set({ busy: true });
    while (!this.ended && this.paused !== this.wanted) {
      const target = this.wanted;
      try {
        await command(target ? 'pause_screen_recording_event' : 'resume_screen_recording_event');
        this.paused = target;
      } catch (err) {
        console.error(target ? '暂停录制失败: ' : '继续录制失败: ', err);
        if (!this.ended) this.show(this.paused);
        break;
      }
    }
    this.set({ busy: false });
  }

  toggle(): Promise<void> {
    return this.want(!this.wanted);
  }

  pause(): Promise<void> {
    return this.want(true);
  }

  resume(): Promise<void> {
    return this.want(false);
  }

  // Waits for a change under way, then ends the recording.
  async end(): Promise<void> {
    if (this.ended || this.state.duration === 0) return;
    this.ended = true;
    usage_reporter({ event_name: UsageEventName.SCREEN_RECORDING, content: { from: this.state.format } });
    const pending = this.driving;
    this.reset();
    this.set({ busy: true });
    try {
      if (pending) await pending;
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
