import { convertFileSrc } from '../../bridge/core';
import { command } from '../../bridge/commands';
import { listen } from '../../bridge/events';
import { showError } from '../../common/notice';
import { platformName } from '../../common/platform';
import { fitWindowToScale } from '../../common/window';
import {
  enlarged,
  FLAT_TRANSFORM,
  fitFactor,
  folderOf,
  isPlainFileName,
  mirroredTransform,
  reduced,
  RESET_TRANSFORM,
  turnedTransform,
  clampScale,
  type Size,
} from './model';
import { usePreviewState, useToolbarAction, useViewState, type Mode, type PreviewAction } from './state';

// The preview's view logic: the data the native side sends, the two modes, the title bar's
// actions, zoom by wheel and slider, and the edit copy that edit mode draws over.

// Milliseconds after the page starts at which a picture larger than the window is fitted once.
const FIT_AT_LOAD_MS = 500;

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function windowsPaths(): boolean {
  return platformName === 'windows';
}

// ---- the picture area element -----------------------------------------------------------------

let areaElement: HTMLElement | null = null;

export function setAreaElement(el: HTMLElement | null): void {
  areaElement = el;
}

function scrollToLeft(): void {
  if (areaElement) areaElement.scrollLeft = 0;
}

// ---- view -------------------------------------------------------------------------------------

function orientation() {
  const { rotate, scaleX, scaleY } = useViewState.getState();
  return { rotate, scaleX, scaleY };
}

function resetView(): void {
  useViewState.setState({ scale: 1, rotate: 0, scaleX: 1, scaleY: 1 });
}

function setScale(scale: number): void {
  const { imageSize } = useViewState.getState();
  useViewState.setState({ scale });
  usePreviewState.setState({ pictureWidth: imageSize.width * scale, centring: 'fit' });
}

// The factor of the window fit, applied with the current flips and rotation.
function applyWindowFit(factor: number): void {
  const { imageSize } = useViewState.getState();
  useViewState.setState({ scale: clampScale(factor) });
  usePreviewState.setState({
    pictureWidth: imageSize.width * factor,
    transform: mirroredTransform(orientation()),
    centring: 'fit',
  });
  scrollToLeft();
}

function windowFitFactor(): number {
  return fitFactor(useViewState.getState().imageSize, usePreviewState.getState().area);
}

export function applyAction(action: PreviewAction): void {
  const { scale, imageSize } = useViewState.getState();
  switch (action) {
    case 'enlarge':
      setScale(enlarged(scale));
      break;
    case 'reduce': {
      const next = reduced(scale);
      if (next !== null) setScale(next);
      break;
    }
    case 'originalSize':
      resetView();
      usePreviewState.setState({
        transform: { css: 'scale(1)', operations: [] },
        pictureWidth: imageSize.width,
        centring: 'fit',
      });
      scrollToLeft();
      break;
    case 'windowSize':
      applyWindowFit(windowFitFactor());
      break;
    case 'horizontalFlip':
      useViewState.setState({ scaleX: -useViewState.getState().scaleX });
      usePreviewState.setState({ transform: mirroredTransform(orientation()) });
      break;
    case 'verticalFlip':
      useViewState.setState({ scaleY: -useViewState.getState().scaleY });
      usePreviewState.setState({ transform: mirroredTransform(orientation()) });
      break;
    case 'rotateCounterclockwise':
      useViewState.setState({ rotate: useViewState.getState().rotate - 90 });
      usePreviewState.setState({ transform: turnedTransform(orientation()) });
      break;
    case 'rotateClockwise':
      useViewState.setState({ rotate: useViewState.getState().rotate + 90 });
      usePreviewState.setState({ transform: turnedTransform(orientation()) });
      break;
    case 'previous':
    case 'next':
      command('show_other_image', { opType: action, imageUrl: usePreviewState.getState().imgUrl }).catch((err: unknown) => {
        console.error(`[预览] 切换图片失败: ${errorText(err)}`);
        showError(`切换图片失败: ${errorText(err)}`);
      });
      break;
  }
}

