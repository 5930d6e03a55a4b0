import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Spin } from 'antd';
import { CopyOutlined, DeleteOutlined, EditOutlined, PictureOutlined, RedoOutlined } from '@ant-design/icons';

import { imageSourceOf, useGifEdit, type BoardElement } from './GifEditContext';
import { useVideoStore } from './stores';
import { renderScaledTextImage } from './text/textImage';

// The layer over the video that holds the text and sticker images. Board pixels are CSS
// pixels of the video area; the export scales them to the recording.

const MIN_WIDTH = 50;
const MOVE_STEP = 2;
const CLICK_SLOP = 5;

export function normaliseAngle(deg: number): number {
  const r = deg % 360;
  return r < 0 ? r + 360 : r;
}

// Toolbar position of the selected element; not rotated with it, and lifted when the element
// is turned upside down so that it does not sit on the rotate handle.
export function toolbarPosition(e: Pick<BoardElement, 'x' | 'y' | 'width' | 'rotation'>) {
  const lifted = e.rotation >= 90 && e.rotation < 240;
  return { left: e.x + e.width / 2 - 42, top: e.y - 42 - (lifted ? 60 : 0) };
}

type Corner = 'tl' | 'tr' | 'bl' | 'br';

// New box of a corner drag: only the horizontal movement counts, the aspect ratio stays, and
// the opposite edges stay in place.
export function resizeBox(start: Pick<BoardElement, 'x' | 'y' | 'width' | 'height' | 'originalWidth' | 'originalHeight'>, corner: Corner, dx: number) {
  const ratio = start.originalWidth / start.originalHeight;
  const right = corner === 'br' || corner === 'tr';
  const width = Math.max(MIN_WIDTH, right ? start.width + dx : start.width - dx);
  const height = width / ratio;
  const x = right ? start.x : start.x + start.width - width;
  const y = corner === 'tl' || corner === 'tr' ? start.y + start.height - height : start.y;
  return { x, y, width, height, scale: width / start.originalWidth };
}

