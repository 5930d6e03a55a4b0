import { lazy, Suspense, useEffect, useRef, useState } from 'react';

import type { AnnotationEditorRef } from '../../annotation/AnnotationEditor';
import { useEditorState } from '../../annotation/stores';
import type { EditorEvent } from '../../annotation/types';
import { ratio, setEditorClear } from './controller';
import { setEditorHandle } from './editorLink';
import { raise } from './requests';
import { isNonEmpty, useOverlayUi, useSelectionState } from './state';

// The editor and its canvas engine load once the page is up (editing mode waits for its source
// image anyway): the overlay's page loads, and answers the capture shortcut, sooner without them.
const AnnotationEditor = lazy(() => import('../../annotation/AnnotationEditor').then((m) => ({ default: m.AnnotationEditor })));

export function preloadEditor(): void {
  void import('../../annotation/AnnotationEditor');
}

// The annotation editor over the frozen selection, once editing mode has its source image
// (the selection cropped by the native side).
export function EditorLayer() {
  const operation = useSelectionState((s) => s.operation);
  const bounds = useSelectionState((s) => s.bounds);
  const source = useOverlayUi((s) => s.editorSource);
  // The loaded source image, with the address it was loaded from.
  const [loaded, setLoaded] = useState<{ source: string; image: HTMLImageElement } | null>(null);
  const editor = useRef<AnnotationEditorRef | null>(null);

  useEffect(() => {
    if (!source) return;
    let current = true;
    const image = new Image();
    image.onload = () => current && setLoaded({ source, image });
    image.onerror = () => current && console.error('[截图] 编辑底图加载失败');
    image.src = source;
    return () => {
      current = false;
    };
  }, [source]);

  const background = loaded && loaded.source === source ? loaded.image : null;
  const shown = operation && isNonEmpty(bounds) && background !== null;

  useEffect(() => {
    if (!shown) return;
    setEditorClear(() => useEditorState.getState().setIsClear(true));
    return () => {
      setEditorClear(null);
      setEditorHandle(null);
    };
  }, [shown]);

  if (!shown) return null;
  const onEvent = (event: EditorEvent) => {
    if (event === 'pointDoubleTap') raise('copy');
    else if (event === 'destroy') {
      useEditorState.getState().setIsClear(false);
      raise('destroy');
    }
  };
  return (
    <div
      className="k-screenshot-editor"
      style={{ left: bounds.x, top: bounds.y, width: bounds.width, height: bounds.height }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      <Suspense fallback={null}>
        <AnnotationEditor
          ref={(h: AnnotationEditorRef | null) => {
            editor.current = h;
            setEditorHandle(h);
          }}
          width={bounds.width}
          height={bounds.height}
          devicePixelRatio={ratio()}
          background={background}
          onEvent={onEvent}
        />
      </Suspense>
    </div>
  );
}
