import type { ServerResponse } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { modelFailure, runtimeFailure } from '../../src/ai/install';
import { storeHandler } from './dialogFixture';
import { openRoute, shot } from './noticeFixture';
import { launchBrowser, type Browser, type Call, type OpenedPage } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import { streamServer, type Handler } from './support/streamServer';

let browser: Browser;
let pages: Awaited<ReturnType<typeof serveDist>>;
let model: Awaited<ReturnType<typeof streamServer>>;
const routes: Record<string, Handler> = {};

beforeAll(async () => {
  [pages, model, browser] = await Promise.all([serveDist(DIST_DIR), streamServer(routes), launchBrowser()]);
});
afterAll(async () => {
  await browser?.close();
  await pages?.close();
  await model?.close();
});
beforeEach(() => {
  for (const key of Object.keys(routes)) delete routes[key];
  model.received.length = 0;
});

const REFERENCE = 'modelscope.cn/OpenBMB/MiniCPM-V-2_6-gguf';

interface Opened extends OpenedPage {
  store(): Promise<Record<string, unknown>>;
  commands(): Promise<Call[]>;
  windowOps(): Promise<string[]>;
}

// Commands named in `defer` wait for the test's answer (window.__kelvoMock.release).
async function open(
  route: string,
  label: string,
  size: { width: number; height: number },
  store: Record<string, unknown> = {},
  scheme: 'light' | 'dark' = 'light',
  replies: Record<string, unknown> = {},
  defer: string[] = [],
): Promise<Opened> {
  const handler = `(() => { const stored = ${storeHandler(store)}; const deferred = ${JSON.stringify(defer)};
    return (cmd, payload, mock) => (deferred.includes(cmd) ? { defer: true } : stored(cmd, payload, mock)); })()`;
  const opened = await openRoute(browser, pages.origin, route, label, size, {
    scheme,
    mock: { handler, settings: { localModelServer: model.origin }, replies },
  });
  const calls = () => opened.calls();
  return {
    ...opened,
    store: () => opened.page.evaluate(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store),
    commands: async () => (await calls()).filter((c) => !/^plugin:(store|event|window|webview|os|app)\|/.test(c.cmd)),
    windowOps: async () => (await calls()).filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd.slice('plugin:window|'.length)),
  };
}

const until = (o: Opened, predicate: string) => o.page.waitForFunction(predicate);
const called = (cmd: string) =>
  `window.__kelvoMock.calls.some((c) => c.cmd === ${JSON.stringify(cmd)})`;

// The kit spaces out two-character labels ("取 消"); compared without blanks.
const buttonTexts = async (o: Opened) => (await o.page.locator('.k-screenshot-local-buttons button').allInnerTexts()).map((t) => t.replace(/\s/g, '')).filter(Boolean);
const button = (o: Opened, label: string) => o.page.locator('button').filter({ hasText: new RegExp(`^${label.split('').join('\\s*')}$`) });

describe('the notices', () => {
  const NOTICES = [
    {
      route: '/localModelServeStart',
      label: 'local_model_start',
      title: '本地模型启动中',
      texts: ['本地模型启动中，请稍后...', '为节省运存，本地模型闲置5分钟自动关闭，再次使用将重启'],
      buttons: ['我知道了'],
      press: '我知道了',
      after: ['hide'],
      opens: [] as string[],
    },
    {
      route: '/localModelDamage',
      label: 'model_damage_window',
      title: '本地模型已损坏',
      texts: ['本地模型已损坏，已自动切换为云端模型', '你可以重新部署本地模型'],
      buttons: ['重新部署'],
      press: '重新部署',
      after: ['hide', 'close'],
      opens: ['model_select_window'],
    },
    {
      route: '/deviceNoSupport',
      label: 'device_no_support_window',
      title: '设备不支持部署本地模型',
      texts: ['支持英特尔® 酷睿™ Ultra 处理器系统内存24GB以上', '或者英特尔® Arc™ (锐炫™)的 A/B/Pro 系列独立显卡'],
      buttons: ['我知道了'],
      press: '我知道了',
      after: ['close'],
      opens: [],
    },
    {
      route: '/localModelFirstTip',
      label: 'local_model_first_tip_window',
      title: '抢先使用本地模型',
      texts: ['检测到你的设备支持部署本地模型，部署后享更高级别数据保密及离线服务。', '注：你可以在设置-模型选择中切换'],
      buttons: ['取消', '部署'],
      press: '部署',
      after: ['hide', 'close'],
      opens: ['local_model_install_window'],
    },
  ];
  for (const n of NOTICES) {
    it(`${n.title}: shows itself, reads as specified, and its button acts`, async () => {
      for (const scheme of ['light', 'dark'] as const) {
        const o = await open(n.route, n.label, { width: 420, height: 260 }, {}, scheme);
        await until(o, `window.__kelvoMock.calls.some((c) => c.cmd === 'plugin:window|set_focus')`);
        expect((await o.windowOps()).slice(0, 2)).toEqual(['show', 'set_focus']);
        expect(await o.page.locator('header').innerText()).toBe(n.title);
        expect(await o.page.locator('.k-screenshot-local-texts p').allInnerTexts()).toEqual(n.texts);
        expect(await buttonTexts(o)).toEqual(n.buttons);
        await shot(o.page, `notice-${n.label}-${scheme}`);
        if (scheme === 'dark') {
          await o.page.close();
          continue;
        }
        const before = (await o.windowOps()).length;
        await button(o, n.press).click();
        await until(o, `window.__kelvoMock.calls.filter((c) => c.cmd.startsWith('plugin:window|')).length >= ${before + n.after.length}`);
        expect((await o.windowOps()).slice(before)).toEqual(n.after);
        expect((await o.commands()).filter((c) => c.cmd === 'create_window').map((c) => (c.payload as { label: string }).label)).toEqual(n.opens);
        await o.page.close();
      }
    });
  }
});

