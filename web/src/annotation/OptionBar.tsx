import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode, type RefObject } from 'react';
import { Checkbox, InputNumber, Select } from 'antd';

import { useSystemTheme } from '../common/theme';
import { Icon } from './icons';
import { ARROW_HEAD_CHOICES, DASH_CHOICES, HIGHLIGHT_SHAPES, MAX_SERIAL_NUMBER, PALETTE, arrowHeadValue, type OptionPanel } from './presets';
import { useEditorState, useStyleSettings, useToolBarState } from './stores';
import { Tool } from './types';
import { clampSerial, levelOf, optionBarPlacement, parseDashPattern } from './optionMath';

// The option bar under (or above) the toolbar for the checked tool. Sizes here are CSS pixels.

function availableHeight(): number {
  return window.innerHeight / (window.devicePixelRatio || 1);
}

const Divider = () => <span className="k-screenshot-option-divider" />;

function SizeDots({ marked = true }: { marked?: boolean }) {
  const size = useStyleSettings((s) => s.size);
  const choose = (value: number) => {
    const style = useStyleSettings.getState();
    if (useToolBarState.getState().toolBarState === Tool.Mosaic && style.isMosaicRect) style.patchStyle({ isMosaicRect: false });
    style.setSize(value);
  };
  return (
    <span className="k-screenshot-size-dots">
      {[6, 10, 16].map((px, i) => (
        <button
          type="button"
          key={px}
          aria-label={`size-${i}`}
          data-testid={`size-dot-${i}`}
          className={['k-screenshot-size-dot', marked && size === i ? 'is-current' : ''].join(' ')}
          onClick={() => choose(i)}
        >
          <span style={{ width: px, height: px }} />
        </button>
      ))}
    </span>
  );
}

function FontIcons() {
  const fontSize = useStyleSettings((s) => s.fontSize);
  return (
    <span className="k-screenshot-size-dots">
      {[8, 12, 18].map((px, i) => (
        <button
          type="button"
          key={px}
          data-testid={`font-size-${i}`}
          className={['k-screenshot-font-icon', fontSize === i ? 'is-current' : ''].join(' ')}
          onClick={() => useStyleSettings.getState().setFontSize(i)}
        >
          <Icon name="icon-Text_Tools_Outlined" size={px} />
        </button>
      ))}
    </span>
  );
}

function Palette() {
  const color = useStyleSettings((s) => s.color);
  return (
    <span className="k-screenshot-palette">
      {PALETTE.map((c) => (
        <button
          type="button"
          key={c}
          data-testid={`swatch-${c}`}
          aria-label={c}
          className={['k-screenshot-swatch', c === '#FFFFFF' ? 'is-white' : ''].join(' ')}
          style={{ background: c }}
          onClick={() => useStyleSettings.getState().setColor(c)}
        >
          {color.toUpperCase() === c ? (
            <Icon name="icon-Check_Tools_Outlined" size={12} style={{ color: c === '#FFFFFF' ? '#000' : '#fff', fontWeight: 600 }} />
          ) : null}
        </button>
      ))}
    </span>
  );
}

function RectChecks({ round }: { round: boolean }) {
  const isRound = useStyleSettings((s) => s.isRound);
  const isFilled = useStyleSettings((s) => s.isFilled);
  return (
    <span className="k-screenshot-checks">
      {round ? (
        <Checkbox checked={isRound} onChange={(e) => useStyleSettings.getState().setIsRound(e.target.checked)}>
          圆角
        </Checkbox>
      ) : null}
      <Checkbox checked={isFilled} onChange={(e) => useStyleSettings.getState().setIsFilled(e.target.checked)}>
        实心
      </Checkbox>
    </span>
  );
}

function ArrowSelects({ upward }: { upward: boolean }) {
  const start = useStyleSettings((s) => s.startArrow);
  const end = useStyleSettings((s) => s.endArrow);
  const dash = useStyleSettings((s) => s.arrowDashPattern);
  const placement = upward ? 'topLeft' : 'bottomLeft';
  return (
    <span className="k-screenshot-arrow-selects">
      <Select
        className="k-screenshot-option-select"
        data-testid="arrow-head-select"
        value={arrowHeadValue(start, end)}
        placement={placement}
        popupMatchSelectWidth={false}
        onChange={(v: string) => {
          const c = ARROW_HEAD_CHOICES.find((x) => x.value === v);
          if (c) useStyleSettings.getState().setArrowHeads(c.start, c.end);
        }}
        options={ARROW_HEAD_CHOICES.map((c) => ({ value: c.value, label: <Icon name={c.icon} size={20} /> }))}
      />
      <Select
        className="k-screenshot-option-select"
        data-testid="dash-select"
        value={JSON.stringify(dash)}
        placement={placement}
        popupMatchSelectWidth={false}
        onChange={(v: string) => useStyleSettings.getState().setArrowDashPattern(parseDashPattern(v))}
        options={DASH_CHOICES.map((c) => ({ value: c.value, label: <Icon name={c.icon} size={20} /> }))}
      />
    </span>
  );
}

