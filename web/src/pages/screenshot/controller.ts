import { fromBase64 } from '../../bridge/bytes';
import { convertFileSrc } from '../../bridge/core';
import { command } from '../../bridge/commands';
import { emit, emitTo } from '../../bridge/event';
import { listen } from '../../bridge/events';
import { info as logInfo } from '../../bridge/log';
import { join, tempDir } from '../../bridge/path';
import { closeNotices } from '../../common/notice';
import {
  dragRect,
  flipResizeRect,
  hitCursor,
  hitSelection,
  moveRect,
  pickWindow,
  toDeviceRect,
  ZERO_RECT,
  type Direction,
  type Point,
  type Rect,
} from '../../overlay/region';
import { store } from '../../store/pageStore';
import { holdBackdropMask, releaseBackdropMask } from './backdropMask';
import { resetSampleCanvas } from './colorPicker';
import { awaitEditor, followPointer } from './editorInput';
import {
  hasSelection,
  INITIAL_SELECTION,
  INITIAL_UI,
  isNonEmpty,
  monitorIdOf,
  overlaySize,
  useActionRequest,
  useBackgroundState,
  useColorState,
  useOverlayUi,
  usePointerState,
  useSelectionState,
  useWindowPickState,
  type ColorMode,
  type QrCode,
  type WindowEntry,
} from './state';

// The overlay's life: the hand-shake with the native side, receiving a capture, drawing and
// adjusting the selection, editing mode, cancel and finish.

export const ratio = (): number => window.devicePixelRatio || 1;

// Milliseconds after the last pointer movement at which the panel asks for the focus again.
const REACTIVATE_DELAY_MS = 100;

export const STOP_INACTIVATION = 'stop_inactivation';

// Passed to hide_fullscreen_panel by the next finish, then reset.
let pendingFlag = '';
// A selection of this capture was reported with drawn_screenshot_event.
let selectionReported = false;
// Resolved by the next finish.
let finishWaiters: Array<() => void> = [];
// The selection whose QR codes were asked for last.
let lastQrKey = '';
// The running gesture: drawing a selection, or moving or resizing it.
let drag: { start: Point; moved: boolean } | null = null;
let adjust: { direction: Direction; start: Point; origin: Rect } | null = null;
// Editing mode asked the native side for its source image.
let cropRequested = false;
// From a hand-over until its capture is set: the window shows the dimmed desktop already, and a
// drag started then is kept until the capture can take it (see pressEarly).
let handingOver = false;
let early: { press: Point; last: Point | null; release: Point | null } | null = null;

export function setPendingFlag(flag: string): void {
  pendingFlag = flag;
}

// ---- capture hand-over -------------------------------------------------------------------

interface ScreenshotData {
  fileName?: unknown;
  label?: unknown;
  width?: unknown;
  height?: unknown;
  mainScaleFactor?: unknown;
  from?: unknown;
}

const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

// A new capture has not seen the pointer yet: where it was over the last one says nothing
// about where it is now (the highlight and the magnifier wait for it to show here).
function resetForCapture(): void {
  holdBackdropMask();
  useSelectionState.setState({ ...INITIAL_SELECTION });
  useWindowPickState.setState({ chooseWindow: null });
  usePointerState.setState({ pointer: null });
  clearUi();
  useColorState.setState({ color: null, sample: null });
  selectionReported = false;
  lastQrKey = '';
  drag = null;
  adjust = null;
}

function clearUi(): void {
  const { editorSource } = useOverlayUi.getState();
  if (editorSource) URL.revokeObjectURL(editorSource);
  useOverlayUi.setState({ ...INITIAL_UI });
  cropRequested = false;
}

// The temporary folder, asked for once per page load: the hand-over then sets the capture at
// once, so that the mask is painted in the first frame after the panel shows.
let tempFolder: Promise<string> | null = null;
let tempFolderKnown: string | null = null;

function temporaryFolder(): Promise<string> {
  tempFolder ??= tempDir().then((folder) => {
    tempFolderKnown = folder;
    return folder;
  });
  return tempFolder;
}