// A click publishes the action for the view logic, which takes it at once; the record is
// withdrawn on the next turn.
export function publishAction(action: PreviewAction): void {
  const seq = useToolbarAction.getState().seq + 1;
  useToolbarAction.setState({ action, seq });
  setTimeout(() => {
    if (useToolbarAction.getState().seq === seq) useToolbarAction.setState({ action: null });
  }, 0);
}

// The wheel zooms by 0.1 in preview mode; deltaY > 0 is the wheel turned down.
export function wheelZoom(deltaY: number): void {
  if (usePreviewState.getState().mode !== 'preview' || deltaY === 0) return;
  const { scale } = useViewState.getState();
  if (deltaY > 0) {
    const next = reduced(scale);
    if (next !== null) setScale(next);
  } else {
    setScale(enlarged(scale));
  }
}

// The slider shows the scale alone: flips and rotation stay in the view state but not on screen.
export function setSliderScale(scale: number): void {
  const { imageSize } = useViewState.getState();
  useViewState.setState({ scale });
  usePreviewState.setState({ pictureWidth: imageSize.width * scale, transform: RESET_TRANSFORM, centring: 'fit' });
}

let fitPending = false;

function fitAtLoad(): void {
  if (!(useViewState.getState().imageSize.width > 0)) {
    // No picture yet: fit the first one once it has loaded.
    fitPending = true;
    return;
  }
  fitPending = false;
  const factor = windowFitFactor();
  if (factor < 1) applyWindowFit(factor);
}

// Runs once when the picture next loads.
let afterLoad: (() => void) | null = null;

export function pictureLoaded(natural: Size): void {
  const ratio = window.devicePixelRatio || 1;
  useViewState.setState({ imageSize: { width: natural.width / ratio, height: natural.height / ratio } });
  const then = afterLoad;
  afterLoad = null;
  then?.();
  if (fitPending) fitAtLoad();
}

// Shows a capture file afresh (after a save wrote it), as it opens: own width, centred by the
// opening rule, flat transform, a fresh view.
export function showCaptureFile(path: string, imageName: string, delayed: boolean): void {
  const finish = () => {
    usePreviewState.setState({ transform: FLAT_TRANSFORM, pictureWidth: null, centring: 'initial' });
    resetView();
  };
  usePreviewState.setState({ imgUrl: `${convertFileSrc(path)}?t=${Date.now()}`, imageName, realPath: path });
  useViewState.setState({ imageName });
  if (delayed) {
    setTimeout(finish, 300);
  } else {
    usePreviewState.setState({ transform: FLAT_TRANSFORM });
    afterLoad = finish;
  }
}

// ---- the edit copy ---------------------------------------------------------------------------

// The request whose answer may still become the edit copy; an older answer is dropped.
let editToken = 0;
let editInFlight = false;

function dropEditCopy(): void {
  const copy = usePreviewState.getState().editCopy;
  if (copy?.url.startsWith('blob:')) URL.revokeObjectURL(copy.url);
  if (copy) usePreviewState.setState({ editCopy: null });
}

// The copy's bytes as an in-memory address: the editor can read its pixels, and the file may be
// deleted meanwhile. Falls back to the local-file address.
async function inMemoryAddress(path: string): Promise<string> {
  const address = `${convertFileSrc(path)}?t=${Date.now()}`;
  try {
    const response = await fetch(address);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return URL.createObjectURL(await response.blob());
  } catch (err) {
    console.warn('[预览] 读取编辑图片失败，改用文件地址:', err);
    return address;
  }
}

