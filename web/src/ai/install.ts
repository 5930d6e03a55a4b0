import { create } from 'zustand';

import { command } from '../bridge/commands';
import { errorText } from '../common/notice';
import { readLines } from './lines';
import { LOCAL_MODEL_REFERENCE, localServerFetch, replyReason } from './localModel';

// Installing the local model: the native side fetches, unpacks and starts the runtime (reporting
// each step in `ollama_service_status`); once the server answers, the page asks it to pull the
// model and shows the pull's progress. A pull request lives at most 30 seconds and is then
// replaced by a new one, which the server resumes; a failing pull is retried after restarting
// the server.

// One line of the pull's progress.
export interface PullLine {
  status: string;
  digest?: string;
  total?: number;
  completed?: number;
}

export interface InstallState {
  // The runtime's last step ("downloading", "extracting", "done") and its percentage.
  runtimeStep: string;
  runtimePercent: number;
  // The latest pull line that had bytes done, or none.
  latest: PullLine | null;
  // Bytes of the whole model, 0 until known, and bytes downloaded so far.
  total: number;
  downloaded: number;
  // What went wrong, for the user ('' while nothing has), in which step, and whether the
  // installation is trying again by itself (otherwise it waits for the user to ask).
  failure: string;
  failedStep: '' | 'runtime' | 'model';
  retrying: boolean;
}

export const initialInstallState: InstallState = {
  runtimeStep: '',
  runtimePercent: 0,
  latest: null,
  total: 0,
  downloaded: 0,
  failure: '',
  failedStep: '',
  retrying: false,
};

export const runtimeFailure = (reason: string) => `运行框架安装失败：${reason}`;
export const modelFailure = (reason: string) => `模型下载失败：${reason}`;
export const PULL_BROKEN = '下载中断';
export const RETRYING = '，正在重试…';



export const useInstallState = create<InstallState>(() => initialInstallState);

// "0 B", "1023 B", "1.00 KB", "1.50 MB", "2.00 GB".
export function formatSize(bytes: number | undefined | null): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return '0 B';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(2)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

// 100 once the downloaded bytes reach the total, else the share rounded down (0 without a total).
export function modelPercent(downloaded: number, total: number): number {
  if (downloaded >= total) return 100;
  if (total <= 0) return 0;
  return Math.floor((downloaded / total) * 100);
}

export interface InstallTiming {
  restartMs: number;
  retryMs: number;
  maxRetries: number;
}