async function backgroundAddress(fileName: string): Promise<string> {
  // Paths on this system join with "/"; the folder is asked for once.
  const folder = tempFolderKnown ?? (await temporaryFolder());
  const path = tempFolderKnown ? `${folder.replace(/\/+$/, '')}/${fileName}` : await join(folder, fileName);
  return `${convertFileSrc(path)}?t=${Date.now()}`;
}

export async function onScreenshotData(payload: ScreenshotData | null): Promise<void> {
  if (!payload || typeof payload.fileName !== 'string' || payload.fileName.length === 0) return;
  const { fileName, ...rest } = payload;
  handingOver = true;
  early = null;
  logInfo(`[截图] 前端收到截图数据: ${JSON.stringify(rest)}`).catch(() => undefined);
  let address: string;
  try {
    address = await backgroundAddress(fileName);
  } catch (err) {
    handingOver = false;
    console.error(`[截图] 背景图片地址无效: ${String(err)}`);
    return;
  }
  // Finished meanwhile (a key closed the overlay at once): nothing of this capture is set.
  if (!handingOver) return;
  handingOver = false;
  useBackgroundState.setState({
    bgImageBlobUrl: address,
    bgWidth: num(payload.width),
    bgHeight: num(payload.height),
    bgLabel: typeof payload.label === 'string' ? payload.label : '',
    mainScaleFactor: num(payload.mainScaleFactor, 1),
    image: null,
    imageFrom: typeof payload.from === 'string' && payload.from ? payload.from : 'screenshot',
  });
  resetForCapture();
  // The pixels are read from the native side from here on (see colorPicker).
  resetSampleCanvas();
  serveEarlyGesture();
  command('activate_screenshot_window_by_cursor').catch((err: unknown) =>
    console.warn('Failed to activate screenshot window on load:', err),
  );
}

function clearBackground(): void {
  useBackgroundState.setState({ bgImageBlobUrl: null, bgWidth: 0, bgHeight: 0, bgLabel: '', image: null });
  resetSampleCanvas();
}

// Unsetting `operation` removes the editor, and a drawing with it: the next surface starts
// empty.
export function onScreenshotClear(): void {
  handingOver = false;
  early = null;
  clearBackground();
  useSelectionState.setState({ bounds: ZERO_RECT, canDraw: true, operation: false, isMove: true, cursor: 'crosshair' });
  useWindowPickState.setState({ chooseWindow: null });
  useActionRequest.setState({ screenshotEvent: null });
  useColorState.setState({ color: null, sample: null });
  clearUi();
  lastQrKey = '';
  drag = null;
  adjust = null;
}

// Entries [title, x, y, width, height, level] in device pixels; malformed entries are skipped.
export function onWindowPositions(payload: unknown): void {
  const r = ratio();
  const list: WindowEntry[] = [];
  for (const entry of Array.isArray(payload) ? payload : []) {
    if (!Array.isArray(entry) || entry.length < 6) continue;
    const [title, x, y, width, height, level] = entry as unknown[];
    if (![x, y, width, height].every((v) => typeof v === 'number' && Number.isFinite(v))) continue;
    list.push({
      title: String(title ?? ''),
      x: (x as number) / r,
      y: (y as number) / r,
      width: (width as number) / r,
      height: (height as number) / r,
      level: num(level),
    });
  }
  useWindowPickState.setState({ defaultWindowPositions: list });
  updateHighlight();
}

// Another overlay reported a selection: stop drawing here; a second report lets this one draw
// again.
export function onScreenshotDrawn(): void {
  if (selectionReported) return;
  const { canDraw } = useSelectionState.getState();
  if (canDraw) {
    useSelectionState.setState({ canDraw: false, cursor: 'default', colorPickerEnabled: false });
    useWindowPickState.setState({ chooseWindow: null });
  } else {
    useSelectionState.setState({ canDraw: true });
  }
}

export function onColorModeBroadcast(payload: unknown): void {
  if (payload === 'hex' || payload === 'rgb') useColorState.setState({ mode: payload });
}

async function loadColorMode(): Promise<void> {
  const stored = await store.get<unknown>('color_picker_mode');
  if (stored === 'hex' || stored === 'rgb') {
    useColorState.setState({ mode: stored });
    return;
  }
  useColorState.setState({ mode: 'hex' });
  await store.set('color_picker_mode', 'hex');
}

