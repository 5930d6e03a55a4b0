import { openAssistantDialog, prepareAiModel } from '../../ai/gate';
import { command } from '../../bridge/commands';
import { openUrl } from '../../bridge/opener';
import { opensInBrowser } from '../../common/links';
import { showError } from '../../common/notice';
import { autoSavePath, chooseSaveDestination } from '../../common/saveDestination';
import { toDeviceRect, type Rect } from '../../overlay/region';
import { UsageEventName, usage_reporter } from '../../report/usageReporter';
import { framesAtHand, OFFLINE_TEXT } from '../index/wrap/reach';
import type { AiAction } from '../../shortcuts';
import { cancel, ratio, setPendingFlag, STOP_INACTIVATION } from './controller';
import { exportLayerWithKinds, exportPlainLayer, type ExportedLayer } from './editorLink';
import { monitorIdOf, useBackgroundState, useOverlayUi, useSelectionState, type QrCode } from './state';

// The overlay's actions: each takes what it needs from the selection and the editor first,
// then closes the overlay and hands the work to a native command.

// Milliseconds between the overlay closing and the long capture or frame chooser opening.
const HAND_OVER_DELAY_MS = 100;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// Failures that come after the overlay is gone are shown in a toast window, the only notice
// the user can still see.
function toastError(text: string): void {
  command('show_toast_window', { toastType: 'error', message: text, monitorId: 'primary' }).catch((err: unknown) =>
    console.error(`[截图] 提示失败: ${errorText(err)}`),
  );
}

function overlayShown(): boolean {
  return useBackgroundState.getState().bgImageBlobUrl !== null;
}

// In the overlay while it is open, in a toast once it is closed.
function reportFailure(text: string): void {
  if (overlayShown()) showError(text);
  else toastError(text);
}

function currentTarget(): { monitorId: string; bounds: Rect; device: Rect } {
  const { bgLabel } = useBackgroundState.getState();
  const { bounds } = useSelectionState.getState();
  return { monitorId: monitorIdOf(bgLabel), bounds, device: toDeviceRect(bounds, ratio()) };
}

interface CropArgs {
  monitorId: string;
  rect: Rect;
  maskData: string;
  actionType: 'copy' | 'saveAs' | 'pin';
  filePath: string;
  autoSavePath: string;
}

function cropAndAct(a: CropArgs): Promise<unknown> {
  return command('screenshot_crop_event', {
    monitorId: a.monitorId,
    x: a.rect.x,
    y: a.rect.y,
    width: a.rect.width,
    height: a.rect.height,
    maskData: a.maskData,
    actionType: a.actionType,
    filePath: a.filePath,
    autoSavePath: a.autoSavePath,
  });
}

// `whole`: the whole background instead of the selection (double click with nothing selected).
// The native copy is asked for before the overlay closes, not after: it works from the
// background file and the rectangle alone, and the picture reaches the clipboard while the
// overlay is being hidden.
export async function copy(whole = false): Promise<void> {
  try {
    const save = await autoSavePath();
    const target = currentTarget();
    let rect = target.device;
    let layer: ExportedLayer = { base64Data: '', page_args: '' };
    if (whole) {
      const { bgWidth, bgHeight } = useBackgroundState.getState();
      rect = { x: 0, y: 0, width: bgWidth, height: bgHeight };
    } else {
      layer = await exportLayerWithKinds();
    }
    usage_reporter({ event_name: UsageEventName.SCREENSHOT, content: { from: 'copy', page_args: layer.page_args } });
    const copied = cropAndAct({
      monitorId: target.monitorId,
      rect,
      maskData: layer.base64Data,
      actionType: 'copy',
      filePath: '',
      autoSavePath: save,
    });
    copied.catch(() => undefined);  // its failure is taken below, once the overlay is closed
    await cancel();
    await copied;
  } catch (err) {
    console.error('handlecopy error');
    console.error(`[截图] 复制失败: ${errorText(err)}`);
    toastError(`复制失败: ${errorText(err)}`);
    await cancel();
  }
}

export async function saveAs(): Promise<void> {
  let filePath: string | null;
  try {
    filePath = await chooseSaveDestination();
  } catch (err) {
    // The dialog itself failed: stay in the overlay and say so.
    reportFailure(`保存失败: ${errorText(err)}`);
    return;
  }
  if (!filePath) {
    await cancel();
    return;
  }
  try {
    const save = await autoSavePath();
    const target = currentTarget();
    const layer = await exportLayerWithKinds();
    await cancel();
    usage_reporter({ event_name: UsageEventName.SCREENSHOT, content: { from: 'saveAs', page_args: layer.page_args } });
    await cropAndAct({
      monitorId: target.monitorId,
      rect: target.device,
      maskData: layer.base64Data,
      actionType: 'saveAs',
      filePath,
      autoSavePath: save,
    });
  } catch (err) {
    console.error(`[截图] 另存为失败: ${errorText(err)}`);
    toastError(`保存失败: ${errorText(err)}`);
    await cancel();
  }
}

