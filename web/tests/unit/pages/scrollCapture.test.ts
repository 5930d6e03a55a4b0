import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../src/report/usageReporter', async (original) => ({
  ...(await original<typeof import('../../../src/report/usageReporter')>()),
  usage_reporter: vi.fn(),
}));

import { ScrollRenderBar } from '../../../src/pages/index/views/scrollRenderBar';
import { startCapture } from '../../../src/pages/scrollScreenshot/actions';
import { PREVIEW_INTERVAL_MS, PreviewPixels, reloadPreview } from '../../../src/pages/scrollScreenshot/preview';
import { reset, useScroll } from '../../../src/pages/scrollScreenshot/state';
import { usage_reporter } from '../../../src/report/usageReporter';
import { installFakeCore } from '../support/fakeCore';

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(usage_reporter).mockClear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const names = (core: ReturnType<typeof installFakeCore>) => core.sent().map(([c]) => c);
const store = (values: Record<string, unknown>) => (args: unknown) => {
  const key = (args as { key: string }).key;
  return key in values ? [values[key], true] : [null, false];
};

function selected() {
  reset();
  useScroll.setState({ label: 'scroll_screenshot_panel_all', width: 1920, height: 1080, bounds: { x: 100, y: 100, width: 800, height: 600 }, isMove: false });
}

