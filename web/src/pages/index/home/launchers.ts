import { create } from 'zustand';

import { command, type CommandArgList, type CommandName } from '../../../bridge/commands';
import { listen, type UnlistenFn } from '../../../bridge/event';
import { info as logInfo, warn as logWarn } from '../../../bridge/log';
import { openUrl } from '../../../bridge/opener';
import { getCurrentWindow } from '../../../bridge/window';
import { platformReady } from '../../../common/platform';
import { OTHER_PRODUCT_SITE_URL, PRODUCT_SITE_URL, WEBSITE_URL } from '../../../common/settings';
import { store } from '../../../store/pageStore';

// Everything of the home page around the gallery that talks to the native side: the three
// launchers, the settings menu's actions, the settings it shows, the notices of updates and of
// the local model, and the update check when the main window gains focus.

export interface HomeState {
  screenshotShortcut: string;
  recordingShortcut: string;
  autoStart: boolean;
  shortcutConflictDot: boolean;
  updateDot: boolean;
  // `select_model_type`; "cloud" when unset.
  modelType: string;
  menuOpen: boolean;
  floatingEnabled: boolean;
  recordingDot: boolean;
}

const initial: HomeState = {
  screenshotShortcut: '',
  recordingShortcut: '',
  autoStart: true,
  shortcutConflictDot: false,
  updateDot: false,
  modelType: 'cloud',
  menuOpen: false,
  floatingEnabled: false,
  recordingDot: false,
};

export const useHome = create<HomeState>(() => ({ ...initial }));

