import { openAssistantDialog, prepareAiModel } from '../../ai/gate';
import { Tool, useEditorState, useToolBarState, type AnnotationEditorRef } from '../../annotation';
import { command } from '../../bridge/commands';
import { exists, remove } from '../../bridge/fs';
import { BaseDirectory } from '../../bridge/path';
import { getCurrentWindow } from '../../bridge/window';
import { closeNotices, showError } from '../../common/notice';
import { chooseSaveDestination } from '../../common/saveDestination';
import { UsageEventName, usage_reporter } from '../../report/usageReporter';
import { aiActionOf, handleToolbarKey, requestRaiser, type AiAction, type OverlayRequest } from '../../shortcuts';
import { errorText, showCaptureFile, switchMode, windowsPaths } from './controller';
import { folderOf, isPlainFileName, pinLabelOf } from './model';
import { useActionRequest, usePreviewState, useViewState } from './state';

// Edit mode's actions: save into the capture, Save As, the assistant, cancel; and the close
// button. Each request is handled once when raised.

// ---- the editor that is placed now -----------------------------------------------------------

let editor: AnnotationEditorRef | null = null;

export function setEditor(handle: AnnotationEditorRef | null): void {
  editor = handle;
}

interface Layer {
  base64Data: string;
  page_args: string;
}

// The drawing with its kinds; both empty without annotations. A drawing that exists but cannot
// be exported is an error: saving without it would lose it silently.
async function exportLayerWithKinds(): Promise<Layer> {
  if (!editor || !editor.hasShapes()) return { base64Data: '', page_args: '' };
  const layer = await editor.exportLayer();
  if (!layer.base64Data) throw new Error('导出标注失败');
  return layer;
}

async function exportPlainLayer(): Promise<string> {
  if (!editor || !editor.hasShapes()) return '';
  const mask = await editor.exportMask();
  if (!mask) throw new Error('导出标注失败');
  return mask;
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('标注图片无法读取'));
    img.src = src;
  });
}

// The mask at the edit copy's pixel size: the editor draws at the copy's shown size, which is
// smaller when the copy is wider than the window allows.
async function scaleMask(mask: string): Promise<string> {
  if (!mask) return '';
  const ratio = useViewState.getState().editorRatio;
  if (ratio === 1) return mask;
  const img = await loadImage(mask);
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(img.naturalWidth * ratio);
  canvas.height = Math.round(img.naturalHeight * ratio);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('无法缩放标注');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL('image/png');
}

// ---- cancel and close -------------------------------------------------------------------------

const CLEAR_SIGNAL_MS = 100;
let closeAfterDestroy = false;

// Back to preview mode: the editor clears itself and reports "destroy". A preview that came
// from a pin then closes.
export function cancel(): void {
  closeNotices();
  useActionRequest.setState({ screenshotEvent: null });
  closeAfterDestroy = usePreviewState.getState().fromPin;
  if (!editor) {
    // No editor to report back (no edit copy): leave at once.
    destroyed();
    return;
  }
  useEditorState.getState().setIsClear(true);
  setTimeout(() => useEditorState.getState().setIsClear(false), CLEAR_SIGNAL_MS);
}

function destroyed(): void {
  switchMode('preview');
  if (closeAfterDestroy) {
    closeAfterDestroy = false;
    void closeWindow();
  }
}

// Deletes the edit copy `Previews/<image name>` when there is one, then closes the window,
// whatever the deletion did.
export async function closeWindow(): Promise<void> {
  const name = usePreviewState.getState().imageName;
  if (isPlainFileName(name, windowsPaths())) {
    const copy = `Previews/${name}`;
    try {
      if (await exists(copy, { baseDir: BaseDirectory.AppLocalData })) await remove(copy, { baseDir: BaseDirectory.AppLocalData });
    } catch (err) {
      console.warn('[预览] 删除编辑图片失败:', err);
    }
  }
  try {
    await getCurrentWindow().close();
  } catch (err) {
    console.error(`Window action failed: ${errorText(err)}`);
  }
}

// ---- save into the capture ("copy") ------------------------------------------------------------

function capturePathOf(name: string): string {
  const folder = folderOf(usePreviewState.getState().realPath);
  if (!folder || !isPlainFileName(name, windowsPaths())) throw new Error(`图片路径无效: ${name}`);
  return folder + name;
}

function editCopyPath(): string {
  const copy = usePreviewState.getState().editCopy;
  if (!copy) throw new Error('编辑图片尚未就绪');
  return copy.path;
}

