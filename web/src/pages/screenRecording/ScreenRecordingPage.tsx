import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { App, Button, Select, Switch } from 'antd';

import { command } from '../../bridge/commands';
import { listen } from '../../bridge/events';
import { useSystemTheme } from '../../common/theme';
import { followToolbarDrag, pressDragsToolbar } from '../../common/toolbarDrag';
import { draggedToolbarPosition, pickWindow, toolbarPosition, type Direction, type Point, type Rect } from '../../overlay/region';
import { SelectionHandles, SelectionOutline, SizeLabel } from '../../overlay/SelectionFrame';
import {
  adjustedRegion,
  countdownRegion,
  countdownSeconds,
  drawnRegion,
  PROPORTIONS,
  ratioOf,
  regionWithRatio,
  startRegion,
  type Proportion,
} from './geometry';
import { clearOverlay, hasRegion, useOverlay, type MicrophoneDevice, type RecordingSettings } from './state';
import { activateByCursor } from './wiring';
import './screenRecording.css';

const TOOLBAR_HEIGHT = 44;
const LIST_ROOM = 90;
const SOUND_ROOM = 160;
const SOUND_WIDTH = 416;

function closeOverlay(): void {
  clearOverlay();
  command('hide_fullscreen_panel', { panelType: 'screen_recording', flag: '' }).catch((err: unknown) =>
    console.error('关闭录屏窗口失败:', err),
  );
}

function setSettings(change: Partial<RecordingSettings>): void {
  const s = useOverlay.getState().settings;
  const next = { ...s, ...change };
  if (next.format === 'gif') {
    next.microphone = -1;
    next.speaker = false;
  }
  useOverlay.setState({ settings: next });
}

// Room the size label keeps from the surface's right border, whatever its text's width.
const SIZE_LABEL_ROOM = 90;

function SoundIcon({ muted }: { muted: boolean }) {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden style={{ verticalAlign: -2 }}>
      <path d="M2 5h2.5L8 2v10L4.5 9H2z" fill="currentColor" />
      {muted ? (
        <path d="M9.5 5l3 4M12.5 5l-3 4" stroke="currentColor" strokeWidth="1.3" />
      ) : (
        <path d="M9.8 4.6a3.2 3.2 0 0 1 0 4.8M11.3 3.2a5.2 5.2 0 0 1 0 7.6" fill="none" stroke="currentColor" strokeWidth="1.2" />
      )}
    </svg>
  );
}

function MicrophoneIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden className="shrink-0">
      <rect x="4.5" y="1" width="5" height="8" rx="2.5" fill="currentColor" />
      <path d="M2.5 6.5a4.5 4.5 0 0 0 9 0M7 11v2M4.5 13h5" fill="none" stroke="currentColor" strokeWidth="1.2" />
    </svg>
  );
}

// Shown by description, chosen by index; the start of a recording sends the chosen one's name.
function microphoneOptions(devices: MicrophoneDevice[]) {
  return [
    ...devices.map((d) => {
      const shown = d.description?.trim() || d.name;
      return { value: d.index, label: d.is_default ? `${shown} (默认)` : shown };
    }),
    { value: -1, label: '禁用' },
  ];
}

