import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../src/report/usageReporter', async (original) => ({
  ...(await original<typeof import('../../../src/report/usageReporter')>()),
  usage_reporter: vi.fn(),
}));

import { ScrollRenderBar } from '../../../src/pages/index/views/scrollRenderBar';
import { startCapture } from '../../../src/pages/scrollScreenshot/actions';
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
    await vi.advanceTimersByTimeAsync(1000);
    expect(useScroll.getState().isStart).toBe(false);
    await vi.advanceTimersByTimeAsync(200);
    startCapture();
    await vi.advanceTimersByTimeAsync(3000);
    const starts = core.sent().filter(([c]) => c === 'start_scroll_screenshot_event');
    expect(starts).toEqual([
      ['start_scroll_screenshot_event', { label: 'scroll_screenshot_panel_all', screenId: 'all', x: 100, y: 100, width: 800, height: 600, scaleFactor: 1 }],
    ]);
    expect(names(core)).toContain('plugin:window|set_ignore_cursor_events');
    expect(useScroll.getState().isRecording).toBe(true);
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
