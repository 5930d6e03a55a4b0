import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { Tooltip } from 'antd';

import { command } from '../../bridge/commands';
import { Icon } from '../../annotation/icons';
import { useSystemTheme } from '../../common/theme';
import { dragRect, draggedToolbarPosition, toolbarPosition, type Direction, type Point, type Rect } from '../../overlay/region';
import { SelectionHandles, SelectionOutline, SizeLabel } from '../../overlay/SelectionFrame';
import { downloadSelection, saveSelection, startCapture } from './actions';
import { adjustSelection } from './geometry';
import { usePreview } from './preview';
import { hasSelection, onReset, resetAndQuit, useScroll } from './state';
import './scrollScreenshot.css';

const DIM = 'rgba(0, 0, 0, 0.3)';
const TOOLBAR_HEIGHT = 44;

// Shown until the start button has been used once; for the rest of the page's life after.
let hintDone = false;

function Dimming({ cut, width, height }: { cut: Rect | null; width: number; height: number }) {
  const box = (x: number, y: number, w: number, h: number) => (
    <div className="k-screenshot-dim" style={{ left: x, top: y, width: Math.max(0, w), height: Math.max(0, h), background: DIM }} />
  );
  if (!cut) return box(0, 0, width, height);
  const right = cut.x + cut.width;
  const bottom = cut.y + cut.height;
  return (
    <>
      {box(0, 0, width, cut.y)}
      {box(0, bottom, width, height - bottom)}
      {box(0, cut.y, cut.x, cut.height)}
      {box(right, cut.y, width - right, cut.height)}
      <SelectionOutline rect={cut} />
    </>
  );
}

function ToolButton({ title, testId, dark, onClick, children }: { title?: string; testId: string; dark: boolean; onClick: () => void; children: React.ReactNode }) {
  const button = (
    <button type="button" data-testid={testId} className="k-screenshot-scroll-button" onClick={onClick}>
      {children}
    </button>
  );
  if (!title) return button;
  return (
    <Tooltip title={title} placement="top" color={dark ? '#282d32' : '#f7f7f7'} styles={{ body: { color: dark ? '#fff' : '#282d32' } }}>
      {button}
    </Tooltip>
  );
}

function Toolbar({ selection }: { selection: Rect }) {
  const { width, height } = useScroll();
  const dark = useSystemTheme() === 'dark';
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: TOOLBAR_HEIGHT });
  const [at, setAt] = useState<Point | null>(null);
  const moved = useRef(false);
  const grab = useRef<Point | null>(null);

  useEffect(() => onReset(() => (moved.current = false)), []);
  useLayoutEffect(() => {
    if (ref.current) setSize({ width: ref.current.offsetWidth, height: ref.current.offsetHeight || TOOLBAR_HEIGHT });
  }, []);
  useLayoutEffect(() => {
    if (moved.current || size.width === 0) return;
    const next = toolbarPosition(selection, size, { width, height });
    setAt((cur) => (cur && Math.abs(cur.x - next.x) <= 1 && Math.abs(cur.y - next.y) <= 1 ? cur : next));
  }, [selection, size, width, height]);

  useEffect(() => {
    const move = (e: MouseEvent) => {
      if (!grab.current) return;
      moved.current = true;
      const corner = { x: e.clientX - grab.current.x, y: e.clientY - grab.current.y };
      setAt(draggedToolbarPosition(corner, size, { width, height }));
    };
    const up = () => (grab.current = null);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [size, width, height]);

  const stop = (e: ReactMouseEvent) => e.stopPropagation();
  return (
    <div
      ref={ref}
      data-testid="scroll-toolbar"
      className="screen-recording-operations k-screenshot-scroll-toolbar"
      style={{
        left: at?.x ?? 0,
        top: at?.y ?? 0,
        opacity: at ? 1 : 0,
        background: dark ? '#282d32' : '#f7f7f7',
        color: dark ? '#fff' : '#282d32',
      }}
      onMouseDown={(e) => {
        e.stopPropagation();
        if (e.button !== 0 || e.target !== e.currentTarget || !at) return;
        grab.current = { x: e.clientX - at.x, y: e.clientY - at.y };
      }}
      onClick={stop}
      onDoubleClick={stop}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <ToolButton
        testId="scroll-start"
        dark={dark}
        onClick={() => {
          hintDone = true;
          startCapture();
        }}
      >
        <Icon name="icon-Play_Tools_Outlined" size={18} />
        <span className="k-screenshot-scroll-start-text">开始滚动</span>
      </ToolButton>
      <span className="k-screenshot-scroll-divider" />
      <ToolButton title="下载" testId="scroll-download" dark={dark} onClick={() => void downloadSelection()}>
        <Icon name="icon-Download_Tools_Outlined" size={20} />
      </ToolButton>
      <ToolButton title="关闭" testId="scroll-close" dark={dark} onClick={() => void resetAndQuit()}>
        <Icon name="icon-Close_Tools_Outlined" size={20} />
      </ToolButton>
      <ToolButton title="保存" testId="scroll-save" dark={dark} onClick={() => void saveSelection()}>
        <Icon name="icon-Check_Tools_Outlined" size={20} />
      </ToolButton>
    </div>
  );
}