function Toolbar({ region, onStart }: { region: Rect; onStart: () => void }) {
  const { width, height, settings, microphoneDevices } = useOverlay();
  const dark = useSystemTheme() === 'dark';
  const ref = useRef<HTMLDivElement>(null);
  const [barWidth, setBarWidth] = useState(720);
  const [soundOpen, setSoundOpen] = useState(false);
  const sound = useRef<HTMLDivElement>(null);
  const [soundLeft, setSoundLeft] = useState(0);
  useEffect(() => {
    if (ref.current) setBarWidth(ref.current.offsetWidth);
  }, [settings, region.width]);
  // A position dragged by the user holds until the region changes.
  const [dragged, setDragged] = useState<{ region: Rect; at: Point } | null>(null);
  const placed = toolbarPosition(region, { width: barWidth, height: TOOLBAR_HEIGHT }, { width, height });
  const same = (a: Rect, b: Rect) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
  const at = dragged && same(dragged.region, region) ? dragged.at : placed;
  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    e.stopPropagation();
    const el = ref.current;
    if (!el || !pressDragsToolbar(e)) return;
    const size = { width: el.offsetWidth, height: TOOLBAR_HEIGHT };
    followToolbarDrag(el, e, at, (corner) => setDragged({ region, at: draggedToolbarPosition(corner, size, { width, height }) }));
  };
  useEffect(() => {
    if (sound.current && ref.current)
      setSoundLeft(at.x + sound.current.getBoundingClientRect().left - ref.current.getBoundingClientRect().left);
  }, [at.x, barWidth]);
  // Lists open upwards when the room below the toolbar's top is short; the sound panel also
  // shifts left where it would pass the surface's right edge.
  const below = height - at.y;
  const listPlacement = below < LIST_ROOM ? 'topLeft' : 'bottomLeft';
  const soundUp = below < SOUND_ROOM;
  const soundShift = Math.max(-soundLeft, Math.min(0, width - SOUND_WIDTH - soundLeft));
  const gif = settings.format === 'gif';
  const muted = !settings.speaker && settings.microphone === -1;
  const mics = microphoneOptions(microphoneDevices);
  const applySide = (side: 'width' | 'height', text: string) => {
    const value = Math.max(50, Number.isFinite(Number(text)) && text !== '' ? Math.round(Number(text)) : 50);
    const room = side === 'width' ? width - region.x : height - region.y;
    const next = { ...region, [side]: Math.min(value, room) };
    const ratio = settings.aspectRatio;
    useOverlay.setState({ bounds: ratio ? regionWithRatio(side === 'width' ? next : { ...next, width: next.height * ratio }, ratio, { width, height }) : next });
  };
  return (
    <div
      ref={ref}
      data-testid="recording-toolbar"
      className="k-screenshot-recording-toolbar"
      style={{ left: at.x, top: at.y, background: dark ? '#282d32' : '#f7f7f7', color: dark ? '#fff' : '#282d32' }}
      onMouseDown={onMouseDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      <label className="k-screenshot-recording-field">
        宽：
        <input
          key={`w${region.width}`}
          data-testid="region-width"
          defaultValue={Math.round(region.width)}
          onBlur={(e) => applySide('width', e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && applySide('width', e.currentTarget.value)}
        />
      </label>
      <label className="k-screenshot-recording-field">
        高：
        <input
          key={`h${region.height}`}
          data-testid="region-height"
          defaultValue={Math.round(region.height)}
          onBlur={(e) => applySide('height', e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && applySide('height', e.currentTarget.value)}
        />
      </label>
      <Select
        size="small"
        placement={listPlacement}
        data-testid="proportion"
        style={{ width: 92 }}
        value={settings.proportion}
        options={PROPORTIONS.map((p) => ({ value: p, label: p }))}
        onChange={(p: Proportion) => {
          const ratio = ratioOf(p);
          setSettings({ proportion: p, aspectRatio: ratio });
          if (ratio) useOverlay.setState({ bounds: regionWithRatio(region, ratio, { width, height }) });
        }}
      />
      <span className="k-screenshot-recording-divider" />
      <Select
        size="small"
        placement={listPlacement}
        style={{ width: 84 }}
        value={settings.clarity}
        options={['1080P', '720P', '480P'].map((c) => ({ value: c, label: c }))}
        onChange={(clarity: RecordingSettings['clarity']) => setSettings({ clarity })}
      />
      <Select
        size="small"
        placement={listPlacement}
        data-testid="format"
        style={{ width: 76 }}
        value={settings.format}
        options={[
          { value: 'mp4', label: 'MP4' },
          { value: 'gif', label: 'GIF' },
        ]}
        onChange={(format: RecordingSettings['format']) => setSettings({ format })}
      />
      <span className="k-screenshot-recording-divider" />
      <div className="relative" ref={sound}>
        <Button size="small" type="text" data-testid="sound" disabled={gif} onClick={() => setSoundOpen(!soundOpen)}>
          <SoundIcon muted={muted} /> 声音
        </Button>
        {soundOpen && !gif && (
          <div
            className="k-screenshot-recording-sound"
            data-testid="sound-panel"
            style={{ background: dark ? '#282d32' : '#fff', color: dark ? '#fff' : '#282d32', left: soundShift, [soundUp ? 'bottom' : 'top']: 36 }}
          >
            <div className="flex items-center gap-2">
              <MicrophoneIcon />
              <Switch
                size="small"
                checked={settings.microphone !== -1}
                onChange={(on) => {
                  const chosen = microphoneDevices.find((d) => d.is_default || d.name.includes('默认')) ?? microphoneDevices[0];
                  setSettings({ microphone: on && chosen ? chosen.index : -1 });
                }}
              />
              <Select
                size="small"
                placement={soundUp ? 'topLeft' : 'bottomLeft'}
                style={{ flex: 1 }}
                value={mics.some((m) => m.value === settings.microphone) ? settings.microphone : undefined}
                placeholder="选择麦克风"
                options={mics}
                onChange={(microphone: number) => setSettings({ microphone })}
              />
            </div>
            <div className="mt-2 flex items-center gap-2">
              <SoundIcon muted={!settings.speaker} />
              <Switch size="small" checked={settings.speaker} onChange={(speaker) => setSettings({ speaker })} />
              <Select
                size="small"
                placement={soundUp ? 'topLeft' : 'bottomLeft'}
                style={{ flex: 1 }}
                value={settings.speaker}
                options={[
                  { value: true, label: '录制系统声音' },
                  { value: false, label: '不录制系统声音' },
                ]}
                onChange={(speaker: boolean) => setSettings({ speaker })}
              />
            </div>
          </div>
        )}
      </div>
      <span className="k-screenshot-recording-divider" />
      <Button type="primary" size="small" data-testid="start-recording" onClick={onStart}>
        开始录制
      </Button>
      <Button size="small" type="text" data-testid="close-recording" aria-label="关闭" onClick={closeOverlay}>
        ✕
      </Button>
    </div>
  );
}

function Countdown({ region, remaining, onCancel, onSkip }: { region: Rect; remaining: number; onCancel: () => void; onSkip: () => void }) {
  return (
    <div
      data-testid="countdown"
      className="k-screenshot-recording-countdown"
      style={{ left: region.x + region.width / 2 - 75, top: region.y + region.height / 2 - 75 }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <span className="text-[64px] font-bold leading-none">{Math.max(0, Math.ceil(remaining - 1e-9))}</span>
      <span className="mt-2 flex gap-4 text-[12px]">
        <a data-testid="countdown-cancel" onClick={onCancel}>
          取消
        </a>
        <a data-testid="countdown-skip" onClick={onSkip}>
          跳过
        </a>
      </span>
    </div>
  );
}

function Surface() {
  const state = useOverlay();
  const { message } = App.useApp();
  const { width, height, bounds, canDraw, windows, underCursor, isRecording, showCountdown, label } = state;
  const drag = useRef<{ start: Point; moved: boolean } | null>(null);
  const adjust = useRef<{ handle: Direction; start: Point; origin: Rect } | null>(null);
  const drawnSent = useRef(false);
  const activity = useRef<ReturnType<typeof setTimeout>>();
  const ticker = useRef<ReturnType<typeof setInterval>>();
  const [remaining, setRemaining] = useState(3);
  const [dragging, setDragging] = useState(false);
  const region = hasRegion(bounds) ? bounds : null;

  useEffect(() => {
    activateByCursor();
    drawnSent.current = false;
    const stop = listen('screen_recording_drawn', () => useOverlay.setState({ canDraw: false, cursor: 'default', underCursor: null }));
    return () => {
      void stop.then((u) => u());
      clearInterval(ticker.current);
      clearTimeout(activity.current);
    };
  }, []);

  useEffect(() => {
    if (region && !dragging && !drawnSent.current) {
      drawnSent.current = true;
      command('drawn_screen_recording_event').catch((err: unknown) => console.error(err));
    }
  }, [region, dragging]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = useOverlay.getState();
      if (e.key === 'Escape' && !s.isRecording && !s.showCountdown && s.canDraw) closeOverlay();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const screenId = label.replace('screen_recording_panel_', '');
  const ratio = window.devicePixelRatio || 1;

  const endCountdown = (left: number) => {
    clearInterval(ticker.current);
    const r = useOverlay.getState().bounds;
    useOverlay.setState({ isRecording: true, showCountdown: false });
    if (!r) return;
    command('set_recording_start_time_event', { seconds: countdownSeconds(left), screenId, ...countdownRegion(r, ratio) }).catch((err: unknown) =>
      console.error('设置录制开始时间失败:', err),
    );
  };

  const start = () => {
    if (!region) return;
    const { settings, microphoneDevices } = useOverlay.getState();
    const gif = settings.format === 'gif';
    const device = microphoneDevices.find((d) => d.index === settings.microphone);
    command('start_screen_recording_event', {
      screenId,
      ...startRegion(region, ratio),
      clarity: settings.clarity,
      format: settings.format,
      microphone: gif || settings.microphone === -1 ? '' : (device?.name ?? ''),
      speaker: gif ? false : settings.speaker,
    }).catch((err: unknown) => {
      clearInterval(ticker.current);
      message.error('启动录制失败');
      window.alert(String(err));
      console.error('录制失败: ', err);
      clearOverlay();
    });
    let left = 3;
    setRemaining(left);
    useOverlay.setState({ showCountdown: true });
    ticker.current = setInterval(() => {
      left = Math.round((left - 0.1) * 10) / 10;
      setRemaining(left);
      if (left <= 0) endCountdown(left);
    }, 100);
  };

  const point = (e: ReactMouseEvent | MouseEvent): Point => ({ x: e.clientX, y: e.clientY });

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button === 2) return;
    if (e.button !== 0 || !canDraw || region || drag.current) return;
    drag.current = { start: point(e), moved: false };
    setDragging(true);
    useOverlay.setState({ isMove: false });
  };

  const onMouseMove = (e: ReactMouseEvent) => {
    clearTimeout(activity.current);
    activity.current = setTimeout(activateByCursor, 100);
    const p = point(e);
    if (drag.current) {
      drag.current.moved = true;
      useOverlay.setState({ bounds: drawnRegion(drag.current.start, p, { width, height }), isMove: true, underCursor: null });
      return;
    }
    if (adjust.current) {
      const a = adjust.current;
      useOverlay.setState({ bounds: adjustedRegion(a.handle, a.origin, p.x - a.start.x, p.y - a.start.y, { width, height }, state.settings.aspectRatio), isMove: true });
      return;
    }
    if (canDraw && !region) useOverlay.setState({ underCursor: pickWindow(windows, p) });
  };

  const onMouseUp = (e: ReactMouseEvent) => {
    if (drag.current) {
      const d = drag.current;
      drag.current = null;
      const picked = useOverlay.getState().underCursor;
      if (picked && !d.moved) {
        useOverlay.setState({ bounds: { x: picked.x, y: picked.y, width: picked.width, height: picked.height } });
      } else if (d.moved) {
        useOverlay.setState({ bounds: drawnRegion(d.start, point(e), { width, height }) });
      }
      useOverlay.setState({ isMove: false, cursor: 'default' });
      setDragging(false);
    }
    if (adjust.current) {
      adjust.current = null;
      useOverlay.setState({ isMove: false });
      setDragging(false);
    }
  };

  const pressHandle = (handle: Direction, e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !region || isRecording || showCountdown) return;
    e.stopPropagation();
    adjust.current = { handle, start: point(e), origin: region };
    setDragging(true);
  };

  const adjustable = region && !isRecording && !showCountdown;
  const cut = region ?? underCursor;
  return (
    <div
      className="k-screenshot-overlay"
      data-testid="recording-surface"
      style={{ width, height, cursor: state.cursor }}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      onMouseLeave={() => useOverlay.setState({ underCursor: null })}
      onContextMenu={(e) => {
        e.preventDefault();
        const s = useOverlay.getState();
        if (!s.isRecording && !s.showCountdown && s.canDraw) closeOverlay();
      }}
    >
      {/* The dimming around the cut is the window's (see wiring); the page draws the cut's outline. */}
      {cut && <SelectionOutline rect={cut} />}
      {adjustable && (
        <>
          <SelectionHandles rect={region} moveTestId="recording-move" onPress={pressHandle} />
          <SizeLabel rect={region} area={{ width, height }} testId="recording-size" reserve={SIZE_LABEL_ROOM} />
        </>
      )}
      {adjustable && !dragging && <Toolbar region={region} onStart={start} />}
      {region && showCountdown && (
        <Countdown
          region={region}
          remaining={remaining}
          onSkip={() => endCountdown(remaining)}
          onCancel={() => {
            clearInterval(ticker.current);
            useOverlay.setState({ showCountdown: false, isRecording: false });
            command('cancel_screen_recording_event').catch((err: unknown) => console.error('取消录制失败:', err));
          }}
        />
      )}
    </div>
  );
}

// The view of screenRecording.html: nothing until the native side sends the surface's size.
export function ScreenRecordingPage() {
  const width = useOverlay((s) => s.width);
  return (
    <div className="k-screenshot-page" data-page="screenRecording">
      {width > 0 && <Surface />}
    </div>
  );
}
