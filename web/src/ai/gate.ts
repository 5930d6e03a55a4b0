import { command } from '../bridge/commands';
import { exists } from '../bridge/fs';
import { BaseDirectory } from '../bridge/path';
import { UsageEventName, usage_reporter } from '../report/usageReporter';
import { LOCAL_RUNTIME_DIR, localRuntimeFiles } from '../common/settings';
import { LOCAL_MODEL_SERVER, localServerFetch } from './localModel';
import { store } from '../store/pageStore';

// The assistant gate: before an assistant action opens its dialog it decides between the
// cloud and the local model, makes sure the local runtime, server and model are there, and
// opens the matching notice window when they are not. Used by the capture overlay and the
// preview's edit mode.

export { LOCAL_MODEL_SERVER, LOCAL_RUNTIME_DIR };

// Milliseconds after which the reachability probe of the local server gives up.
export const SERVER_PROBE_TIMEOUT_MS = 2000;

// A model passes when its name contains this, whatever hub prefix it carries.
export const LOCAL_MODEL_NAME_PART = 'MiniCPM-V-2_6';

export type GateCallback = () => void | Promise<void>;

// Which way the gate ended: the assistant may open ("ready", after the ready callback ran), or
// a notice window took over ("model_select_window", "model_damage_window").
export type GateOutcome = 'ready' | 'model_select_window' | 'model_damage_window';

// The runtime files that are not there; a file whose check fails counts as missing.
export async function checkOllamaFiles(): Promise<string[]> {
  const missing: string[] = [];
  for (const name of localRuntimeFiles()) {
    let found = false;
    try {
      found = await exists(`${LOCAL_RUNTIME_DIR}${name}`, { baseDir: BaseDirectory.AppLocalData });
    } catch (err) {
      console.warn(`检查本地模型文件失败: ${name}`, err);
    }
    if (!found) missing.push(name);
  }
  return missing;
}

function serverGet(path: string, signal?: AbortSignal): Promise<Response> {
  return localServerFetch(path, { method: 'GET', signal });
}

export async function isOllamaServerUp(timeoutMs = SERVER_PROBE_TIMEOUT_MS): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await serverGet('/', abort.signal);
    return response.ok;
  } catch (err) {
    if (abort.signal.aborted) console.error('连接服务器超时');
    else console.error(`连接服务器失败: ${String(err)}`);
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export async function hasLocalModel(): Promise<boolean> {
  try {
    const response = await serverGet('/api/tags');
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const body = (await response.json()) as { models?: Array<{ name?: unknown }> };
    return (body.models ?? []).some((m) => typeof m?.name === 'string' && m.name.includes(LOCAL_MODEL_NAME_PART));
  } catch (err) {
    console.error(`获取模型列表失败: ${String(err)}`);
    return false;
  }
}

// Waits for the answer; what the server lists does not matter.
export async function queryLoadedModels(): Promise<void> {
  try {
    const response = await serverGet('/api/ps');
    await response.text();
  } catch (err) {
    console.error(`载入模型失败: ${String(err)}`);
  }
}

// Opens an assistant dialog for a PNG given in Base64 (no data-URL header).
export async function openAssistantDialog(actionType: string, pngBase64: string): Promise<void> {
  await command('open_ai_dialog_event', {
    actionType,
    base64Data: `data:image/png;base64,${pngBase64}`,
    qrcodeList: '[]',
  });
}

function openWindow(label: string): Promise<unknown> {
  return command('create_window', { label });
}

async function markModelDamaged(): Promise<void> {
  await store.set('select_model_type', 'cloud');
  await store.set('minicpm_is_installed', false);
}

// `leave` runs before the gate opens any other window or starts the local model; `ready` when
// the assistant may open. Rejects when a step the assistant depends on fails (a notice window
// that cannot be opened, the local server that cannot be started); the caller reports it.
export async function prepareAiModel(actionType: string, leave: GateCallback, ready: GateCallback): Promise<GateOutcome> {
  const modelType = await store.get<unknown>('select_model_type');
  const installed = await store.get<unknown>('minicpm_is_installed');

  if (modelType === undefined || modelType === null) {
    await leave();
    await openWindow('model_select_window');
    return 'model_select_window';
  }

  if (modelType !== 'local') {
    usage_reporter({ event_name: UsageEventName.AI, content: { from: `ai_${actionType}` } });
    await ready();
    return 'ready';
  }

  const missing = await checkOllamaFiles();
  if (missing.length > 0) {
    console.warn(`本地模型文件缺失: ${missing.join(', ')}`);
    await leave();
    await markModelDamaged();
    await openWindow('model_damage_window');
    return 'model_damage_window';
  }

  usage_reporter({ event_name: UsageEventName.AI_LOCAL, content: { from: `ai_${actionType}` } });

  if (installed !== true) {
    await leave();
    await openWindow('model_select_window');
    return 'model_select_window';
  }

  await leave();
  let startNoticeOpened = false;
  if (!(await isOllamaServerUp())) {
    openWindow('local_model_start').catch((err: unknown) => console.error(`打开本地模型启动窗口失败: ${String(err)}`));
    startNoticeOpened = true;
  }
  await command('init_ollama_service');

  if (!(await hasLocalModel())) {
    await markModelDamaged();
    await openWindow('model_damage_window');
    return 'model_damage_window';
  }

  await queryLoadedModels();
  if (startNoticeOpened) {
    // The program has no command that only hides the notice; this one closes it.
    command('close_ai_dialog_window', { label: 'local_model_start' }).catch((err: unknown) =>
      console.error(`关闭本地模型启动窗口失败: ${String(err)}`),
    );
  }
  await ready();
  return 'ready';
}