describe('the long-capture start', () => {
  it('starts once, 1.5 s after the first press, whatever the later presses', async () => {
    const core = installFakeCore('scroll_screenshot_panel_all');
    selected();
    startCapture();
    expect(useScroll.getState().isStart).toBe(true);
    await vi.advanceTimersByTimeAsync(1200);
    startCapture();
    await vi.advanceTimersByTimeAsync(3000);
    const starts = core.sent().filter(([c]) => c === 'start_scroll_screenshot_event');
    expect(starts).toEqual([
      ['start_scroll_screenshot_event', { label: 'scroll_screenshot_panel_all', screenId: 'all', x: 100, y: 100, width: 800, height: 600, scaleFactor: 1 }],
    ]);
    expect(names(core)).toContain('plugin:window|set_ignore_cursor_events');
    expect(useScroll.getState().isRecording).toBe(true);
    // The tip asking for the pointer in the selection stays until the native side says it is.
    expect(useScroll.getState().isStart).toBe(true);
  });

  it('takes the tip away when the start is refused', async () => {
    installFakeCore('scroll_screenshot_panel_all', {
      start_scroll_screenshot_event: () => {
        throw new Error('启动监听失败');
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    selected();
    startCapture();
    await vi.advanceTimersByTimeAsync(1500);
    expect(useScroll.getState().isStart).toBe(false);
  });

  it('starts nothing when the overlay is reset during the delay', async () => {
    const core = installFakeCore('scroll_screenshot_panel_all');
    selected();
    startCapture();
    await vi.advanceTimersByTimeAsync(1200);
    reset();
    await vi.advanceTimersByTimeAsync(3000);
    expect(names(core)).not.toContain('start_scroll_screenshot_event');
    expect(names(core)).not.toContain('plugin:window|set_ignore_cursor_events');
    expect(useScroll.getState().isRecording).toBe(false);
    // The next opening may start again.
    selected();
    startCapture();
    await vi.advanceTimersByTimeAsync(1500);
    expect(names(core)).toContain('start_scroll_screenshot_event');
  });
});

describe('the long-capture control bar', () => {
  it('pauses and continues on two clicks', async () => {
    const core = installFakeCore('scroll_renderbar_panel');
    const bar = new ScrollRenderBar();
    await bar.togglePause();
    expect(bar.get().paused).toBe(true);
    await bar.togglePause();
    expect(bar.get().paused).toBe(false);
    expect(core.sent()).toEqual([
      ['cancel_scroll_screenshot_event', { isCancelScroll: true }],
      ['cancel_scroll_screenshot_event', { isCancelScroll: false }],
    ]);
    expect(usage_reporter).toHaveBeenCalledWith({ event_name: 'scroll_screen', content: { from: 'cancel_scroll' } });
  });

  it('shows the end of the content and continues from there', async () => {
    const core = installFakeCore('scroll_renderbar_panel');
    const bar = new ScrollRenderBar();
    bar.endReached(true);
    expect(bar.get()).toMatchObject({ ended: true, paused: false });
    // The button continues at the end, and the end is forgotten.
    await bar.togglePause();
    expect(bar.get()).toMatchObject({ ended: false, paused: false });
    // Ended again, then the user scrolls on by hand: the native side says so.
    bar.endReached(true);
    bar.endReached(false);
    expect(bar.get().ended).toBe(false);
    await bar.togglePause();
    expect(bar.get().paused).toBe(true);
    expect(core.sent()).toEqual([
      ['cancel_scroll_screenshot_event', { isCancelScroll: false }],
      ['cancel_scroll_screenshot_event', { isCancelScroll: true }],
    ]);
  });

  it('copies with no gallery copy while copy_auto_save is off, then ends the capture and closes', async () => {
    const core = installFakeCore('scroll_renderbar_panel', { 'plugin:store|load': 1, 'plugin:store|get': store({ copy_auto_save: false }) });
    await new ScrollRenderBar().save();
    // Settings and path reads aside (the gallery path is resolved alongside the settings).
    expect(core.sent().filter(([c]) => !c.startsWith('plugin:store') && !c.startsWith('plugin:path'))).toEqual([
      ['save_scroll_screenshot', { monitorId: '', actionType: 'copy', filePath: '', autoSavePath: '' }],
      ['hide_scroll_screenshot_panel', undefined],
      ['close_panel', { label: 'scroll_renderbar_panel' }],
    ]);
  });

  it('downloads into the manual-save folder without a dialog', async () => {
    vi.setSystemTime(new Date(2026, 11, 16, 9, 8, 7));
    const core = installFakeCore('scroll_renderbar_panel', {
      'plugin:store|load': 1,
      'plugin:store|get': store({ manual_save_path: '/home/u/Pictures', manual_save: false }),
      'plugin:path|join': (args: unknown) => (args as { paths: string[] }).paths.join('/'),
    });
    await new ScrollRenderBar().download();
    const save = core.sent().find(([c]) => c === 'save_scroll_screenshot');
    expect(save?.[1]).toMatchObject({ actionType: 'saveAs', filePath: '/home/u/Pictures/kl_20261216090807.png' });
    expect(names(core)).not.toContain('plugin:dialog|save');
    expect(names(core).slice(-2)).toEqual(['hide_scroll_screenshot_panel', 'close_panel']);
  });

  it('discards the capture when the save dialog is cancelled', async () => {
    const core = installFakeCore('scroll_renderbar_panel', { 'plugin:store|load': 1, 'plugin:store|get': store({}), 'plugin:dialog|save': null });
    await new ScrollRenderBar().download();
    expect(names(core)).toContain('plugin:dialog|save');
    expect(names(core)).not.toContain('save_scroll_screenshot');
    expect(names(core).slice(-2)).toEqual(['hide_scroll_screenshot_panel', 'close_panel']);
  });

  it('stays open when the save is rejected', async () => {
    const core = installFakeCore('scroll_renderbar_panel', {
      save_scroll_screenshot: () => {
        throw new Error('invalid args');
      },
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await new ScrollRenderBar().save();
    expect(names(core)).not.toContain('close_panel');
  });
});

describe('the long-capture preview', () => {
  it('follows the steps at most once an interval, the last step always fetched', async () => {
    const core = installFakeCore('scroll_screenshot_panel_all', { get_scroll_screenshot_preview: null });
    reset();
    const fetches = () => core.sent().filter(([c]) => c === 'get_scroll_screenshot_preview').length;
    await reloadPreview();
    expect(fetches()).toBe(1);
    // Three steps within the interval: one fetch at its end.
    for (let i = 0; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(100);
      await reloadPreview();
    }
    expect(fetches()).toBe(1);
    await vi.advanceTimersByTimeAsync(PREVIEW_INTERVAL_MS);
    expect(fetches()).toBe(2);
    await vi.advanceTimersByTimeAsync(5 * PREVIEW_INTERVAL_MS);
    expect(fetches()).toBe(2);
    // After a quiet interval a step is fetched at once.
    await reloadPreview();
    expect(fetches()).toBe(3);
    // A fetch waiting when the overlay resets is dropped; the next opening fetches at once.
    await reloadPreview();
    reset();
    await vi.advanceTimersByTimeAsync(2 * PREVIEW_INTERVAL_MS);
    expect(fetches()).toBe(3);
    await reloadPreview();
    expect(fetches()).toBe(4);
  });

  const band = (y: number, rows: number, previewHeight: number, previewWidth = 2) => ({
    revision: 1,
    width: previewWidth * 3,
    height: previewHeight * 3,
    previewWidth,
    previewHeight,
    y,
    rows,
    data: '',
  });
  const rowsOf = (...values: number[]) => new Uint8ClampedArray(values.flatMap((v) => Array<number>(8).fill(v)));

  it('lays each band over the rows held, growing as the picture grows', () => {
    const p = new PreviewPixels();
    expect(p.apply(band(0, 2, 2), rowsOf(1, 2))).toBe(true);
    // A step rewrote the last row and added two.
    expect(p.apply(band(1, 3, 4), rowsOf(5, 6, 7))).toBe(true);
    expect(p.rows).toBe(4);
    expect(Array.from(p.data.subarray(0, 32))).toEqual(Array.from(rowsOf(1, 5, 6, 7)));
    // Room is kept for the next rows.
    expect(p.data.length).toBeGreaterThanOrEqual(32);
    expect(p.apply(band(4, 1, 5), rowsOf(8))).toBe(true);
    expect(Array.from(p.data.subarray(0, 40))).toEqual(Array.from(rowsOf(1, 5, 6, 7, 8)));
    // From the top: everything again, shorter too.
    expect(p.apply(band(0, 1, 1), rowsOf(9))).toBe(true);
    expect(p.rows).toBe(1);
    expect(Array.from(p.data.subarray(0, 8))).toEqual(Array.from(rowsOf(9)));
  });

  it('refuses a band that does not fit and keeps what it holds', () => {
    const cases: Array<[string, ReturnType<typeof band>, Uint8ClampedArray]> = [
      ['a gap below the rows held', band(3, 1, 4), rowsOf(1)],
      ['another width', band(1, 1, 2, 3), new Uint8ClampedArray(12)],
      ['pixels of the wrong length', band(1, 1, 2), new Uint8ClampedArray(7)],
      ['rows that do not reach the bottom', band(1, 1, 3), rowsOf(1)],
    ];
    for (const [name, b, data] of cases) {
      const p = new PreviewPixels();
      p.apply(band(0, 2, 2), rowsOf(1, 2));
      expect(p.apply(b, data), name).toBe(false);
      expect(p.rows, name).toBe(2);
      expect(Array.from(p.data.subarray(0, 16)), name).toEqual(Array.from(rowsOf(1, 2)));
    }
  });
});