async function requestEditCopy(name: string, operations: string[]): Promise<void> {
  const token = ++editToken;
  dropEditCopy();
  editInFlight = true;
  usePreviewState.setState({ editCopyFailed: false });
  try {
    const folder = folderOf(usePreviewState.getState().realPath);
    if (!folder || !isPlainFileName(name, windowsPaths())) throw new Error(`图片路径无效: ${name}`);
    const path = await command('preview_edit_image_event', { filePath: folder + name, newFileName: name, operations });
    if (token !== editToken) return;
    const url = await inMemoryAddress(path);
    if (token !== editToken) {
      if (url.startsWith('blob:')) URL.revokeObjectURL(url);
      return;
    }
    usePreviewState.setState({ editCopy: { path, url } });
  } catch (err) {
    if (token !== editToken) return;
    console.error(`[预览] 生成编辑图片失败: ${errorText(err)}`);
    showError(`打开编辑失败: ${errorText(err)}`);
    usePreviewState.setState({ editCopyFailed: true });
  } finally {
    if (token === editToken) editInFlight = false;
  }
}

// A new picture asked for in edit mode: its plain copy, made at once.
function prepareByName(name: string): void {
  usePreviewState.setState({ preparedByName: true });
  void requestEditCopy(name, []);
}

// The copy with what the picture shows baked in, unless one was prepared by name.
function enterEdit(): void {
  const s = usePreviewState.getState();
  if (s.preparedByName && (s.editCopy || editInFlight)) return;
  void requestEditCopy(s.imageName, s.preparedByName ? [] : s.transform.operations);
}

export function switchMode(mode: Mode): void {
  if (mode === 'edit') {
    usePreviewState.setState({ mode: 'edit' });
    if (usePreviewState.getState().imgUrl) enterEdit();
    return;
  }
  // A copy still being made is not wanted any more.
  editToken += 1;
  editInFlight = false;
  dropEditCopy();
  usePreviewState.setState({ mode: 'preview', editCopyFailed: false });
}

// The floating edit button.
export function startEditing(): void {
  usePreviewState.setState({ preparedByName: false });
  switchMode('edit');
}

// ---- data from the native side ---------------------------------------------------------------

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

export function receivePreviewData(payload: unknown): void {
  if (!payload || typeof payload !== 'object') return;
  const p = payload as Record<string, unknown>;
  const imgUrl = text(p.imgUrl);
  const imageName = text(p.imageName);
  const before = usePreviewState.getState();
  const hadPicture = before.imgUrl !== '';
  const sameUrl = imgUrl === before.imgUrl;
  const nameChanged = imageName !== before.imageName;

  useViewState.setState({ imageName, scale: 1 });
  usePreviewState.setState({
    imageName,
    fromPin: p.fromPin === true,
    imgUrl,
    realPath: text(p.realPath),
    editorGeneration: before.editorGeneration + 1,
    pictureWidth: null,
    centring: 'initial',
  });

  if (p.mode === 'edit') {
    if (hadPicture) usePreviewState.setState({ preparedByName: false });
    usePreviewState.setState({ requestedMode: 'edit' });
    if (sameUrl) switchMode('edit');
  } else {
    usePreviewState.setState({ preparedByName: false, requestedMode: 'preview' });
    if (sameUrl) switchMode('preview');
  }

  if (nameChanged && imgUrl) {
    usePreviewState.setState({ transform: RESET_TRANSFORM });
    resetView();
    if (usePreviewState.getState().requestedMode === 'edit') {
      prepareByName(imageName);
      switchMode('edit');
    } else {
      switchMode('preview');
    }
  }
}

let installed = false;

// Listens for the data before the page reports itself loaded (the page root does so once the
// first render is committed, after this call).
export function installPreview(): void {
  if (installed) return;
  installed = true;
  listen('set_preview_data', (event) => {
    setTimeout(() => receivePreviewData(event.payload), 0);
  }).catch((err: unknown) => console.error(`[预览] 监听预览数据失败: ${errorText(err)}`));
  useToolbarAction.subscribe((s, prev) => {
    if (s.action && s.seq !== prev.seq) applyAction(s.action);
  });
  setTimeout(fitAtLoad, FIT_AT_LOAD_MS);
  fitWindowToScale().catch((err: unknown) => console.error(`[预览] 调整窗口失败: ${errorText(err)}`));
}
