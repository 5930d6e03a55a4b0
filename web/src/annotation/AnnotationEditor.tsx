import { forwardRef, useEffect, useImperativeHandle, useRef, type CSSProperties } from 'react';

import { AnnotationEditor as Editor, type LayerExport } from './editor';
import type { SourcePicture } from './sources';
import { useEditorState } from './stores';
import type { EditorEvent, HistoryEntry, ShapeRecord } from './types';

export interface AnnotationEditorProps {
  // Size of the surface in CSS pixels; the mask comes out at these times the ratio, rounded.
  width: number;
  height: number;
  devicePixelRatio: number;
  // The picture under the surface (device pixels), sampled by mosaic, blur and highlight.
  background?: SourcePicture | null;
  onEvent?: (event: EditorEvent) => void;
  // Called once the engine-side editor exists (after each new surface), with it.
  onReady?: (editor: Editor) => void;
  className?: string;
  style?: CSSProperties;
}

export interface AnnotationEditorRef {
  // "data:image/png;base64,…" of the drawing at the surface's device-pixel size, transparent
  // where nothing is drawn; "" when nothing is drawn or the export fails.
  exportMask(): Promise<string>;
  // The mask with the kinds drawn ({base64Data, page_args}); both empty without shapes.
  exportLayer(): Promise<LayerExport>;
  undo(): void;
  clear(): void;
  hasShapes(): boolean;
  usedTools(): string[];
  shapes(): ShapeRecord[];
  history(): HistoryEntry[];
  // The engine-side editor, for tests and benchmarks.
  instance(): Editor | null;
}

// The drawing surface laid over the selection. It fills its box; its coordinates are CSS
// pixels from the box's top-left corner. A new surface (another size or ratio) starts empty.
export const AnnotationEditor = forwardRef<AnnotationEditorRef, AnnotationEditorProps>(function AnnotationEditor(
  { width, height, devicePixelRatio, background, onEvent, onReady, className, style },
  ref,
) {
  const box = useRef<HTMLDivElement>(null);
  const editor = useRef<Editor | null>(null);
  const events = useRef(onEvent);
  events.current = onEvent;
  const ready = useRef(onReady);
  ready.current = onReady;

  useEffect(() => {
    const container = box.current;
    if (!container || width <= 0 || height <= 0) return;
    const created = new Editor({
      container,
      width,
      height,
      ratio: devicePixelRatio,
      onEvent: (e) => events.current?.(e),
    });
    editor.current = created;
    ready.current?.(created);
    return () => {
      created.dispose();
      if (editor.current === created) editor.current = null;
    };
  }, [width, height, devicePixelRatio]);

  useEffect(() => {
    const current = editor.current;
    if (!current) return;
    try {
      current.setSource(background ?? null);
    } catch (err) {
      console.error(`创建报错了 ${String(err)}`);
    }
  }, [background, width, height, devicePixelRatio]);

  // The host raises the clear flag; the editor clears itself, reports "destroy" and lowers it.
  const isClear = useEditorState((s) => s.isClear);
  useEffect(() => {
    if (!isClear) return;
    editor.current?.clear();
    useEditorState.getState().setIsClear(false);
  }, [isClear]);

  useImperativeHandle(
    ref,
    () => ({
      exportMask: async () => (await editor.current?.exportLayer())?.base64Data ?? '',
      exportLayer: async () => (await editor.current?.exportLayer()) ?? { base64Data: '', page_args: '' },
      undo: () => editor.current?.undo(),
      clear: () => editor.current?.clear(),
      hasShapes: () => editor.current?.hasShapes() ?? false,
      usedTools: () => editor.current?.usedTools() ?? [],
      shapes: () => editor.current?.shapes() ?? [],
      history: () => editor.current?.historyEntries() ?? [],
      instance: () => editor.current,
    }),
    [],
  );

  return (
    <div
      ref={box}
      className={['k-screenshot-annotation', className].filter(Boolean).join(' ')}
      style={{ position: 'relative', width, height, ...style }}
    />
  );
});
