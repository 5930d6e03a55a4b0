import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../src/report/usageReporter', async (original) => ({
  ...(await original<typeof import('../../../src/report/usageReporter')>()),
  usage_reporter: vi.fn(),
}));

import { formatDuration, RecorderBar } from '../../../src/pages/index/views/recorderBar';
import { usage_reporter } from '../../../src/report/usageReporter';
import { deferred, installFakeCore, type Reply } from '../support/fakeCore';

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(usage_reporter).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const commands = (core: ReturnType<typeof installFakeCore>) =>
  core.sent().map(([c, a]) => (c === 'close_panel' ? `close_panel ${(a as { label: string }).label}` : c));

describe('the recording control bar', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [61, '01:01'],
    [1800, '30:00'],
    [3725, '62:05'],
  ])('shows %i seconds as %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each([
    ['gif', 30],
    ['mp4', 1800],
    ['MP4', 1800],
  ])('stops a %s recording itself one second after showing its limit of %i s', async (format, limit) => {
    const core = installFakeCore('recorder_bar_panel');
    const bar = new RecorderBar();
    bar.start(format);
    expect(bar.get().maxDuration).toBe(limit);
    await vi.advanceTimersByTimeAsync(limit * 1000);
    expect(bar.get().duration).toBe(limit);
    expect(core.sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(commands(core)).toEqual(['stop_screen_recording_event', 'close_panel recorder_bar_panel']);
    expect(bar.get().duration).toBe(0);
    // No usage report from the limit.
    expect(usage_reporter).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(5000);
    expect(commands(core)).toHaveLength(2);
  });

  it('pauses and resumes the clock, keeps it running when the pause fails, and ends with a report', async () => {
    let pauseFails = true;
    const replies: Record<string, Reply> = {
      pause_screen_recording_event: () => {
        if (pauseFails) throw 'busy';
        return null;
      },
    };
    const core = installFakeCore('recorder_bar_panel', replies);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bar = new RecorderBar();
    bar.start('mp4');
    // The end cannot be pressed before a second has passed.
    await bar.end();
    expect(core.sent()).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000);
    const pausing = bar.pause();
    await vi.advanceTimersByTimeAsync(10);
    await pausing;
    expect(bar.get().isPause).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bar.get().duration).toBe(3);
    pauseFails = false;
    const paused = bar.pause();
    await vi.advanceTimersByTimeAsync(10);
    await paused;
    expect(bar.get().isPause).toBe(true);
    await vi.advanceTimersByTimeAsync(5000);
    expect(bar.get().duration).toBe(3);
    await bar.resume();
    expect(bar.get().isPause).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bar.get().duration).toBe(4);
    await bar.end();
    expect(usage_reporter).toHaveBeenCalledWith({ event_name: 'screen_recording', content: { from: 'mp4' } });
    expect(commands(core).slice(-2)).toEqual(['stop_screen_recording_event', 'close_panel recorder_bar_panel']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(bar.get().duration).toBe(0);
  });

  it('shows each click at once and has the recording follow, one change at a time, never the opposite', async () => {
    const held: Array<ReturnType<typeof deferred>> = [];
    const hold = () => {
      const d = deferred();
      held.push(d);
      return d.promise;
    };
    const core = installFakeCore('recorder_bar_panel', {
      pause_screen_recording_event: hold,
      resume_screen_recording_event: hold,
    });
    const bar = new RecorderBar();
    bar.start('mp4');
    await vi.advanceTimersByTimeAsync(2000);
    // Pause, and resume clicked while the pause is under way: the bar follows the clicks.
    const first = bar.toggle();
    expect(bar.get()).toMatchObject({ isPause: true, busy: true });
    const second = bar.toggle();
    expect(bar.get().isPause).toBe(false);
    expect(commands(core)).toEqual(['pause_screen_recording_event']);
    held[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    // The pause done, the resume goes after it.
    expect(commands(core)).toEqual(['pause_screen_recording_event', 'resume_screen_recording_event']);
    held[1].resolve(null);
    await Promise.all([first, second]);
    expect(bar.get()).toMatchObject({ isPause: false, busy: false });
    // Two clicks during one change that cancel each other out send nothing more.
    const third = bar.toggle();
    bar.toggle();
    bar.toggle();
    expect(bar.get().isPause).toBe(true);
    held[2].resolve(null);
    await third;
    expect(commands(core)).toHaveLength(3);
    expect(bar.get()).toMatchObject({ isPause: true, busy: false });
    // A refused change puts the button back to the state the recording is in.
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const refused = bar.toggle();
    expect(bar.get().isPause).toBe(false);
    held[3].reject('busy');
    await refused;
    expect(bar.get()).toMatchObject({ isPause: true, busy: false });
    // The end waits for a change under way.
    const resuming = bar.toggle();
    const ending = bar.end();
    expect(commands(core).at(-1)).toBe('resume_screen_recording_event');
    held[4].resolve(null);
    await Promise.all([resuming, ending]);
    expect(commands(core).slice(-2)).toEqual(['stop_screen_recording_event', 'close_panel recorder_bar_panel']);
  });
});