function Tip({ selection, lines }: { selection: Rect; lines: string[] }) {
  return (
    <div
      className="k-screenshot-scroll-tip"
      data-testid="scroll-tip"
      style={{ left: selection.x + selection.width / 2, top: selection.y + selection.height / 2 }}
    >
      {lines.map((l) => (
        <div key={l}>{l}</div>
      ))}
    </div>
  );
}

function Preview() {
  const { canvas, pos, rows, revision, height } = usePreview();
  const holder = useRef<HTMLDivElement | null>(null);
  const shown = !!canvas && rows > 0;
  useLayoutEffect(() => {
    if (holder.current && canvas && canvas.parentElement !== holder.current) holder.current.replaceChildren(canvas);
  }, [canvas, shown]);
  if (!shown) return null;
  return (
    <div
      ref={holder}
      className="k-screenshot-scroll-preview"
      data-testid="scroll-preview"
      data-revision={revision}
      data-height={height}
      style={{ left: pos.x, top: pos.y, width: pos.width, height: pos.height }}
    />
  );
}

function Surface() {
  const state = useScroll();
  const { width, height, bounds, canDraw, isRecording, isStart, isMove, cursor } = state;
  const drag = useRef<{ start: Point; moved: boolean } | null>(null);
  const adjust = useRef<{ direction: Direction; start: Point; origin: Rect } | null>(null);
  const drawnSent = useRef(false);
  const [dragging, setDragging] = useState(false);
  const selection = hasSelection(bounds) ? bounds : null;

  useEffect(() => onReset(() => (drawnSent.current = false)), []);
  useEffect(() => {
    if (selection && !isMove && !drawnSent.current) {
      drawnSent.current = true;
      command('drawn_scroll_screenshot_event').catch((err: unknown) => console.error(err));
    }
  }, [selection, isMove]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !useScroll.getState().isRecording) void resetAndQuit();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const point = (e: ReactMouseEvent | MouseEvent): Point => ({ x: e.clientX, y: e.clientY });
  const area = { width, height };

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button !== 0 || !canDraw || selection || drag.current || isRecording) return;
    drag.current = { start: point(e), moved: false };
    useScroll.setState({ isMove: false });
  };

  const onMouseMove = (e: ReactMouseEvent) => {
    const p = point(e);
    if (drag.current) {
      drag.current.moved = true;
      setDragging(true);
      useScroll.setState({ bounds: dragRect(drag.current.start, p, area), isMove: true });
      return;
    }
    if (adjust.current) {
      const a = adjust.current;
      setDragging(true);
      useScroll.setState({ bounds: adjustSelection(a.direction, a.origin, p.x - a.start.x, p.y - a.start.y, area), isMove: true });
    }
  };

  const onMouseUp = (e: ReactMouseEvent) => {
    if (drag.current) {
      const d = drag.current;
      drag.current = null;
      if (d.moved) useScroll.setState({ bounds: dragRect(d.start, point(e), area) });
      useScroll.setState({ isMove: false, cursor: 'default' });
    }
    if (adjust.current) {
      adjust.current = null;
      useScroll.setState({ isMove: false });
    }
    setDragging(false);
  };

  const press = (direction: Direction, e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !selection || isRecording) return;
    e.stopPropagation();
    adjust.current = { direction, start: point(e), origin: selection };
  };

  const adjustable = selection && !isRecording;
  return (
    <div
      className="k-screenshot-overlay"
      data-testid="scroll-surface"
      style={{ width, height, cursor }}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      onContextMenu={(e) => {
        e.preventDefault();
        const s = useScroll.getState();
        if (!s.isRecording && s.canDraw) void resetAndQuit();
      }}
    >
      <Dimming cut={selection} width={width} height={height} />
      {adjustable && (
        <>
          <SelectionHandles rect={selection} moveTestId="scroll-move" onPress={press} />
          <SizeLabel rect={selection} area={area} testId="scroll-size" />
        </>
      )}
      {selection && !isRecording && !dragging && <Toolbar selection={selection} />}
      {selection && isStart && <Tip selection={selection} lines={['将鼠标移入选区域后将开始滚动截图', '截图过程中请不要手动滚动']} />}
      {selection && !isStart && !isRecording && !dragging && !hintDone && <Tip selection={selection} lines={['点击开始滚动进行长截图']} />}
      <Preview />
    </div>
  );
}

// The view of scrollScreenshot.html: nothing until the native side sends the drawing area.
export function ScrollScreenshotPage() {
  const width = useScroll((s) => s.width);
  return (
    <div className="k-screenshot-page" data-page="scrollScreenshot">
      {width > 0 && <Surface />}
    </div>
  );
}