export function switchColorMode(current: ColorMode): void {
  command('switch_color_picker_mode', { mode: current === 'hex' ? 'rgb' : 'hex' }).catch((err: unknown) =>
    console.error(`[截图] 切换取色模式失败: ${String(err)}`),
  );
}

let started = false;

// Once per page load: the three listeners in this order, the front-end announcement to main
// after the first, the loaded command and event right after asking for the third. The native
// side sends no capture before the loaded command.
export async function startOverlay(): Promise<void> {
  if (started) return;
  started = true;
  temporaryFolder().catch((err: unknown) => console.error(`[截图] 读取临时目录失败: ${String(err)}`));
  loadColorMode().catch((err: unknown) => console.error(`[截图] 读取取色模式失败: ${String(err)}`));
  try {
    await listen('screenshot_data', (e) => void onScreenshotData(e.payload));
  } catch (err) {
    console.error(`[截图] 注册 screenshot_data 失败: ${String(err)}`);
  }
  emitTo('main', 'screenshot_frontend_loaded', {}).catch((err: unknown) =>
    console.error(`[截图] screenshot_frontend_loaded 发送失败: ${String(err)}`),
  );
  const later = [
    listen('screenshot_clear', () => onScreenshotClear()),
    listen('screenshot_window_positions', (e) => onWindowPositions(e.payload)),
  ];
  command('screenshot_panel_loaded_event').catch((err: unknown) =>
    console.error(`[截图] screenshot_panel_loaded_event 失败: ${String(err)}`),
  );
  emit('screenshot_panel_loaded_event', {}).catch((err: unknown) =>
    console.error(`[截图] screenshot_panel_loaded_event 事件发送失败: ${String(err)}`),
  );
  later.push(
    listen('screenshot_drawn', () => onScreenshotDrawn()),
    listen('switch_color_picker_mode', (e) => onColorModeBroadcast(e.payload)),
  );
  const results = await Promise.allSettled(later);
  for (const r of results) {
    if (r.status === 'rejected') console.error(`[截图] 注册事件失败: ${String(r.reason)}`);
  }
}

// ---- pointer, window highlight ------------------------------------------------------------

let reactivateTimer: ReturnType<typeof setTimeout> | undefined;

export function onPointerMove(point: Point): void {
  followEarly(point, false);
  usePointerState.setState({ pointer: point });
  if (drag) moveDraw(point);
  else if (adjust) moveAdjust(point);
  updateHighlight();
  releaseBackdropMask();
  refreshHoverCursor();
  clearTimeout(reactivateTimer);
  reactivateTimer = setTimeout(() => {
    command('activate_screenshot_window_by_cursor').catch((err: unknown) =>
      console.error(`Failed to activate screenshot window: ${String(err)}`),
    );
  }, REACTIVATE_DELAY_MS);
}

export function updateHighlight(): void {
  const { canDraw, bounds } = useSelectionState.getState();
  const { pointer } = usePointerState.getState();
  if (!canDraw || !pointer) return;
  const pick = useWindowPickState.getState();
  const next = hasSelection(bounds) ? null : pickWindow(pick.defaultWindowPositions, pointer);
  if (next !== pick.chooseWindow) useWindowPickState.setState({ chooseWindow: next });
}

export function onPointerEnter(): void {
  const { bgImageBlobUrl } = useBackgroundState.getState();
  const { canDraw, bounds } = useSelectionState.getState();
  if (bgImageBlobUrl && canDraw && !hasSelection(bounds)) useSelectionState.setState({ colorPickerEnabled: true });
}

export function onPointerLeave(): void {
  const { bounds, colorPickerEnabled } = useSelectionState.getState();
  usePointerState.setState({ pointer: null });
  refreshHoverCursor();
  if (hasSelection(bounds) && colorPickerEnabled) return;
  useSelectionState.setState({ colorPickerEnabled: false });
  useWindowPickState.setState({ chooseWindow: null });
  releaseBackdropMask();
}

// ---- drawing a selection ------------------------------------------------------------------

// A press on the window while the overlay of a capture is not drawn yet (its hand-over is
// under way, or its first frame not rendered): the drag it starts is served as if the overlay
// had taken it, at once when the capture is set, else once it is.
export function pressEarly(point: Point): void {
  if (handingOver || useBackgroundState.getState().bgImageBlobUrl) pressDraw(point);
}

