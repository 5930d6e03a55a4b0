import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';

import { AnnotationEditor, type AnnotationEditorRef, type EditorEvent } from '../../annotation';
import { raise, setEditor } from './actions';
import { pictureLoaded, setAreaElement, wheelZoom } from './controller';
import { CENTRE_HEIGHT_LIMIT, editCopySize, placement, type Size } from './model';
import { usePreviewState, useViewState } from './state';

// The area under the title bar: the picture in preview mode, which the mouse pans and the wheel
// zooms; in edit mode the edit copy with the annotation editor laid exactly over it.

// Milliseconds between the edit copy being ready and the editor being laid over it.
const EDITOR_DELAY_MS = 300;

function Picture() {
  const imgUrl = usePreviewState((s) => s.imgUrl);
  const mode = usePreviewState((s) => s.mode);
  const transform = usePreviewState((s) => s.transform);
  const pictureWidth = usePreviewState((s) => s.pictureWidth);
  const centring = usePreviewState((s) => s.centring);
  const area = usePreviewState((s) => s.area);
  const imageSize = useViewState((s) => s.imageSize);
  if (!imgUrl) return null;

  const known = imageSize.width > 0 && imageSize.height > 0;
  const width = pictureWidth ?? imageSize.width;
  const shown: Size = { width, height: known ? (width * imageSize.height) / imageSize.width : 0 };
  const at = placement(shown, imageSize, area, centring);
  return (
    <>
      <div
        className="k-screenshot-preview-extent"
        style={{ width: Math.max(area.width, at.left + shown.width), height: Math.max(area.height, at.top + shown.height) }}
      />
      <img
        key={imgUrl}
        className="k-screenshot-preview-picture"
        data-testid="picture"
        src={imgUrl}
        alt=""
        draggable={false}
        onLoad={(e) => pictureLoaded({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
        onError={() => console.error(`[预览] 图片加载失败: ${imgUrl}`)}
        style={{
          left: at.left,
          top: at.top,
          width: known ? width : undefined,
          transform: transform.css,
          visibility: mode === 'edit' ? 'hidden' : 'visible',
        }}
      />
    </>
  );
}

interface LoadedCopy {
  url: string;
  image: HTMLImageElement;
}

function EditStage() {
  const copy = usePreviewState((s) => s.editCopy);
  const generation = usePreviewState((s) => s.editorGeneration);
  const area = usePreviewState((s) => s.area);
  const [loaded, setLoaded] = useState<LoadedCopy | null>(null);
  const [readyFor, setReadyFor] = useState<string | null>(null);
  const url = copy?.url ?? null;

  useEffect(() => {
    if (!url) return;
    let current = true;
    const image = new Image();
    // A local-file address (the fallback) must not taint the editor's pixel reads.
    if (!url.startsWith('blob:')) image.crossOrigin = 'anonymous';
    image.onload = () => current && setLoaded({ url, image });
    image.onerror = () => current && console.error('[预览] 编辑图片加载失败');
    image.src = url;
    return () => {
      current = false;
    };
  }, [url]);

  const image = loaded && loaded.url === url ? loaded.image : null;
  const dpr = window.devicePixelRatio || 1;
  const natural = image ? { width: image.naturalWidth, height: image.naturalHeight } : null;
  const shown = natural ? editCopySize(natural, dpr) : null;
  const width = shown ? Math.round(shown.width) : 0;
  const height = shown ? Math.round(shown.height) : 0;

  const naturalWidth = natural?.width ?? 0;
  useLayoutEffect(() => {
    if (naturalWidth > 0 && width > 0) useViewState.setState({ editorRatio: naturalWidth / dpr / width });
  }, [naturalWidth, width, dpr]);

  useEffect(() => {
    if (!image || !url) return;
    const t = setTimeout(() => setReadyFor(url), EDITOR_DELAY_MS);
    return () => clearTimeout(t);
  }, [image, url]);

  if (!image || !url || !shown) return null;
  // Centred horizontally; vertically by the opening rule.
  const left = Math.max(0, (area.width - width) / 2);
  const top = height < CENTRE_HEIGHT_LIMIT ? Math.max(0, (area.height - height) / 2) : 0;
  const onEvent = (event: EditorEvent) => {
    if (event === 'pointDoubleTap') raise('copy');
    else if (event === 'destroy') raise('destroy');
  };
  const box = { left, top, width, height };
  return (
    <>
      <div
        className="k-screenshot-preview-extent"
        style={{ width: Math.max(area.width, left + width), height: Math.max(area.height, top + height) }}
      />
      <img className="k-screenshot-preview-edit-copy" data-testid="edit-copy" src={url} alt="" draggable={false} style={box} />
      {readyFor === url && (
        <div className="k-screenshot-preview-editor" data-testid="editor" style={box}>
          <AnnotationEditor
            key={`${generation}:${url}`}
            ref={(h: AnnotationEditorRef | null) => setEditor(h)}
            width={width}
            height={height}
            devicePixelRatio={dpr}
            background={image}
            onEvent={onEvent}
          />
        </div>
      )}
    </>
  );
}

interface Pan {
  x: number;
  y: number;
  left: number;
  top: number;
}

export function PictureArea() {
  const ref = useRef<HTMLDivElement>(null);
  const mode = usePreviewState((s) => s.mode);
  const pan = useRef<Pan | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setAreaElement(el);
    const measure = () => usePreviewState.setState({ area: { width: el.clientWidth, height: el.clientHeight } });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => {
      observer.disconnect();
      setAreaElement(null);
    };
  }, []);

  // The page never scrolls by the wheel; in preview mode the wheel zooms.
  useEffect(() => {
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      wheelZoom(e.deltaY);
    };
    window.addEventListener('wheel', onWheel, { passive: false });
    return () => window.removeEventListener('wheel', onWheel);
  }, []);

  useEffect(() => {
    const move = (e: MouseEvent) => {
      const p = pan.current;
      const el = ref.current;
      if (!p || !el) return;
      el.scrollLeft = p.left - (e.clientX - p.x);
      el.scrollTop = p.top - (e.clientY - p.y);
    };
    const end = () => (pan.current = null);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', end);
    document.documentElement.addEventListener('mouseleave', end);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', end);
      document.documentElement.removeEventListener('mouseleave', end);
    };
  }, []);

  const onMouseDown = (e: ReactMouseEvent<HTMLDivElement>) => {
    const el = ref.current;
    if (mode !== 'preview' || e.button !== 0 || !el) return;
    e.preventDefault();
    pan.current = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
  };

  return (
    <div className="k-screenshot-preview-area" ref={ref} data-testid="area" onMouseDown={onMouseDown}>
      <Picture />
      {mode === 'edit' && <EditStage />}
    </div>
  );
}
