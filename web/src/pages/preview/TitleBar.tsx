import { useRef, type MouseEvent as ReactMouseEvent } from 'react';
import { Tooltip } from 'antd';

import { command } from '../../bridge/commands';
import { dragMoving } from '../../common/window';
import { closeWindow } from './actions';
import { errorText, publishAction, setSliderScale } from './controller';
import { PreviewIcon } from './icons';
import { scaleAtFraction, sliderPercent, zoomLabel } from './model';
import { usePreviewState, useViewState, type PreviewAction } from './state';

// The title bar: it moves the window; in preview mode it holds the zoom slider and the view
// buttons, in both modes the window buttons.

const VIEW_BUTTONS: ReadonlyArray<{ label: string; icon: string; action: PreviewAction } | 'divider'> = [
  { label: '放大', icon: 'icon-EnlargeOutlined', action: 'enlarge' },
  { label: '缩小', icon: 'icon-CutdownOutlined', action: 'reduce' },
  { label: '原始大小', icon: 'icon-OriginalsizeOutlined', action: 'originalSize' },
  { label: '窗口大小', icon: 'icon-AdapttoscreenOutlined', action: 'windowSize' },
  'divider',
  { label: '水平翻转', icon: 'icon-HorizontallyflipOutlined', action: 'horizontalFlip' },
  { label: '垂直翻转', icon: 'icon-VerticalflipOutlined', action: 'verticalFlip' },
  { label: '逆时针旋转', icon: 'icon-AnticlockwiseOutlined', action: 'rotateCounterclockwise' },
  { label: '顺时针旋转', icon: 'icon-ClockwiseOutlined', action: 'rotateClockwise' },
  'divider',
  { label: '上一张', icon: 'icon-LeftOutlined', action: 'previous' },
  { label: '下一张', icon: 'icon-RightOutlined', action: 'next' },
];

// A slider change of this much or less while dragging is ignored.
const SLIDER_DEAD_BAND = 0.01;

function Divider() {
  return <span className="k-screenshot-preview-divider" />;
}

function ZoomSlider() {
  const scale = useViewState((s) => s.scale);
  const track = useRef<HTMLDivElement>(null);
  const percent = Math.min(100, Math.max(0, sliderPercent(scale)));

  const at = (clientX: number): number => {
    const rect = track.current!.getBoundingClientRect();
    return scaleAtFraction(rect.width > 0 ? (clientX - rect.left) / rect.width : 0);
  };
  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || !track.current) return;
    e.preventDefault();
    e.stopPropagation();
    setSliderScale(at(e.clientX));
    const move = (m: MouseEvent) => {
      const next = at(m.clientX);
      if (Math.abs(next - useViewState.getState().scale) > SLIDER_DEAD_BAND) setSliderScale(next);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  return (
    <div className="k-screenshot-preview-zoom">
      <div className="k-screenshot-preview-zoom-track" ref={track} data-testid="zoom-slider" onMouseDown={onMouseDown}>
        <div className="k-screenshot-preview-zoom-fill" style={{ width: `${percent}%` }} />
        <div className="k-screenshot-preview-zoom-knob" style={{ left: `${percent}%` }} />
      </div>
      <span className="k-screenshot-preview-zoom-label" data-testid="zoom-label">
        {zoomLabel(scale)}
      </span>
    </div>
  );
}

function windowAction(action: 'minimize' | 'maximize'): void {
  command('handle_window_action', { action }).catch((err: unknown) => console.error(`Window action failed: ${errorText(err)}`));
}

function WindowButton({ icon, label, onClick, danger }: { icon: string; label: string; onClick(): void; danger?: boolean }) {
  return (
    <button
      type="button"
      className={['k-screenshot-preview-button', 'is-window', danger ? 'is-close' : ''].join(' ')}
      aria-label={label}
      onClick={onClick}
    >
      <PreviewIcon name={icon} size={16} />
    </button>
  );
}

export function TitleBar() {
  const mode = usePreviewState((s) => s.mode);
  const stop = (e: ReactMouseEvent) => e.stopPropagation();
  return (
    <header className="k-screenshot-preview-titlebar" onMouseDown={dragMoving} data-testid="titlebar">
      {mode === 'preview' && (
        <div className="k-screenshot-preview-tools" onMouseDown={stop}>
          <ZoomSlider />
          {VIEW_BUTTONS.map((b, i) =>
            b === 'divider' ? (
              <Divider key={`d${i}`} />
            ) : (
              <Tooltip key={b.action} title={b.label} placement="bottom" arrow={false} mouseEnterDelay={0.3}>
                <button
                  type="button"
                  className="k-screenshot-preview-button"
                  aria-label={b.label}
                  data-action={b.action}
                  onClick={() => publishAction(b.action)}
                >
                  <PreviewIcon name={b.icon} />
                </button>
              </Tooltip>
            ),
          )}
        </div>
      )}
      <div className="k-screenshot-preview-window-buttons" onMouseDown={stop}>
        {mode === 'preview' && <Divider />}
        <WindowButton icon="icon-WindowZoom" label="最小化" onClick={() => windowAction('minimize')} />
        <WindowButton icon="icon-WindowMinimize" label="最大化" onClick={() => windowAction('maximize')} />
        <WindowButton icon="icon-WindowClose" label="关闭" danger onClick={() => void closeWindow()} />
      </div>
    </header>
  );
}
