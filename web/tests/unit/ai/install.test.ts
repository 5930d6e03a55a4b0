import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { formatSize, initialInstallState, modelFailure, modelPercent, ModelInstall, RETRYING, useInstallState } from '../../../src/ai/install';
import { resetPageStoreForTests } from '../../../src/store/pageStore';
import { installFakeCore } from '../support/fakeCore';

beforeEach(() => {
  resetPageStoreForTests();
  useInstallState.setState(initialInstallState);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('sizes and percentages', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1_572_864, '1.50 MB'],
    [5 * 1024 ** 3, '5.00 GB'],
  ])('formatSize(%s) is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [0, 0, 100],
    [10, 0, 100],
    [1, 3, 33],
    [7, 5, 100],
  ])('modelPercent(%s of %s) is %s', (done, total, percent) => expect(modelPercent(done, total)).toBe(percent));
});

const LAYER_A = 'sha256:' + 'a'.repeat(64);
const LAYER_B = 'sha256:' + 'b'.repeat(64);
const line = (o: Record<string, unknown>) => JSON.stringify(o) + '\n';

// A pull answer that sends its chunks and then, unless `end`, stays open until aborted.
function pullAnswer(chunks: string[], signal: AbortSignal | undefined, end: boolean): Response {
  const encoder = new TextEncoder();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(encoder.encode(c));
      if (end) controller.close();
      else signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
    },
  });
  return new Response(body, { status: 200 });
}

function world(answers: Array<(signal?: AbortSignal) => Response | Promise<Response>>, initFails = 0) {
  const requests: Array<{ path: string; body: unknown; signal?: AbortSignal }> = [];
  let inits = 0;
  installFakeCore('model_select_window', {
    get_minicpm_v_model_size: 9_000_000,
    init_ollama_service: () => {
      inits += 1;
      if (inits <= initFails) throw '启动失败';
      return null;
    },
  });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const path = new URL(url).pathname;
      if (path === '/api/tags') return new Response(JSON.stringify({ models: [] }), { status: 200 });
      requests.push({ path, body: JSON.parse(String(init.body)), signal: init.signal ?? undefined });
      const next = answers.shift();
      if (!next) return new Promise<Response>(() => undefined);
      return next(init.signal ?? undefined);
    }),
  );
  const finished = vi.fn(async () => undefined);
  return { requests, finished, inits: () => inits };
}

const downloaded = () => useInstallState.getState().downloaded;

describe('pulling the model', () => {
  it('restarts a long pull, keeps the bytes growing and counts each finished layer once', async () => {
    const seen: number[] = [];
    const stopWatching = useInstallState.subscribe((s) => seen.push(s.downloaded));
    const w = world([
      (signal) => pullAnswer([line({ status: 'pulling', digest: LAYER_A, total: 4_000_000, completed: 1_000_000 })], signal, false),
      (signal) =>
        pullAnswer(
          [
            line({ status: 'pulling', digest: LAYER_A, total: 4_000_000, completed: 4_000_000 }),
            line({ status: 'pulling', digest: LAYER_B, total: 5_000_000, completed: 2_000_000 }),
          ],
          signal,
          false,
        ),
      // The server reports the finished layer again after a restart; the success line is cut.
      (signal) =>
        pullAnswer(
          [
            line({ status: 'pulling', digest: LAYER_A, total: 4_000_000, completed: 4_000_000 }),
            line({ status: 'pulling', digest: LAYER_B, total: 5_000_000, completed: 5_000_000 }),
            '{"status":"succ',
            'ess"}\n',
          ],
          signal,
          true,
        ),
    ]);
    const install = new ModelInstall(w.finished, { restartMs: 40, retryMs: 5, maxRetries: 3 });
    await install.checkModelPresent();
    await vi.waitFor(() => expect(w.finished).toHaveBeenCalledTimes(1), { timeout: 5000 });
    stopWatching();

    expect(w.requests.map((r) => r.path)).toEqual(['/api/pull', '/api/pull', '/api/pull']);
    expect(w.requests[0].body).toEqual({ name: 'modelscope.cn/OpenBMB/MiniCPM-V-2_6-gguf' });
    expect(w.requests.slice(0, 2).every((r) => r.signal?.aborted)).toBe(true);
    expect(useInstallState.getState().total).toBe(9_000_000);
    expect(downloaded()).toBe(9_000_000);
    // Growing all the way, although the third request reports the first layer again.
    expect(seen.filter((v, i) => v > 0 && v !== seen[i - 1])).toEqual([1_000_000, 4_000_000, 6_000_000, 9_000_000]);
  });

  it('retries a failing pull after restarting the server, and a stop ends everything', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const w = world(
      [
        () => new Response('{"error":"boom"}', { status: 500 }),
        (signal) => pullAnswer([line({ status: 'success' })], signal, true),
      ],
      1,
    );
    const install = new ModelInstall(w.finished, { restartMs: 10_000, retryMs: 5, maxRetries: 3 });
    await install.checkModelPresent();
    await vi.waitFor(() => expect(w.finished).toHaveBeenCalledTimes(1), { timeout: 5000 });
    expect(w.inits()).toBe(2);
    const texts = errors.mock.calls.map((c) => String(c[0]));
    expect(texts).toEqual(['拉取模型失败:', '正在进行第 1 次重试...', '第 1 次重试失败:', '正在进行第 2 次重试...']);

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const s = world([(signal) => pullAnswer([line({ status: 'pulling', digest: LAYER_A, total: 10, completed: 1 })], signal, false)]);
    const stopped = new ModelInstall(s.finished, { restartMs: 20, retryMs: 5, maxRetries: 3 });
    await stopped.checkModelPresent();
    // Without moving the clock: the restart is 20 ms away.
    for (let i = 0; i < 50 && s.requests.length === 0; i++) await vi.advanceTimersByTimeAsync(0);
    expect(s.requests).toHaveLength(1);
    stopped.stop();
    expect(s.requests[0].signal?.aborted).toBe(true);
    // Well past the restart and any retry: no new request.
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.requests).toHaveLength(1);
    vi.useRealTimers();
    expect(s.finished).not.toHaveBeenCalled();
  });
});

describe('failures the user is told about', () => {
  it('a refused pull is retried saying why; once every retry failed, the failure waits for the user', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const w = world([() => new Response('{"error":"no space left on device"}', { status: 500 })], 99);
    const shown: Array<[string, boolean]> = [['', false]];
    const unsubscribe = useInstallState.subscribe((st) => {
      if (st.failure !== shown.at(-1)?.[0]) shown.push([st.failure, st.retrying]);
    });
    const install = new ModelInstall(w.finished, { restartMs: 10_000, retryMs: 5, maxRetries: 2 });
    await install.checkModelPresent();
    const failure = modelFailure('拉取模型失败（HTTP 500）：no space left on device');
    await vi.waitFor(() => expect(shown.at(-1)).toEqual([failure, false]), { timeout: 5000 });
    unsubscribe();
    expect(shown).toEqual([
      ['', false],
      [failure + RETRYING, true],
      [failure, false],
    ]);
    expect(useInstallState.getState().failedStep).toBe('model');
    expect(w.inits()).toBe(2);
    expect(w.finished).not.toHaveBeenCalled();
    install.stop();
  });
});