export const INSTALL_TIMING: InstallTiming = { restartMs: 30_000, retryMs: 3000, maxRetries: 9999 };

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function numberOf(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

export class ModelInstall {
  // Bytes of the layers that finished, each counted once whatever the number of restarts.
  private finishedSum = 0;
  private readonly finishedDigests: string[] = [];
  private stopped = false;
  private running: AbortController | null = null;
  // The `error` of the running pull's stream, when it sent one.
  private streamError = '';
  private restartTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly finish: () => Promise<void>,
    private readonly timing: InstallTiming = INSTALL_TIMING,
  ) {}

  // Once the runtime reports "done": nothing to pull when the server lists the model already.
  async checkModelPresent(): Promise<void> {
    if (this.stopped) return;
    try {
      const response = await localServerFetch('/api/tags', { method: 'GET' });
      const body = (await response.json()) as { models?: Array<{ name?: unknown }> };
      const wanted = LOCAL_MODEL_REFERENCE.toLowerCase();
      if ((body.models ?? []).some((m) => typeof m?.name === 'string' && m.name.toLowerCase() === wanted)) {
        useInstallState.setState({ latest: { status: 'done', total: 100, completed: 100 } });
        await this.finish();
        return;
      }
      useInstallState.setState({ latest: null });
      const size = await command('get_minicpm_v_model_size');
      if (typeof size === 'number' && size > 0) useInstallState.setState({ total: size });
    } catch (err) {
      console.error('获取模型列表失败:', err);
      return;
    }
    void this.pullModel();
  }

  // The user asks again after a pull that ended without the model: the server is started
  // (when it does not answer) and the pull begins anew.
  async retryPull(): Promise<void> {
    if (this.stopped) return;
    useInstallState.setState({ failure: '', failedStep: '', retrying: false });
    try {
      await command('init_ollama_service');
    } catch (err) {
      console.error('启动本地模型服务失败:', err);
      this.fail(modelFailure(errorText(err)), false);
      return;
    }
    void this.pullModel();
  }

  private fail(failure: string, retrying: boolean): void {
    if (this.stopped) return;
    useInstallState.setState({ failure, failedStep: 'model', retrying });
  }

  // Ends the model download: the request in flight is abandoned, no restart or retry follows.
  stop(): void {
    this.stopped = true;
    clearTimeout(this.restartTimer);
    this.running?.abort();
    this.running = null;
  }

  private async pullModel(): Promise<void> {
    if (this.stopped) return;
    const controller = new AbortController();
    this.running = controller;
    clearTimeout(this.restartTimer);
    this.restartTimer = setTimeout(() => {
      controller.abort();
      void this.pullModel();
    }, this.timing.restartMs);
    let success = false;
    this.streamError = '';
    try {
      const response = await localServerFetch('/api/pull', {
        method: 'POST',
        body: JSON.stringify({ name: LOCAL_MODEL_REFERENCE }),
        signal: controller.signal,
      });
      if (!response.ok) {
        const reason = await replyReason(response);
        throw new Error(`拉取模型失败（HTTP ${response.status}）${reason ? `：${reason}` : ''}`);
      }
      if (!response.body) throw new Error('无法读取响应流');
      await readLines(response.body, (line) => {
        if (controller.signal.aborted) return false;
        success = this.takeLine(line);
        return !success;
      });
    } catch (err) {
      // Replaced by the restart, or stopped: the next request, if any, is on its way.
      if (controller.signal.aborted) return;
      if (this.running === controller) clearTimeout(this.restartTimer);
      console.error('拉取模型失败:', err);
      this.fail(modelFailure(errorText(err)) + RETRYING, true);
      await this.retry();
      return;
    }
    if (controller.signal.aborted) return;
    clearTimeout(this.restartTimer);
    if (success) {
      await this.finish();
      return;
    }
    // The stream ended without the model (a layer whose digest did not match, say): the user
    // is told why and may ask again.
    console.error('拉取模型未完成:', this.streamError || PULL_BROKEN);
    this.fail(modelFailure(this.streamError || PULL_BROKEN), false);
  }

  // Whether the line says the pull succeeded.
  private takeLine(line: string): boolean {
    let parsed: PullLine & Record<string, unknown>;
    try {
      parsed = JSON.parse(line) as PullLine & Record<string, unknown>;
    } catch (err) {
      console.error('解析进度信息失败:', err, line);
      return false;
    }
    if (typeof parsed !== 'object' || parsed === null) return false;
    if (typeof parsed.error === 'string' && parsed.error !== '') this.streamError = parsed.error;
    const completed = numberOf(parsed.completed);
    const total = numberOf(parsed.total);
    if (typeof parsed.digest === 'string') {
      if (this.finishedDigests.includes(parsed.digest)) {
        // A finished layer that a restarted request reports again: already in the sum, and the
        // bytes shown do not go back.
      } else if (completed === total && completed !== 0) {
        this.finishedSum += completed;
        this.finishedDigests.push(parsed.digest);
        useInstallState.setState({ downloaded: this.finishedSum });
      } else if (completed !== 0) {
        useInstallState.setState({ downloaded: completed + this.finishedSum });
      }
    }
    if (completed !== 0) {
      useInstallState.setState({ latest: { ...parsed, status: String(parsed.status ?? '') } });
      // Bytes are coming again: a failure that was being retried is over.
      if (useInstallState.getState().failedStep === 'model') useInstallState.setState({ failure: '', failedStep: '', retrying: false });
    }
    return parsed.status === 'success';
  }

  private async retry(): Promise<void> {
    for (let n = 1; n <= this.timing.maxRetries; n++) {
      if (this.stopped) return;
      console.error(`正在进行第 ${n} 次重试...`);
      await sleep(this.timing.retryMs);
      if (this.stopped) return;
      try {
        await command('init_ollama_service');
      } catch (err) {
        console.error(`第 ${n} 次重试失败:`, err);
        continue;
      }
      console.log('重试成功！');
      void this.pullModel();
      return;
    }
    // Every retry failed: the user may ask again.
    const { failure } = useInstallState.getState();
    if (failure.endsWith(RETRYING)) this.fail(failure.slice(0, -RETRYING.length), false);
  }
}