export async function saveIntoCapture(): Promise<void> {
  const { imageName } = usePreviewState.getState();
  let capture: string;
  let preview: string;
  try {
    capture = capturePathOf(imageName);
    preview = editCopyPath();
  } catch (err) {
    console.error('handlecopy error');
    console.error(`[预览] 保存失败: ${errorText(err)}`);
    cancel();
    return;
  }
  try {
    const layer = await exportLayerWithKinds();
    usage_reporter({ event_name: UsageEventName.SCREENSHOT, content: { from: 'preview_saveAs', page_args: layer.page_args } });
    const maskData = await scaleMask(layer.base64Data);
    await command('edit_image_save_event', {
      previewFilePath: preview,
      screenshotFilePath: capture,
      maskData,
      actionType: 'save',
      filePath: '',
      saveAsAutoSave: false,
    });
  } catch (err) {
    // The drawing stays for another try.
    console.error(`[预览] 保存失败: ${errorText(err)}`);
    showError(`保存失败: ${errorText(err)}`);
    return;
  }
  setTimeout(() => showCaptureFile(capture, imageName, false), 300);
  // Asked before the window may close (a preview from a pin).
  command('refresh_pin_window', { label: pinLabelOf(imageName) }).catch((err: unknown) =>
    console.error(`没有找到对应的 Pin 窗口或刷新失败: ${errorText(err)}`),
  );
  cancel();
}

// ---- Save As -----------------------------------------------------------------------------------

export async function saveAs(): Promise<void> {
  try {
    const destination = await chooseSaveDestination();
    if (!destination) {
      cancel();
      return;
    }
    const folder = folderOf(usePreviewState.getState().realPath);
    if (!folder) throw new Error('图片路径无效');
    const newName = `${Date.now()}.png`;
    const newCapture = folder + newName;
    const preview = editCopyPath();
    const layer = await exportLayerWithKinds();
    usage_reporter({ event_name: UsageEventName.SCREENSHOT, content: { from: 'preview_saveAs', page_args: layer.page_args } });
    const maskData = await scaleMask(layer.base64Data);
    await command('edit_image_save_event', {
      previewFilePath: preview,
      screenshotFilePath: newCapture,
      maskData,
      actionType: 'saveAs',
      filePath: destination,
      saveAsAutoSave: true,
    });
    // The new capture becomes the page's picture only once it exists.
    cancel();
    switchMode('preview');
    showCaptureFile(newCapture, newName, true);
  } catch (err) {
    console.error(`[预览] 另存为失败: ${errorText(err)}`);
    showError(`保存失败: ${errorText(err)}`);
  }
}

// ---- the assistant -------------------------------------------------------------------------------

export async function assistant(action: AiAction): Promise<void> {
  try {
    await prepareAiModel(
      action,
      () => undefined,
      async () => {
        const path = editCopyPath();
        // Scaled like the saves', so that the drawing lands where it was drawn.
        const maskData = await scaleMask(await exportPlainLayer());
        const composed = await command('overlay_image_event', { path, maskData });
        if (typeof composed !== 'string' || composed.length === 0) throw new Error('合成图片失败');
        await openAssistantDialog(action, composed);
      },
    );
  } catch (err) {
    console.error(`[预览] 打开AI助手失败: ${errorText(err)}`);
    showError(`打开AI助手失败: ${errorText(err)}`);
  }
}

// ---- requests --------------------------------------------------------------------------------

function dispatch(request: OverlayRequest): void {
  const ai = aiActionOf(request);
  if (ai) {
    void assistant(ai);
    return;
  }
  switch (request) {
    case 'destroy':
      destroyed();
      break;
    case 'cancel':
    case 'clear':
    case 'cancelWithStopInactivation':
      cancel();
      break;
    case 'saveAs':
      void saveAs();
      break;
    case 'copy':
      void saveIntoCapture();
      break;
    default:
      break;
  }
}

const raiseNow = requestRaiser(useActionRequest, dispatch, 0);

// Requests count in edit mode only.
export function raise(request: OverlayRequest): void {
  if (usePreviewState.getState().mode !== 'edit') return;
  raiseNow(request);
}

// A second click of an assistant button within this many milliseconds is ignored.
const ASSISTANT_CLICK_GAP_MS = 500;
const lastAssistantClick: Partial<Record<OverlayRequest, number>> = {};

export function assistantClick(request: OverlayRequest): void {
  const now = Date.now();
  const last = lastAssistantClick[request];
  if (last !== undefined && now - last < ASSISTANT_CLICK_GAP_MS) return;
  lastAssistantClick[request] = now;
  raise(request);
}

// ---- keys ----------------------------------------------------------------------------------------

function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

// Edit mode's keys while no annotation is selected (a selected one takes them itself).
export function onKeyDown(event: KeyboardEvent): void {
  if (usePreviewState.getState().mode !== 'edit') return;
  if (useEditorState.getState().hasSelection || typingTarget(event.target)) return;
  if (event.key === 'Escape') {
    raise('cancel');
    return;
  }
  handleToolbarKey(event, {
    escape: true,
    selectTool: (tool) => useToolBarState.getState().setToolBarState(tool as unknown as Tool),
    raise,
  }).catch((err: unknown) => console.error(`[预览] 快捷键处理失败: ${errorText(err)}`));
}

let keysInstalled = false;

export function installKeys(): void {
  if (keysInstalled) return;
  keysInstalled = true;
  window.addEventListener('keydown', onKeyDown, true);
}