describe('the chooser', () => {
  const CHOOSER = { width: 420, height: 322 };

  it('offers the cloud and the local model, and sends an uninstalled local choice to the not-deployed view', async () => {
    for (const scheme of ['light', 'dark'] as const) {
      const o = await open('/localModel', 'model_select_window', CHOOSER, { device_can_use_local: true }, scheme);
      await o.page.waitForSelector('[data-selection="cloud"]');
      expect(await o.page.locator('header').innerText()).toBe('本地/云端模型选择');
      expect(await o.page.locator('[data-choice="local"]').innerText()).toContain('（需要部署模型）');
      await shot(o.page, `chooser-${scheme}`);
      if (scheme === 'dark') {
        await o.page.close();
        continue;
      }
      await o.page.getByRole('button', { name: '本地模型' }).click();
      await o.page.waitForSelector('[data-state="4"]');
      expect(await o.page.locator('header').innerText()).toBe('本地模型未部署');
      expect(await o.page.locator('.k-screenshot-local-texts').innerText()).toBe('调用本地模型，数据本地处理');
      await o.page.getByRole('button', { name: '关闭' }).click();
      await o.page.waitForSelector('[data-state="0"]');
      await button(o, '确定').click();
      await until(o, called('plugin:window|close'));
      expect((await o.store()).select_model_type).toBe('cloud');
      const sizes = (await o.calls()).filter((c) => c.cmd === 'plugin:window|set_size').map((c) => (c.payload as { value: { height: number } }).value.height);
      expect(sizes).toContain(246);
      await o.page.close();
    }
  });

  it('an installed model on a device that cannot run it opens the device notice and keeps the choice', async () => {
    const o = await open('/localModel', 'model_select_window', CHOOSER, { minicpm_is_installed: true, device_can_use_local: false, select_model_type: 'cloud' });
    await o.page.waitForSelector('[data-selection="cloud"]');
    expect(await o.page.locator('[data-choice="local"]').innerText()).not.toContain('需要部署');
    await o.page.getByRole('button', { name: '本地模型' }).click();
    await until(o, called('create_window'));
    expect((await o.commands()).map((c) => c.payload)).toEqual([{ label: 'device_no_support' }]);
    expect(await o.page.locator('[data-selection]').getAttribute('data-selection')).toBe('cloud');
    await o.page.close();
  });
});

// The pull as the stand-in streams it: progress lines of one layer, then success; each line cut
// in two at the given chunk boundary when `split`.
function pullLines(total: number, steps: number[], split: boolean): Buffer[] {
  const digest = 'sha256:' + 'ab'.repeat(32);
  const lines = [
    { status: 'pulling manifest' },
    ...steps.map((completed) => ({ status: 'pulling ab', digest, total, completed })),
    { status: 'verifying sha256 digest' },
    { status: 'success' },
  ].map((l) => Buffer.from(JSON.stringify(l) + '\n'));
  if (!split) return lines;
  return lines.flatMap((l) => [l.subarray(0, l.length >> 1), l.subarray(l.length >> 1)]);
}

async function writeSlowly(res: ServerResponse, chunks: Buffer[], gate?: Promise<void>, holdAt = -1) {
  res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
  for (let i = 0; i < chunks.length; i++) {
    if (i === holdAt && gate) await gate;
    res.write(chunks[i]);
    await new Promise((r) => setTimeout(r, 5));
  }
  res.end();
}