// The pointer is followed on the window from the page's start on, before its view has first
// rendered: the input that the window held while the page loaded comes as soon as the page has
// set the capture, which can be before React has mounted the overlay.
export function installPointer(): void {
  const pointOf = (e: MouseEvent): Point => ({ x: e.clientX, y: e.clientY });
  window.addEventListener('mousemove', (e) => {
    followPointer(e, false);
    onPointerMove(pointOf(e));
  });
  window.addEventListener('mouseup', (e) => {
    followPointer(e, true);
    if (e.button === 0) onPointerUp(pointOf(e));
  });
  // A press on the overlay is taken there; one elsewhere, before this capture's overlay is
  // rendered, reaches only the window.
  window.addEventListener('mousedown', (e) => {
    const onOverlay = e.target instanceof Element && e.target.closest('.k-screenshot-overlay') !== null;
    if (e.button === 0 && !onOverlay) pressEarly(pointOf(e));
  });
}

function followEarly(point: Point, released: boolean): void {
  if (!early || early.release) return;
  if (released) early.release = point;
  else early.last = point;
}

function serveEarlyGesture(): void {
  const gesture = early;
  early = null;
  if (!gesture) return;
  pressDraw(gesture.press);
  if (gesture.last) onPointerMove(gesture.last);
  if (gesture.release) onPointerUp(gesture.release);
}

export function isDragging(): boolean {
  return drag !== null || adjust !== null;
}

export function pressDraw(point: Point): void {
  // During a hand-over the press belongs to the capture being set, even when it meets the
  // last capture's overlay, which is taken down only once the new one is set.
  if (handingOver) {
    early = { press: point, last: null, release: null };
    return;
  }
  const { bounds, canDraw } = useSelectionState.getState();
  if (hasSelection(bounds) || !canDraw || drag) return;
  drag = { start: point, moved: false };
  useSelectionState.setState({ isMove: false });
}

function moveDraw(point: Point): void {
  if (!drag) return;
  drag.moved = true;
  useSelectionState.setState({ bounds: dragRect(drag.start, point, overlaySize()), isMove: true });
}

// A window rectangle may reach past the desktop's edges (a maximised window's frame); only
// its part on the overlay can be captured.
function clipToOverlay(rect: Rect): Rect {
  const { width, height } = overlaySize();
  const x = Math.max(0, rect.x);
  const y = Math.max(0, rect.y);
  return {
    x,
    y,
    width: Math.max(0, Math.min(rect.x + rect.width, width) - x),
    height: Math.max(0, Math.min(rect.y + rect.height, height) - y),
  };
}

export function releaseDraw(point: Point): void {
  if (!drag) return;
  const { chooseWindow } = useWindowPickState.getState();
  let bounds = useSelectionState.getState().bounds;
  if (chooseWindow) bounds = clipToOverlay(chooseWindow);
  else if (drag.moved) bounds = dragRect(drag.start, point, overlaySize());
  drag = null;
  useSelectionState.setState({
    bounds,
    isMove: false,
    cursor: hasSelection(bounds) ? 'default' : 'crosshair',
  });
  useWindowPickState.setState({ chooseWindow: null });
  updateHighlight();
}

// ---- moving and resizing ------------------------------------------------------------------

export function pressAdjust(direction: Direction, point: Point): void {
  const { bounds, operation } = useSelectionState.getState();
  if (operation || !hasSelection(bounds) || drag) return;
  adjust = { direction, start: point, origin: bounds };
  // The pressed part's cursor stays while the gesture runs, wherever the pointer goes.
  useSelectionState.setState({ cursor: hitCursor(direction), hoverCursor: null });
}

// The selection's handles and move area are found by position (the window draws them, see
// backdropMask): outside editing mode, and not during a hand-over, whose presses belong to the
// capture being set.
export function selectionHit(point: Point): Direction | null {
  const { bounds, operation } = useSelectionState.getState();
  return !handingOver && !operation && hasSelection(bounds) ? hitSelection(bounds, point) : null;
}

// A press on the overlay: on a handle or inside the selection it resizes or moves it, elsewhere
// it draws one.
export function pressOverlay(point: Point): void {
  const hit = selectionHit(point);
  if (hit) pressAdjust(hit, point);
  else pressDraw(point);
}

