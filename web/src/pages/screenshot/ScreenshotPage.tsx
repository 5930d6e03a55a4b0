import { type MouseEvent as ReactMouseEvent } from 'react';

import { info as logInfo } from '../../bridge/log';
import { useToolBarState } from '../../annotation/stores';
import { Tool } from '../../annotation/types';
import { onPointerEnter, onPointerLeave, pressOverlay, selectionHit } from './controller';
import { copy } from './actions';
import { EditorLayer } from './EditorLayer';
import { Magnifier } from './Magnifier';
import { QrMarkers } from './QrMarkers';
import { raise } from './requests';
import { SizeLabel } from './SizeLabel';
import { Toolbar } from './Toolbar';
import { hasSelection, useBackgroundState, useSelectionState } from './state';

import './screenshot.css';

function pointOf(e: { clientX: number; clientY: number }) {
  return { x: e.clientX, y: e.clientY };
}

// Everything laid over the frozen desktop, which the native side paints under the transparent
// page, dimmed around the selection, with the selection's frame, handles and size label (see
// backdropMask): the page draws only what is opaque (toolbar, magnifier, editor, QR markers),
// so its frames cost what they change, at any desktop size. Drags and moves follow the
// pointer over the whole window (see installPointer).
function Overlay() {
  const address = useBackgroundState((s) => s.bgImageBlobUrl);
  const bgWidth = useBackgroundState((s) => s.bgWidth);
  const bgHeight = useBackgroundState((s) => s.bgHeight);
  const cursor = useSelectionState((s) => s.hoverCursor ?? s.cursor);
  const ratio = window.devicePixelRatio || 1;
  const width = bgWidth / ratio;
  const height = bgHeight / ratio;

  const onMouseDown = (e: ReactMouseEvent) => {
    if (e.button === 0) pressOverlay(pointOf(e));
  };

  const onDoubleClick = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    // Inside the selection it copies; on a handle it does nothing.
    const hit = selectionHit(pointOf(e));
    if (hit) {
      if (hit === 'move') raise('copy');
      return;
    }
    if (!useBackgroundState.getState().image) return;
    if (hasSelection()) {
      if (useToolBarState.getState().toolBarState === Tool.Text) return;
      logInfo('double click save').catch(() => undefined);
      raise('copy');
    } else {
      void copy(true);
    }
  };

  if (!address) return null;
  return (
    <div
      className="k-screenshot-overlay"
      data-testid="overlay"
      style={{ width, height, cursor }}
      onMouseDown={onMouseDown}
      onMouseEnter={onPointerEnter}
      onMouseLeave={onPointerLeave}
      onDoubleClick={onDoubleClick}
      onContextMenu={(e) => {
        e.preventDefault();
        if (e.button === 2) raise('cancel');
      }}
    >
      <SizeLabel />
      <EditorLayer />
      <QrMarkers />
      <Toolbar />
      <Magnifier width={width} height={height} />
    </div>
  );
}

export function ScreenshotPage() {
  return (
    <div className="k-screenshot-page" data-page="screenshot">
      <Overlay />
    </div>
  );
}