export function resetHomeForTests(): void {
  useHome.setState({ ...initial }, true);
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// Milliseconds.
export const HOME_SETTINGS_DELAY = 2500;
export const FOCUS_CHECK_DELAY = 1000;
export const MENU_CLOSE_DELAY = 200;
const FLOATING_READY_DELAY = 5000;
const FLOATING_READY_DELAY_MACOS = 2000;

// Between hiding the main window and asking for the capture: long enough for the window to be
// gone from the screen before the desktop is captured. macOS takes the window away at once.
export async function launchDelay(): Promise<number> {
  return (await platformReady) === 'macos' ? 10 : 180;
}

const asBool = (value: unknown, missing: boolean) => (value === undefined || value === null ? missing : value === true);

// Gets the main window out of the way of a capture, and tells the native side to bring it back
// when the capture panel closes. Returns whether it was hidden.
async function hideForCapture(): Promise<boolean> {
  if (!asBool(await store.get('hide_home_screenshot'), true)) return false;
  await store.set('fullscreen_closed_show_main_window', true);
  await getCurrentWindow().hide();
  return true;
}

// The command refused, so no capture panel will open and nothing would bring the main window
// back: show it again.
async function restoreAfterFailure(hidden: boolean): Promise<void> {
  if (!hidden) return;
  try {
    await store.set('fullscreen_closed_show_main_window', false);
    const win = getCurrentWindow();
    await win.show();
    await win.setFocus();
  } catch (err) {
    console.error(`[home] 恢复主窗口失败: ${String(err)}`);
  }
}

async function launch<C extends CommandName>(
  logLine: string | undefined,
  failure: string,
  prepare: () => Promise<boolean>,
  delay: boolean,
  cmd: C,
  ...args: CommandArgList<C>
): Promise<void> {
  if (logLine) logInfo(logLine).catch(() => undefined);
  let hidden = false;
  try {
    hidden = await prepare();
    if (delay) await sleep(await launchDelay());
    await command(cmd, ...args);
  } catch (err) {
    console.error(failure, err);
    await restoreAfterFailure(hidden);
  }
}

export function openScreenshotLauncher(): Promise<void> {
  return launch('打开截图窗口', '打开截图窗口失败:', hideForCapture, true, 'open_screenshot_event');
}

// Without the recording component the native side shows its "initialising" modal instead, so
// the main window stays where it is.
export function openRecordingLauncher(): Promise<void> {
  return launch(
    undefined,
    '打开录屏窗口失败:',
    async () => {
      const ready = (await store.get('ffmpeg_installed')) === true;
      const hidden = ready && (await hideForCapture());
      await store.set('used_screen_recording', true);
      return hidden;
    },
    false,
    'open_screen_recording_event',
  );
}

export function openScrollLauncher(): Promise<void> {
  return launch(
    '打开长截图窗口',
    '打开长截图窗口失败:',
    hideForCapture,
    true,
    'open_scroll_screenshot_event',
    // No region chosen yet, on any monitor.
    { x: 0, y: 0, boundsWidth: 0, boundsHeight: 0, monitorIds: 'None' },
  );
}

// Commands whose failure the page reports in the log only.
function quietly<C extends CommandName>(cmd: C, ...args: CommandArgList<C>): void {
  command(cmd, ...args).catch((err: unknown) => {
    console.error(`[home] ${cmd} 失败: ${String(err)}`);
  });
}

function openSite(url: string): void {
  openUrl(url).catch((err: unknown) => console.error(`[home] 打开网页失败: ${String(err)}`));
}

async function afterMenuCloses(run: () => Promise<void>): Promise<void> {
  await sleep(MENU_CLOSE_DELAY);
  await nextFrame();
  await run();
}

const WINDOW_OF: Record<string, string> = {
  shortcut: 'shortcut_window',
  about_ai: 'about_window',
  feedback: 'feedback_window',
  save_setting: 'save_window',
  more_setting: 'more_setting_window',
  model_select: 'model_select_window',
};

// The one dispatcher of the settings menu and the banner. Only "quit" ends the program: a key
// this page does not know is logged and changes nothing.
export function handleSetting(key: string): void {
  if (key !== 'auto_start') useHome.setState({ menuOpen: false });
  switch (key) {
    case 'screenshot':
      void afterMenuCloses(openScreenshotLauncher);
      return;
    case 'screen_recording':
      void afterMenuCloses(openRecordingLauncher);
      return;
    case 'scroll_screenshot':
      void afterMenuCloses(openScrollLauncher);
      return;
    case 'wrap_screenshot':
      quietly('open_choose_wrap_event');
      return;
    case 'auto_start':
      quietly('switch_auto_start');
      return;
    case 'kl_website':
      openSite(PRODUCT_SITE_URL);
      return;
    case 'web_ai':
      openSite(WEBSITE_URL);
      return;
    case 'sorvik_ai':
      openSite(OTHER_PRODUCT_SITE_URL);
      return;
    case 'quit':
      quietly('exit_app');
      return;
  }
  const label = WINDOW_OF[key];
  if (label) {
    quietly('create_window', { label });
    return;
  }
  logWarn(`[home] 未知的设置项: ${key}`).catch(() => undefined);
  console.warn(`[home] 未知的设置项: ${key}`);
}

export async function readHomeSettings(): Promise<void> {
  try {
    const [screenshot, recording, autoStart, conflict, update] = await Promise.all([
      store.get<string>('shortcut_screenshot'),
      store.get<string>('shortcut_recording'),
      store.get<boolean>('auto_start'),
      store.get<boolean>('show_shortcut_conflict_tip'),
      store.get<{ show_dot?: boolean } | null>('update_info'),
    ]);
    useHome.setState({
      screenshotShortcut: typeof screenshot === 'string' ? screenshot : '',
      recordingShortcut: typeof recording === 'string' ? recording : '',
      autoStart: asBool(autoStart, true),
      shortcutConflictDot: conflict === true,
      updateDot: update?.show_dot === true,
    });
  } catch (err) {
    console.error(`[home] 读取设置失败: ${String(err)}`);
  }
}

export async function readModelType(): Promise<void> {
  try {
    const value = await store.get<string>('select_model_type');
    useHome.setState({ modelType: typeof value === 'string' ? value : 'cloud' });
  } catch (err) {
    console.error(`[home] 读取模型类型失败: ${String(err)}`);
  }
}

// "云端" for the cloud model (also when none was chosen yet), "本地" otherwise.
export function modelTypeLabel(value: string): '云端' | '本地' {
  return value === 'cloud' ? '云端' : '本地';
}

// At every load of the capture overlay: the local-model tip, once, on hardware that can run
// the model while it is not installed. A failed attempt is tried again at the next load.
export async function showFirstTipOnce(): Promise<void> {
  try {
    const [shown, capable, installed] = await Promise.all([
      store.get('local_model_first_tip'),
      store.get('device_can_use_local'),
      store.get('minicpm_is_installed'),
    ]);
    if (capable !== true || installed === true || shown === true) return;
    await command('create_window', { label: 'local_model_first_tip_window' });
    await store.set('local_model_first_tip', true);
  } catch (err) {
    console.error(`[home] 显示本地模型提示失败: ${String(err)}`);
  }
}

// Each focus of the main window schedules its own check; the reply is not used (the check
// writes `update_info` and announces it with `sync_setting`).
export function scheduleUpdateCheck(): void {
  setTimeout(() => quietly('check_update'), FOCUS_CHECK_DELAY);
}

export async function minimizeMain(): Promise<void> {
  try {
    await getCurrentWindow().minimize();
  } catch (err) {
    console.error(`[home] 最小化失败: ${String(err)}`);
  }
}

// The program stays resident: closing the main window only hides it.
export async function hideMain(): Promise<void> {
  try {
    await getCurrentWindow().hide();
  } catch (err) {
    console.error(`[home] 隐藏主窗口失败: ${String(err)}`);
  }
}

// Page opening of the home page (once per load; the page lives as long as the main window):
// listeners, the first reads and the timers. Returns the function that undoes it.
export function startHome(): () => void {
  const unlistens: UnlistenFn[] = [];
  const timers: ReturnType<typeof setTimeout>[] = [];
  let stopped = false;
  const on = (name: string, handler: () => void) => {
    listen(name, handler)
      .then((unlisten) => (stopped ? unlisten() : unlistens.push(unlisten)))
      .catch((err: unknown) => console.error(`[home] 监听 ${name} 失败: ${String(err)}`));
  };
  const enableFloating = () => useHome.setState({ floatingEnabled: true });

  // The focus of the main window reaches its page as the document's window gaining focus.
  // WebKitGTK reports one activation of the window as two focus events in a row: only a change
  // from unfocused to focused counts, so that each focus asks for one check.
  let focused = document.hasFocus();
  const onFocus = (e: FocusEvent) => {
    if (e.target !== window || focused) return;
    focused = true;
    scheduleUpdateCheck();
  };
  const onBlur = (e: FocusEvent) => {
    if (e.target === window) focused = false;
  };
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);

  on('sync_setting', () => {
    void readHomeSettings();
    void readModelType();
  });
  on('screenshot_frontend_loaded', () => {
    enableFloating();
    void showFirstTipOnce();
  });

  void (async () => {
    try {
      const used = await store.get('used_screen_recording');
      if (!stopped) useHome.setState({ recordingDot: used !== true });
    } catch (err) {
      console.error(`[home] 读取录屏状态失败: ${String(err)}`);
    }
  })();
  void readModelType();
  timers.push(setTimeout(() => void readHomeSettings(), HOME_SETTINGS_DELAY));
  void platformReady.then((platform) => {
    if (stopped) return;
    timers.push(setTimeout(enableFloating, platform === 'macos' ? FLOATING_READY_DELAY_MACOS : FLOATING_READY_DELAY));
  });

  return () => {
    stopped = true;
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
    for (const t of timers.splice(0)) clearTimeout(t);
    for (const unlisten of unlistens.splice(0)) unlisten();
  };
}