// The cursor over a handle or the move area, while no gesture runs.
function refreshHoverCursor(): void {
  const { pointer } = usePointerState.getState();
  const hit = pointer && !drag && !adjust ? selectionHit(pointer) : null;
  const hoverCursor = hit ? hitCursor(hit) : null;
  if (useSelectionState.getState().hoverCursor !== hoverCursor) useSelectionState.setState({ hoverCursor });
}

// The selection the running move or resize gives with the pointer at `point`. An edge dragged
// past the opposite one turns the selection over; the result is at least 1 by 1 (a selection
// drawn as a line gets a pixel of width once moved).
function adjusted(gesture: NonNullable<typeof adjust>, point: Point): Rect {
  const dx = point.x - gesture.start.x;
  const dy = point.y - gesture.start.y;
  if (gesture.direction !== 'move') return flipResizeRect(gesture.direction, gesture.origin, dx, dy, overlaySize());
  const moved = moveRect(gesture.origin, dx, dy, overlaySize());
  return { ...moved, width: Math.max(1, moved.width), height: Math.max(1, moved.height) };
}

function moveAdjust(point: Point): void {
  if (!adjust) return;
  const bounds = adjusted(adjust, point);
  useSelectionState.setState({ bounds, isMove: true });
  useWindowPickState.setState({ chooseWindow: null });
}

export function releaseAdjust(point: Point): void {
  if (!adjust) return;
  const moved = point.x !== adjust.start.x || point.y !== adjust.start.y;
  const bounds = moved
    ? adjusted(adjust, point)
    : useSelectionState.getState().bounds;
  adjust = null;
  useSelectionState.setState({ bounds, isMove: false, cursor: 'default' });
}

export function onPointerUp(point: Point): void {
  followEarly(point, true);
  if (drag) releaseDraw(point);
  else if (adjust) releaseAdjust(point);
  refreshHoverCursor();
}

// ---- selection follow-ups -----------------------------------------------------------------

function qrKey(rect: Rect): string {
  return `${rect.x},${rect.y},${rect.width},${rect.height}`;
}

async function queryQrCodes(bounds: Rect): Promise<void> {
  const key = qrKey(bounds);
  const r = ratio();
  const device = toDeviceRect(bounds, r);
  const monitorId = monitorIdOf(useBackgroundState.getState().bgLabel);
  try {
    const [reply, openUrl] = await Promise.all([
      command('screenshot_qr_code_event', { monitorId, ...device }),
      store.get<unknown>('open_qrcode_url'),
    ]);
    // A later selection asked again meanwhile: this answer is stale.
    if (lastQrKey !== key) return;
    const codes: QrCode[] = [];
    for (const c of Array.isArray(reply) ? reply : []) {
      const code = c as Record<string, unknown>;
      if (![code.x, code.y, code.width, code.height].every((v) => typeof v === 'number')) continue;
      codes.push({
        x: (code.x as number) / r,
        y: (code.y as number) / r,
        width: (code.width as number) / r,
        height: (code.height as number) / r,
        content: String(code.content ?? ''),
        codeType: String(code.codeType ?? 'text'),
      });
    }
    useOverlayUi.setState({ qrCodes: codes, openQrcodeUrl: openUrl !== false, qrMarkersShown: false });
  } catch (err) {
    if (lastQrKey === key) useOverlayUi.setState({ qrCodes: [], qrMarkersShown: false });
    console.error(`[截图] 识别二维码失败: ${String(err)}`);
  }
}

function onSelectionChange(): void {
  const { bounds, isMove } = useSelectionState.getState();
  if (bounds.width !== 0 && !selectionReported) {
    selectionReported = true;
    useSelectionState.setState({ colorPickerEnabled: false });
    command('drawn_screenshot_event').catch((err: unknown) =>
      console.error(`[截图] drawn_screenshot_event 失败: ${String(err)}`),
    );
  }
  if (!isMove && bounds.width !== 0) {
    const key = qrKey(bounds);
    if (key !== lastQrKey) {
      lastQrKey = key;
      void queryQrCodes(bounds);
    }
  } else if (!hasSelection(bounds)) {
    lastQrKey = '';
  }
}