interface TrackProps {
  label: string;
  value: number;
  text: string;
  // Fraction 0 … 1 of the knob along the track.
  fraction: number;
  onFraction(fraction: number, dragging: boolean): void;
  testId: string;
}

// An 80-pixel track with a knob; a press on the track or on the wider area around it sets the
// value, dragging follows the pointer.
function Track({ label, text, fraction, onFraction, testId }: TrackProps) {
  const track = useRef<HTMLSpanElement>(null);
  const at = (e: { clientX: number }) => {
    const rect = track.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width));
  };
  const down = (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    onFraction(at(e), false);
  };
  const move = (e: ReactPointerEvent) => {
    if (e.buttons & 1) onFraction(at(e), true);
  };
  return (
    <span className="k-screenshot-slider">
      <span className="k-screenshot-slider-label">{label}</span>
      <span className="k-screenshot-slider-hit" data-testid={testId} onPointerDown={down} onPointerMove={move}>
        <span ref={track} className="k-screenshot-slider-track">
          <span className="k-screenshot-slider-fill" style={{ width: `${fraction * 100}%` }} />
          <span className="k-screenshot-slider-knob" style={{ left: `${fraction * 100}%` }} />
        </span>
      </span>
      <span className="k-screenshot-slider-value">{text}</span>
    </span>
  );
}

function LevelSlider({ label, field, testId }: { label: string; field: 'mosaicPixel' | 'highLightBlur'; testId: string }) {
  const value = useStyleSettings((s) => s[field]);
  const set = (f: number) => {
    const level = levelOf(f);
    if (level !== useStyleSettings.getState()[field]) useStyleSettings.getState().setStyle(field, level);
  };
  return <Track label={label} value={value} text={String(value)} fraction={(value - 1) / 9} onFraction={set} testId={testId} />;
}

function OpacitySlider() {
  const value = useStyleSettings((s) => s.highLightOpacity);
  const set = (f: number, dragging: boolean) => {
    const current = useStyleSettings.getState().highLightOpacity;
    if (dragging && Math.abs(f - current) <= 0.01) return;
    useStyleSettings.getState().setHighLightOpacity(Math.round(f * 1000) / 1000);
  };
  return <Track label="不透明度" value={value} text={`${Math.floor(value * 100)}%`} fraction={value} onFraction={set} testId="opacity-slider" />;
}

function IconChoice({ icon, current, onClick, testId }: { icon: string; current: boolean; onClick(): void; testId: string }) {
  return (
    <button type="button" data-testid={testId} className={['k-screenshot-icon-choice', current ? 'is-current' : ''].join(' ')} onClick={onClick}>
      <Icon name={icon} size={20} />
    </button>
  );
}

function MosaicControls() {
  const mode = useStyleSettings((s) => s.mosaicMode);
  const isRect = useStyleSettings((s) => s.isMosaicRect);
  return (
    <>
      <IconChoice icon="icon-Mosaic_Tools_Outlined" testId="mosaic-mode-mosaic" current={mode === 'mosaic'} onClick={() => useStyleSettings.getState().setMosaicMode('mosaic')} />
      <IconChoice icon="icon-Gaussianblur_Tools_Outlined" testId="mosaic-mode-blur" current={mode === 'gaussianblur'} onClick={() => useStyleSettings.getState().setMosaicMode('gaussianblur')} />
      <Divider />
      <SizeDots marked={!isRect} />
      <span style={{ width: 10 }} />
      <IconChoice icon="icon-Dimensions_Tools_Outlined" testId="mosaic-rect-toggle" current={isRect} onClick={() => useStyleSettings.getState().setIsMosaicRect(!isRect)} />
      <Divider />
      <LevelSlider label="像素" field="mosaicPixel" testId="pixel-slider" />
    </>
  );
}

