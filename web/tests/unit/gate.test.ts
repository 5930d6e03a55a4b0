import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { prepareAiModel } from '../../src/ai/gate';
import { resetPageStoreForTests } from '../../src/store/pageStore';
import { installFakeCore } from './support/fakeCore';

beforeEach(() => resetPageStoreForTests());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

interface World {
  settings?: Record<string, unknown>;
  missing?: string[];
  // Answers of the local server by path; 'hang' never answers until aborted.
  server?: Record<string, unknown | 'hang' | 'down'>;
  initFails?: string;
}

// The runtime table as the native side hands it to the pages.
const RUNTIME_FILES = ['ollama', 'ollama-lib', 'ollama-serve.sh', 'start-ollama.sh', 'libggml.so', 'libllama.so'];

// One ordered log of everything the gate did: commands, HTTP requests, callbacks.
function world({ settings = {}, missing = [], server = {}, initFails }: World) {
  const values = new Map(Object.entries(settings));
  const log: string[] = [];
  const core = installFakeCore('screenshot_panel_all', {
    'plugin:store|load': 1,
    'plugin:store|get': (a: unknown) => {
      const { key } = a as { key: string };
      return [values.get(key) ?? null, values.has(key)];
    },
    'plugin:store|set': (a: unknown) => {
      const { key, value } = a as { key: string; value: unknown };
      values.set(key, value);
      log.push(`set ${key}=${JSON.stringify(value)}`);
      return null;
    },
    'plugin:fs|exists': (a: unknown) => {
      const { path, options } = a as { path: string; options: { baseDir: number } };
      expect(options.baseDir).toBe(2);
      return !missing.some((m) => path === `Sidecars/ollama/${m}`);
    },
    create_window: (a: unknown) => {
      log.push(`create_window ${(a as { label: string }).label}`);
      return null;
    },
    close_ai_dialog_window: (a: unknown) => {
      log.push(`close_ai_dialog_window ${(a as { label: string }).label}`);
      return null;
    },
    init_ollama_service: () => {
      log.push('init_ollama_service');
      if (initFails) throw initFails;
      return null;
    },
  });
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string, init: RequestInit) => {
      const path = new URL(url).pathname;
      log.push(`GET ${path}`);
      expect(init.headers).toEqual({ 'Content-Type': 'application/json', Accept: 'application/json' });
      const answer = server[path];
      if (answer === 'hang') {
        return new Promise((_resolve, reject) => {
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        });
      }
      if (answer === undefined || answer === 'down') return Promise.reject(new TypeError('connection refused'));
      return Promise.resolve(new Response(JSON.stringify(answer), { status: 200 }));
    }),
  );
  (core.metadata as { settings?: unknown }).settings = { localRuntimeFiles: RUNTIME_FILES };
  const callbacks = {
    leave: vi.fn(() => void log.push('leave')),
    ready: vi.fn(() => void log.push('ready')),
  };
  return { values, log, callbacks };
}

const UP = { '/': 'Ollama is running', '/api/tags': { models: [{ name: 'hub.example/OpenBMB/MiniCPM-V-2_6-gguf:latest' }] }, '/api/ps': { models: [] } };

describe('assistant gate', () => {
  it('without a chosen model type leaves and opens the model choice', async () => {
    const w = world({});
    expect(await prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready)).toBe('model_select_window');
    expect(w.log).toEqual(['leave', 'create_window model_select_window']);
  });

  it('with the cloud model goes straight on, without leaving', async () => {
    const w = world({ settings: { select_model_type: 'cloud' } });
    expect(await prepareAiModel('translate', w.callbacks.leave, w.callbacks.ready)).toBe('ready');
    expect(w.log).toEqual(['ready']);
  });

  it('with a runtime file missing opens the damaged-model notice and falls back to the cloud', async () => {
    const w = world({ settings: { select_model_type: 'local', minicpm_is_installed: true }, missing: [RUNTIME_FILES[3]] });
    expect(await prepareAiModel('explain', w.callbacks.leave, w.callbacks.ready)).toBe('model_damage_window');
    expect(w.log).toEqual([
      'leave',
      'set select_model_type="cloud"',
      'set minicpm_is_installed=false',
      'create_window model_damage_window',
    ]);
    expect(w.callbacks.ready).not.toHaveBeenCalled();
  });

  it('with the local model not installed opens the model choice', async () => {
    const w = world({ settings: { select_model_type: 'local', minicpm_is_installed: false } });
    expect(await prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready)).toBe('model_select_window');
    expect(w.log).toEqual(['leave', 'create_window model_select_window']);
  });

  it('with the server running asks for the service, the models and the loaded models, then opens', async () => {
    const w = world({ settings: { select_model_type: 'local', minicpm_is_installed: true }, server: UP });
    expect(await prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready)).toBe('ready');
    expect(w.log).toEqual(['leave', 'GET /', 'init_ollama_service', 'GET /api/tags', 'GET /api/ps', 'ready']);
  });

  it('with the server silent for 2 s shows the start notice, starts it and closes the notice before opening', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const w = world({ settings: { select_model_type: 'local', minicpm_is_installed: true }, server: { ...UP, '/': 'hang' } });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const outcome = prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready);
    await vi.advanceTimersByTimeAsync(1999);
    expect(w.log).toEqual(['leave', 'GET /']);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('ready');
    expect(w.log).toEqual([
      'leave',
      'GET /',
      'create_window local_model_start',
      'init_ollama_service',
      'GET /api/tags',
      'GET /api/ps',
      'close_ai_dialog_window local_model_start',
      'ready',
    ]);
    expect(errors).toHaveBeenCalledWith('连接服务器超时');
  });

  it('with the model missing on the server opens the damaged-model notice', async () => {
    const w = world({
      settings: { select_model_type: 'local', minicpm_is_installed: true },
      server: { ...UP, '/api/tags': { models: [{ name: 'llava:7b' }] } },
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready)).toBe('model_damage_window');
    expect(w.values.get('select_model_type')).toBe('cloud');
    expect(w.values.get('minicpm_is_installed')).toBe(false);
    expect(w.callbacks.ready).not.toHaveBeenCalled();
  });

  it('fails without opening when the local service cannot be started', async () => {
    const w = world({
      settings: { select_model_type: 'local', minicpm_is_installed: true },
      server: UP,
      initFails: '本地模型服务启动失败: no such file',
    });
    await expect(prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready)).rejects.toBe('本地模型服务启动失败: no such file');
    expect(w.callbacks.ready).not.toHaveBeenCalled();
  });

  it('reports a notice window that cannot be opened', async () => {
    const w = world({});
    installFakeCore('screenshot_panel_all', {
      'plugin:store|load': 1,
      'plugin:store|get': () => [null, false],
      create_window: () => {
        throw 'no display';
      },
    });
    await expect(prepareAiModel('extract', w.callbacks.leave, w.callbacks.ready)).rejects.toBe('no display');
  });
});