function OverlayElement({ element, gestureEnded }: { element: BoardElement; gestureEnded(moved: boolean): void }) {
  const edit = useGifEdit();
  const { activeElementId, updateElement, selectElement, duplicateElement, duplicateTextElement, deleteElement, setActiveTab, textConfigForm } = edit;
  const selected = activeElementId === element.id;
  const [loaded, setLoaded] = useState<'loading' | 'ok' | 'failed'>('loading');
  const [rotating, setRotating] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const renderTimer = useRef(0);

  useEffect(() => () => window.clearTimeout(renderTimer.current), []);

  // Handles (resize, rotate) never count as a click on the element.
  const gesture = (onMove: (ev: PointerEvent, dx: number, dy: number) => void, onEnd?: () => void, handle = false) => (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const x0 = e.clientX;
    const y0 = e.clientY;
    let lastX = x0;
    let lastY = y0;
    let moved = false;
    const move = (ev: PointerEvent) => {
      if (Math.abs(ev.clientX - lastX) > MOVE_STEP || Math.abs(ev.clientY - lastY) > MOVE_STEP) moved = true;
      lastX = ev.clientX;
      lastY = ev.clientY;
      onMove(ev, ev.clientX - x0, ev.clientY - y0);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      onEnd?.();
      gestureEnded(moved || handle);
      if (!moved && !handle) clickElement();
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const clickElement = () => selectElement(selected ? null : element.id);

  const startMove = gesture((_ev, dx, dy) => {
    updateElement(element.id, { x: startRef.current.x + dx, y: startRef.current.y + dy });
  });
  const startRef = useRef(element);
  const remember = (e: ReactPointerEvent) => {
    startRef.current = element;
    return e;
  };

  const startResize = (corner: Corner) => {
    let last: ReturnType<typeof resizeBox> | null = null;
    const render = () => {
      window.clearTimeout(renderTimer.current);
      renderTimer.current = 0;
      const target = last;
      if (!target || element.type !== 'text') return;
      renderScaledTextImage(textConfigForm, target.scale).then(
        (url) => updateElement(element.id, { imageUrl: url, width: target.width, height: target.height, scale: target.scale }),
        (err: unknown) => console.error('生成文本图片失败:', err),
      );
    };
    return gesture(
      (_ev, dx) => {
        last = resizeBox(startRef.current, corner, dx);
        updateElement(element.id, last);
        if (element.type === 'text') {
          window.clearTimeout(renderTimer.current);
          renderTimer.current = window.setTimeout(render, 300);
        }
      },
      () => {
        if (renderTimer.current) render();
      },
      true,
    );
  };

  const startRotate = (e: ReactPointerEvent) => {
    const r = box.current!.getBoundingClientRect();
    const cx = r.left + r.width / 2;
    const cy = r.top + r.height / 2;
    const angle = (ev: { clientX: number; clientY: number }) => (Math.atan2(ev.clientY - cy, ev.clientX - cx) * 180) / Math.PI;
    const a0 = angle(e);
    const r0 = element.rotation;
    setRotating(true);
    gesture(
      (ev) => updateElement(element.id, { rotation: normaliseAngle(r0 + angle(ev) - a0) }),
      () => setRotating(false),
      true,
    )(e);
  };

  const duplicate = () => {
    const id = edit.generateId();
    if (element.type === 'text') duplicateTextElement(element.id, id);
    duplicateElement(element.id, id);
  };
  const remove = () => {
    deleteElement(element.id);
    selectElement(null);
  };

  const bar = toolbarPosition(element);
  return (
    <>
      <div
        ref={box}
        className={['k-screenshot-board-element', selected ? 'is-selected' : ''].join(' ')}
        data-testid="board-element"
        data-type={element.type}
        style={{ left: element.x, top: element.y, width: element.width, height: element.height, transform: `rotate(${element.rotation}deg)` }}
        onPointerDown={(e) => startMove(remember(e))}
      >
        {loaded === 'loading' && <Spin size="small" className="k-screenshot-board-spin" />}
        {loaded === 'failed' ? (
          <PictureOutlined className="k-screenshot-board-broken" />
        ) : (
          <img
            src={imageSourceOf(element.imageUrl, element.type)}
            alt=""
            draggable={false}
            onLoad={() => setLoaded('ok')}
            onError={() => setLoaded('failed')}
          />
        )}
        {selected && (
          <>
            {(['tl', 'tr', 'bl', 'br'] as const).map((c) => (
              <span
                key={c}
                className={`k-screenshot-board-corner is-${c}`}
                data-testid={`corner-${c}`}
                onPointerDown={(e) => startResize(c)(remember(e))}
              />
            ))}
            <span className="k-screenshot-board-rotate" data-testid="rotate-handle" onPointerDown={(e) => startRotate(remember(e))}>
              <RedoOutlined />
            </span>
          </>
        )}
      </div>
      {selected && !rotating && (
        <div className="k-screenshot-board-toolbar" style={{ left: bar.left, top: bar.top }} data-testid="element-toolbar">
          <button type="button" title="复制" data-testid="element-copy" onPointerDown={(e) => e.stopPropagation()} onClick={duplicate}>
            <CopyOutlined />
          </button>
          <button type="button" title="删除" data-testid="element-delete" onPointerDown={(e) => e.stopPropagation()} onClick={remove}>
            <DeleteOutlined />
          </button>
          {element.type === 'text' && (
            <button type="button" title="编辑" data-testid="element-edit" onPointerDown={(e) => e.stopPropagation()} onClick={() => setActiveTab('text')}>
              <EditOutlined />
            </button>
          )}
        </div>
      )}
    </>
  );
}

export function OverlayBoard() {
  const edit = useGifEdit();
  const { elements, boardRef, activeElementId, selectElement, clipboardElement, duplicateElement, duplicateTextElement, deleteElement } = edit;
  const width = useVideoStore((s) => s.renderWidth);
  const height = useVideoStore((s) => s.renderHeight);
  const justMoved = useRef(false);
  const moveTimer = useRef(0);

  useEffect(() => () => window.clearTimeout(moveTimer.current), []);

  // A moved element is selected 150 ms after the release, with its settings in the form.
  const gestureEnded = (id: string) => (moved: boolean) => {
    if (!moved) return;
    justMoved.current = true;
    window.clearTimeout(moveTimer.current);
    moveTimer.current = window.setTimeout(() => {
      justMoved.current = false;
      selectElement(id);
    }, 150);
  };

  // Copy, paste and delete keys, except while typing.
  const state = useRef({ elements, activeElementId });
  useEffect(() => {
    state.current = { elements, activeElementId };
  }, [elements, activeElementId]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      const { elements: list, activeElementId: id } = state.current;
      const active = list.find((el) => el.id === id);
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === 'c' && active) {
        clipboardElement.current = JSON.parse(JSON.stringify(active)) as BoardElement;
      } else if (mod && e.key.toLowerCase() === 'v' && clipboardElement.current) {
        const source = list.find((el) => el.id === clipboardElement.current!.id);
        if (!source) return;
        const newId = edit.generateId();
        if (source.type === 'text') duplicateTextElement(source.id, newId);
        if (duplicateElement(source.id, newId)) selectElement(newId);
      } else if (e.key === 'Backspace' && active) {
        deleteElement(active.id);
        selectElement(null);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [clipboardElement, deleteElement, duplicateElement, duplicateTextElement, edit, selectElement]);

  const onBackground = (e: ReactPointerEvent) => {
    if (e.target !== e.currentTarget || e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const up = (ev: PointerEvent) => {
      window.removeEventListener('pointerup', up);
      if (Math.abs(ev.clientX - x0) < CLICK_SLOP && Math.abs(ev.clientY - y0) < CLICK_SLOP && state.current.activeElementId) selectElement(null);
    };
    window.addEventListener('pointerup', up);
  };

  return (
    <div className="k-screenshot-board" ref={boardRef} data-testid="overlay-board" style={{ width, height }} onPointerDown={onBackground}>
      {elements.map((el) => (
        <OverlayElement key={el.id} element={el} gestureEnded={gestureEnded(el.id)} />
      ))}
    </div>
  );
}