function HighlightControls() {
  const shape = useStyleSettings((s) => s.highLightStroke);
  return (
    <>
      {HIGHLIGHT_SHAPES.map((h) => (
        <IconChoice key={h.value} icon={h.icon} testId={`highlight-shape-${h.value}`} current={shape === h.value} onClick={() => useStyleSettings.getState().setHighLightStroke(h.value)} />
      ))}
      <Divider />
      <OpacitySlider />
      <Divider />
      <LevelSlider label="高斯模糊" field="highLightBlur" testId="blur-slider" />
    </>
  );
}

function SerialInput() {
  const showNumber = useStyleSettings((s) => s.showNumber);
  const serialNumber = useStyleSettings((s) => s.serialNumber);
  const selectedCallout = useEditorState((s) => s.hasSelection) && showNumber > 0;
  const shown = selectedCallout ? showNumber : Math.min(serialNumber, MAX_SERIAL_NUMBER);
  return (
    <span className="k-screenshot-serial">
      <span>序号: </span>
      <InputNumber
        data-testid="serial-input"
        className="k-screenshot-serial-input"
        size="small"
        min={1}
        max={MAX_SERIAL_NUMBER}
        value={shown}
        controls={false}
        onChange={(v) => {
          const n = clampSerial(typeof v === 'number' ? v : null);
          const editor = useEditorState.getState().editor;
          if (editor) editor.setSelectedSerialNumber(n);
          else useStyleSettings.getState().patchStyle({ serialNumber: n });
        }}
      />
    </span>
  );
}

function contents(panel: OptionPanel, upward: boolean): ReactNode {
  switch (panel) {
    case 'rect':
      return (
        <>
          <SizeDots />
          <Divider />
          <Palette />
          <Divider />
          <RectChecks round />
        </>
      );
    case 'ellipse':
      return (
        <>
          <SizeDots />
          <Divider />
          <Palette />
          <Divider />
          <RectChecks round={false} />
        </>
      );
    case 'arrow':
      return (
        <>
          <ArrowSelects upward={upward} />
          <Divider />
          <SizeDots />
          <Divider />
          <Palette />
        </>
      );
    case 'thickness':
      return (
        <>
          <SizeDots />
          <Divider />
          <Palette />
        </>
      );
    case 'font':
      return (
        <>
          <FontIcons />
          <Divider />
          <Palette />
        </>
      );
    case 'serialNumber':
      return (
        <>
          <SizeDots />
          <Divider />
          <Palette />
          <Divider />
          <SerialInput />
        </>
      );
    case 'mosaic':
      return <MosaicControls />;
    case 'highlight':
      return <HighlightControls />;
  }
}

export interface OptionBarProps {
  panel: OptionPanel;
  // The toolbar the bar is attached to; the bar's offset parent (it is rendered inside the
  // toolbar element) when not given.
  toolbar?: RefObject<HTMLElement | null>;
}

// Placed in the toolbar's own coordinates: it is rendered inside the toolbar element. It stays
// invisible until its place is decided, and is placed again when the window is resized.
export function OptionBar({ panel, toolbar }: OptionBarProps) {
  const theme = useSystemTheme();
  const bar = useRef<HTMLDivElement>(null);
  const [upward, setUpward] = useState(false);
  const place = (): boolean => {
    const el = bar.current;
    const host = toolbar?.current ?? (el?.offsetParent as HTMLElement | null);
    if (!el || !host) return false;
    const rect = host.getBoundingClientRect();
    const p = optionBarPlacement(rect.top, rect.bottom, availableHeight());
    el.style.top = `${p.offset - host.clientTop}px`;
    el.style.left = `${-host.clientLeft}px`;
    el.style.visibility = 'visible';
    return p.upward;
  };
  const latest = useRef(place);
  useLayoutEffect(() => {
    latest.current = place;
    place();
  });
  useEffect(() => {
    const resized = () => setUpward(latest.current());
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return (
    <div
      ref={bar}
      data-testid={`option-bar-${panel}`}
      className={['k-screenshot-option-bar', theme === 'dark' ? 'is-dark' : ''].join(' ')}
      style={{ visibility: 'hidden' }}
      onPointerDown={(e) => {
        e.stopPropagation();
        setUpward(place());
      }}
      onMouseDown={(e) => {
        e.stopPropagation();
        // Its buttons leave the keyboard focus where it was, as the toolbar's do.
        if ((e.target as HTMLElement).closest('button')) e.preventDefault();
      }}
      onClick={stop}
      onDoubleClick={stop}
    >
      {contents(panel, upward)}
    </div>
  );
}