// ---- editing mode -------------------------------------------------------------------------

// Chooses editing mode for the current selection; nothing happens without one.
export function startEditing(): void {
  const { bounds, operation } = useSelectionState.getState();
  if (operation || !hasSelection(bounds)) return;
  awaitEditor();
  useSelectionState.setState({ operation: true });
  useOverlayUi.setState({ qrMarkersShown: false });
}

export function isEditing(): boolean {
  return useSelectionState.getState().operation;
}

async function requestEditorSource(): Promise<void> {
  const { bounds } = useSelectionState.getState();
  const { bgLabel } = useBackgroundState.getState();
  cropRequested = true;
  try {
    const reply = await command('crop_image_event', {
      monitorId: monitorIdOf(bgLabel),
      ...toDeviceRect(bounds, ratio()),
      maskData: '',
    });
    if (typeof reply !== 'string' || reply.length === 0) throw new Error('empty crop');
    if (!useSelectionState.getState().operation) return;
    useOverlayUi.setState({ editorSource: URL.createObjectURL(new Blob([fromBase64(reply)], { type: 'image/png' })) });
  } catch (err) {
    console.error(`[截图] 裁剪编辑底图失败: ${String(err)}`);
  }
}

function onEditingPrerequisites(): void {
  const { operation, bounds } = useSelectionState.getState();
  const { image } = useBackgroundState.getState();
  if (operation && isNonEmpty(bounds) && image && !cropRequested) void requestEditorSource();
}

// The editor raised its clear flag: the source address goes.
export function dropEditorSource(): void {
  const { editorSource } = useOverlayUi.getState();
  if (editorSource) URL.revokeObjectURL(editorSource);
  useOverlayUi.setState({ editorSource: null });
}

// ---- cancel and finish --------------------------------------------------------------------

// Set while the editor is mounted over the selection and answers a clear with "destroy".
let editorClear: (() => void) | null = null;

export function setEditorClear(clear: (() => void) | null): void {
  editorClear = clear;
}

// Resolves once the overlay has finished (hide_fullscreen_panel answered).
export function cancel(): Promise<void> {
  closeNotices();
  useSelectionState.setState({ canDraw: true });
  const done = new Promise<void>((resolve) => finishWaiters.push(resolve));
  if (useSelectionState.getState().operation && editorClear) {
    editorClear();
  } else {
    void finish();
  }
  return done;
}

// Resolves once the page has drawn a frame with its current state: a task queued from an
// animation frame runs after that frame's painting. At most 100 ms: a page whose frames do not
// run (hidden) does not hold the finish.
function painted(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

export async function finish(): Promise<void> {
  const flag = pendingFlag;
  pendingFlag = '';
  handingOver = false;
  early = null;
  useActionRequest.setState({ screenshotEvent: null });
  clearBackground();
  useSelectionState.setState({ operation: false });
  selectionReported = false;
  cropRequested = false;
  drag = null;
  adjust = null;
  const waiters = finishWaiters;
  finishWaiters = [];
  try {
    // The emptied overlay is painted before the panel hides: the view shows its last frame the
    // moment it is shown again, and that must not be this capture's.
    await painted();
    await command('hide_fullscreen_panel', { panelType: 'screenshot', flag });
  } catch (err) {
    console.error(`[截图] 隐藏截图窗口失败: ${String(err)}`);
  } finally {
    for (const w of waiters) w();
  }
}

// ---- subscriptions ------------------------------------------------------------------------

let subscribed = false;

export function subscribeOverlay(): void {
  if (subscribed) return;
  subscribed = true;
  useSelectionState.subscribe((s, prev) => {
    if (s.bounds !== prev.bounds || s.isMove !== prev.isMove) onSelectionChange();
    if (s.operation !== prev.operation || s.bounds !== prev.bounds) onEditingPrerequisites();
    if (s.operation !== prev.operation && !s.operation) {
      cropRequested = false;
      dropEditorSource();
    }
    if (s.bounds !== prev.bounds && !hasSelection(s.bounds)) updateHighlight();
    if (s.bounds !== prev.bounds || s.operation !== prev.operation) refreshHoverCursor();
  });
  useBackgroundState.subscribe((s, prev) => {
    if (s.image !== prev.image) onEditingPrerequisites();
  });
}
