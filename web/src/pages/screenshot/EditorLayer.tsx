import { useEffect, useRef, useState } from 'react';

import type { AnnotationEditorRef } from '../../annotation/AnnotationEditor';
import { useEditorState } from '../../annotation/stores';
import type { EditorEvent } from '../../annotation/types';
import { ratio, setEditorClear } from './controller';
import { setEditorHandle } from './editorLink';
import { dropHeldInput, holdPress, serveHeldInput } from './editorInput';
import { raise } from './requests';
import { isNonEmpty, useOverlayUi, useSelectionState } from './state';

// The editor and its canvas engine load once the page is up, or when a capture comes: the
// overlay's page loads, and answers the capture shortcut, sooner without them.
type EditorModule = typeof import('../../annotation/AnnotationEditor');

let editorModule: EditorModule | null = null;
let editorLoading: Promise<EditorModule> | null = null;

export function preloadEditor(): Promise<EditorModule> {
  editorLoading ??= import('../../annotation/AnnotationEditor').then(
    (m) => (editorModule = m),
    (err: unknown) => {
      editorLoading = null;
      throw err;
    },
  );
  return editorLoading;
}

// The annotation editor over the frozen selection, from the moment editing mode starts: the
// native side paints the frozen desktop under it, so it needs no picture to take the pointer
// and the keys. The selection cropped by the native side comes later and becomes the source
// of the mosaic and highlight filters. It is rendered in the same turn as the tool key (the
// store's change renders at once), so no later event finds its place empty; until the editor
// itself exists, what comes is held for it (see editorInput).
export function EditorLayer() {
  const operation = useSelectionState((s) => s.operation);
  const bounds = useSelectionState((s) => s.bounds);
  const source = useOverlayUi((s) => s.editorSource);
  const [module, setModule] = useState<EditorModule | null>(editorModule);
  // The loaded source image, with the address it was loaded from.
  const [loaded, setLoaded] = useState<{ source: string; image: HTMLImageElement } | null>(null);
  const editor = useRef<AnnotationEditorRef | null>(null);
  const shown = operation && isNonEmpty(bounds);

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

  useEffect(() => {
    if (!shown || module) return;
    let current = true;
    preloadEditor().then(
      (m) => current && setModule(m),
      (err: unknown) => console.error(`[截图] 加载编辑器失败: ${String(err)}`),
    );
    return () => {
      current = false;
    };
  }, [shown, module]);

  const background = loaded && loaded.source === source ? loaded.image : null;

  useEffect(() => {
    if (!shown) return;
    setEditorClear(() => useEditorState.getState().setIsClear(true));
    return () => {
      setEditorClear(null);
      setEditorHandle(null);
      dropHeldInput();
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
  const Editor = module?.AnnotationEditor;
  return (
    <div
      className="k-screenshot-editor"
      style={{ left: bounds.x, top: bounds.y, width: bounds.width, height: bounds.height }}
      onMouseDown={(e) => {
        e.stopPropagation();
        holdPress(e.nativeEvent);
      }}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      {Editor && (
        <Editor
          ref={(h: AnnotationEditorRef | null) => {
            editor.current = h;
            setEditorHandle(h);
          }}
          width={bounds.width}
          height={bounds.height}
          devicePixelRatio={ratio()}
          background={background}
          onEvent={onEvent}
          onReady={(created) => serveHeldInput(created.canvas.upperCanvasEl)}
        />
      )}
    </div>
  );
}