export async function pin(): Promise<void> {
  setPendingFlag(STOP_INACTIVATION);
  try {
    const save = await autoSavePath();
    const target = currentTarget();
    const layer = await exportLayerWithKinds();
    usage_reporter({ event_name: UsageEventName.PIN_IMAGE, content: { from: 'screenshot', page_args: layer.page_args } });
    await cancel();
    await cropAndAct({
      monitorId: target.monitorId,
      rect: target.device,
      maskData: layer.base64Data,
      actionType: 'pin',
      filePath: '',
      autoSavePath: save,
    });
  } catch (err) {
    console.error('handlePin error');
    console.error(`[截图] 贴图失败: ${errorText(err)}`);
    toastError(`贴图失败: ${errorText(err)}`);
    await cancel();
  }
}

// The long capture receives the selection in CSS pixels.
export async function longScreenshot(): Promise<void> {
  setPendingFlag(STOP_INACTIVATION);
  const { monitorId, bounds } = currentTarget();
  await cancel();
  await sleep(HAND_OVER_DELAY_MS);
  try {
    await command('open_scroll_screenshot_event', {
      x: bounds.x,
      y: bounds.y,
      boundsWidth: bounds.width,
      boundsHeight: bounds.height,
      monitorIds: monitorId,
    });
  } catch (err) {
    console.error(`打开长截图窗口失败: ${errorText(err)}`);
    toastError(`打开长截图窗口失败: ${errorText(err)}`);
  }
}

// Only with a frame at hand: offline, with no frame file on disk, the overlay stays with its
// capture and says why.
export async function withWrap(): Promise<void> {
  const atHand = await framesAtHand();
  // Closed meanwhile: nothing to hand over.
  if (!overlayShown()) return;
  if (!atHand) {
    console.error(OFFLINE_TEXT);
    showError(OFFLINE_TEXT);
    return;
  }
  setPendingFlag(STOP_INACTIVATION);
  await cancel();
  await sleep(HAND_OVER_DELAY_MS);
  try {
    await command('open_choose_wrap_event');
  } catch (err) {
    console.error(`打开选壳窗口失败: ${errorText(err)}`);
    toastError(`打开选壳窗口失败: ${errorText(err)}`);
  }
}

// The annotation layer is exported before the gate runs: the gate may close the overlay (and
// with it the editor) before the assistant is asked, and the drawing would be lost.
export async function assistant(action: AiAction): Promise<void> {
  const { monitorId, device } = currentTarget();
  const mask = await exportPlainLayer();
  try {
    await prepareAiModel(
      action,
      () => cancel(),
      async () => {
        const cropped = await command('crop_image_event', { monitorId, ...device, maskData: mask });
        if (typeof cropped !== 'string' || cropped.length === 0) throw new Error('裁剪图片失败');
        await openAssistantDialog(action, cropped);
        setPendingFlag(STOP_INACTIVATION);
        await cancel();
      },
    );
  } catch (err) {
    console.error(`[截图] 打开AI助手失败: ${errorText(err)}`);
    reportFailure(`打开AI助手失败: ${errorText(err)}`);
  }
}

// ---- QR codes -----------------------------------------------------------------------------

async function assistantWithCodes(codes: QrCode[]): Promise<boolean> {
  if (codes.length === 0) return true;
  const list = codes.map(({ x, y, width, height, content, codeType }) => ({ x, y, width, height, content, codeType }));
  try {
    await command('open_ai_dialog_event', { actionType: 'qrcode', base64Data: '', qrcodeList: JSON.stringify(list) });
    return true;
  } catch (err) {
    console.error(`[截图] 打开AI助手失败: ${errorText(err)}`);
    reportFailure(`打开AI助手失败: ${errorText(err)}`);
    return false;
  }
}

async function openInBrowser(content: string): Promise<boolean> {
  try {
    await openUrl(content.trim());
    return true;
  } catch (err) {
    console.error(`[截图] 打开链接失败: ${errorText(err)}`);
    reportFailure(`打开链接失败: ${errorText(err)}`);
    return false;
  }
}

export type Raise = (request: 'cancel' | 'cancelWithStopInactivation') => void;

async function actOnCode(code: QrCode, openUrls: boolean, raise: Raise): Promise<void> {
  if (openUrls && opensInBrowser(code)) {
    if (await openInBrowser(code.content)) raise('cancel');
    return;
  }
  if (await assistantWithCodes([code])) raise('cancelWithStopInactivation');
}

export async function qrButton(raise: Raise): Promise<void> {
  const { qrCodes, openQrcodeUrl, qrMarkersShown } = useOverlayUi.getState();
  if (!openQrcodeUrl) {
    if (await assistantWithCodes(qrCodes)) raise('cancelWithStopInactivation');
    return;
  }
  if (qrCodes.length === 1) {
    await actOnCode(qrCodes[0], true, raise);
    return;
  }
  if (qrCodes.length > 1) useOverlayUi.setState({ qrMarkersShown: !qrMarkersShown });
}

export function qrMarker(code: QrCode, raise: Raise): Promise<void> {
  return actOnCode(code, useOverlayUi.getState().openQrcodeUrl, raise);
}