describe('installing', () => {
  it('installs the runtime, pulls the model with progress, and asks to switch once the split success line is in', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    routes['/api/tags'] = (_req, res) => void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [] }));
    const chunks = pullLines(4_000_000, [1_000_000, 3_000_000, 4_000_000], true);
    // Held after the second progress line until the screenshot is taken.
    routes['/api/pull'] = (_req, res) => writeSlowly(res, chunks, held, 6);
    const o = await open('/localModelInstall', 'model_select_window', { width: 420, height: 240 }, { device_can_use_local: true }, 'light', {
      get_minicpm_v_model_size: 5_000_000,
    });
    await until(o, called('init_ollama_service'));
    expect((await o.store()).model_is_installing).toBe(true);
    await o.deliver('ollama_service_status', { step: 'downloading', progress: 0.42 });
    await o.page.waitForSelector('[data-runtime-step="downloading"]');
    expect(await o.page.locator('[data-step="runtime"]').innerText()).toMatch(/42%\s*下载中\s*停止/);
    await shot(o.page, 'install-runtime-light');
    await o.deliver('ollama_service_status', { step: 'done', progress: 1 });
    await o.page.waitForSelector('[data-downloaded="3000000"]');
    expect(await o.page.locator('[data-step="model"]').innerText()).toMatch(/60%\s*下载中\s*停止/);
    expect(await o.page.locator('[data-size]').innerText()).toBe('2.86 MB/4.77 MB');
    await shot(o.page, 'install-model-light');
    await o.page.emulateMedia({ colorScheme: 'dark' });
    await shot(o.page, 'install-model-dark');
    await o.page.emulateMedia({ colorScheme: 'light' });
    release();
    await o.page.waitForSelector('[data-state="2"]');
    expect(await o.page.locator('header').innerText()).toBe('本地模型部署成功');
    const store = await o.store();
    expect([store.model_is_installing, store.minicpm_is_installed]).toEqual([false, true]);
    expect(JSON.parse(model.received.find((r) => r.path === '/api/pull')!.body)).toEqual({ name: REFERENCE });
    await until(o, called('plugin:window|set_always_on_top'));
    await shot(o.page, 'install-success-light');

    await button(o, '切换为本地模型').click();
    await until(o, called('plugin:window|close'));
    expect((await o.commands()).filter((c) => c.cmd === 'show_toast_window').map((c) => c.payload)).toEqual([
      { toastType: 'success', message: '已切换为本地模型', monitorId: 'primary' },
    ]);
    expect((await o.store()).select_model_type).toBe('local');
    await o.page.close();
  });

  // The native side's reasons, as its install command rejects with them.
  it.each([
    { name: 'an archive the server does not have', reason: '下载失败，状态码: 404 Not Found', progress: 0 },
    { name: 'an archive whose digest is wrong', reason: '下载的本地模型运行环境压缩包校验失败（SHA-256 摘要不符）', progress: 1 },
    { name: 'a cancelled download', reason: '下载被取消', progress: 0.3 },
  ])('$name: the runtime step says so, and "重试" installs it', async ({ reason, progress }) => {
    routes['/api/tags'] = (_req, res) =>
      void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: REFERENCE }] }));
    const o = await open('/localModelInstall', 'model_select_window', { width: 420, height: 240 }, { device_can_use_local: true }, 'light', {}, [
      'init_ollama_service',
    ]);
    await until(o, called('init_ollama_service'));
    await o.deliver('ollama_service_status', { step: 'downloading', progress });
    await o.page.waitForSelector('[data-runtime-step="downloading"]');
    await o.page.evaluate((r) => (window as unknown as { __kelvoMock: { release(c: string, ok: boolean, v: unknown): boolean } }).__kelvoMock.release('init_ollama_service', false, r), reason);
    await o.page.waitForSelector('[data-failed="runtime"]');
    expect(await o.page.locator('[data-step="runtime"]').innerText()).toMatch(/失败\s*停止/);
    expect(await o.page.getByRole('alert').innerText()).toBe(runtimeFailure(reason));
    expect(await button(o, '后台部署').count()).toBe(0);
    await shot(o.page, 'install-runtime-failed-light');

    await button(o, '重试').click();
    await o.page.waitForFunction(() => (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.filter((c) => c.cmd === 'init_ollama_service').length === 2);
    await o.page.waitForSelector('[data-failed=""]');
    expect(await o.page.getByRole('alert').count()).toBe(0);
    expect(await o.page.locator('[data-step="runtime"]').innerText()).toMatch(/0%\s*停止/);
    expect((await o.store()).model_is_installing).toBe(true);
    await o.deliver('ollama_service_status', { step: 'done', progress: 1 });
    await o.page.waitForSelector('[data-state="2"]');
    await o.page.close();
  });

  it('a pull whose stream ends on an error says so, and "重试" pulls again', async () => {
    routes['/api/tags'] = (_req, res) => void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [] }));
    const digest = 'sha256:' + 'cd'.repeat(32);
    const broken = [
      { status: 'pulling manifest' },
      { status: 'pulling cd', digest, total: 4_000_000, completed: 4_000_000 },
      { status: 'verifying sha256 digest' },
      { error: 'digest mismatch, file must be downloaded again' },
    ].map((l) => Buffer.from(JSON.stringify(l) + '\n'));
    routes['/api/pull'] = (_req, res) => writeSlowly(res, broken);
    const o = await open('/localModelInstall', 'model_select_window', { width: 420, height: 240 }, { device_can_use_local: true }, 'light', {
      get_minicpm_v_model_size: 4_000_000,
    });
    await until(o, called('init_ollama_service'));
    await o.deliver('ollama_service_status', { step: 'done', progress: 1 });
    await o.page.waitForSelector('[data-failed="model"]');
    expect(await o.page.getByRole('alert').innerText()).toBe(modelFailure('digest mismatch, file must be downloaded again'));
    expect(await o.page.locator('[data-step="model"]').innerText()).toMatch(/100%\s*失败\s*停止/);
    await shot(o.page, 'install-model-failed-light');

    routes['/api/pull'] = (_req, res) => writeSlowly(res, pullLines(4_000_000, [4_000_000], false));
    await button(o, '重试').click();
    await o.page.waitForSelector('[data-state="2"]');
    expect(model.received.filter((r) => r.path === '/api/pull')).toHaveLength(2);
    expect((await o.commands()).filter((c) => c.cmd === 'init_ollama_service')).toHaveLength(2);
    await o.page.close();
  });

  it('a pull the server refuses is retried by itself, saying why meanwhile', async () => {
    routes['/api/tags'] = (_req, res) => void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [] }));
    let refusals = 0;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    routes['/api/pull'] = (_req, res) => {
      refusals += 1;
      if (refusals === 1) return void res.writeHead(404, { 'Content-Type': 'application/json' }).end(JSON.stringify({ error: 'pull model manifest: file does not exist' }));
      return writeSlowly(res, pullLines(4_000_000, [1_000_000, 4_000_000], false), held, 2);
    };
    const o = await open('/localModelInstall', 'model_select_window', { width: 420, height: 240 }, { device_can_use_local: true }, 'light', {
      get_minicpm_v_model_size: 4_000_000,
    });
    await until(o, called('init_ollama_service'));
    await o.deliver('ollama_service_status', { step: 'done', progress: 1 });
    await o.page.waitForSelector('[data-failed="model"]');
    expect(await o.page.getByRole('alert').innerText()).toContain(modelFailure('拉取模型失败（HTTP 404）：pull model manifest: file does not exist'));
    expect(await o.page.locator('[data-step="model"]').innerText()).toContain('重试中');
    expect(await button(o, '后台部署').count()).toBe(1);
    // The retry's bytes end the failure.
    await o.page.waitForSelector('[data-failed=""]');
    release();
    await o.page.waitForSelector('[data-state="2"]');
    await o.page.close();
  });

  it('a model the server lists already needs no pull; a stop ends the installation', async () => {
    routes['/api/tags'] = (_req, res) =>
      void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: REFERENCE.toUpperCase() }] }));
    const o = await open('/localModelInstall', 'model_select_window', { width: 420, height: 240 }, { device_can_use_local: true });
    await until(o, called('init_ollama_service'));
    await o.deliver('ollama_service_status', { step: 'done', progress: 1 });
    await o.page.waitForSelector('[data-state="2"]');
    expect(model.received.map((r) => r.path)).toEqual(['/api/tags']);
    expect((await o.commands()).some((c) => c.cmd === 'get_minicpm_v_model_size')).toBe(false);
    await o.page.close();

    const s = await open('/localModelInstall', 'model_select_window', { width: 420, height: 240 }, { device_can_use_local: true });
    await until(s, called('init_ollama_service'));
    await s.deliver('exit_model_select_window', '');
    await s.page.waitForSelector('[data-state="3"]');
    expect(await s.page.locator('header').innerText()).toBe('本地模型部署中...');
    await shot(s.page, 'install-exit-light');
    await button(s, '取消').click();
    await s.page.waitForSelector('[data-state="1"]');
    await s.page.getByText('停止').click();
    await s.page.waitForSelector('[data-state="0"]');
    await until(s, called('stop_ollama_service'));
    expect((await s.store()).model_is_installing).toBe(false);
    await s.page.close();
  });
});
