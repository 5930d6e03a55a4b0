import { mkdtemp, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import {
  API_PATH,
  BUCKET,
  MEMORY_LOG,
  MONITORS,
  openFeedback,
  PROGRAM_LOG,
  REGION,
  startServices,
  STATIC_HOST,
  type NativeMock,
  type OpenedFeedback,
  type Services,
} from './feedbackFixture';
import { launchBrowser, settle, type Browser } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let services: Services;
let scratch: string;

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
  scratch = await mkdtemp(join(tmpdir(), 'kelvo-feedback-'));
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  await rm(scratch, { recursive: true, force: true });
});
beforeEach(async () => {
  services = await startServices();
});
afterEach(async () => {
  await services.close();
});

const open = (mock?: NativeMock, scheme?: 'light' | 'dark') => openFeedback(browser, server.origin, services, mock, scheme);

// A tiny PNG (1 x 1), and bytes standing in for a video.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
// A small desktop scene, for the screenshots of the look.
const DESKTOP_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
<rect width="128" height="128" fill="#1e293b"/><rect y="0" width="128" height="14" fill="#334155"/>
<circle cx="9" cy="7" r="3" fill="#ff5f57"/><circle cx="19" cy="7" r="3" fill="#febc2e"/><circle cx="29" cy="7" r="3" fill="#28c840"/>
<rect x="12" y="30" width="70" height="8" rx="4" fill="#38bdf8"/><rect x="12" y="46" width="100" height="6" rx="3" fill="#94a3b8"/>
<rect x="12" y="60" width="88" height="6" rx="3" fill="#94a3b8"/><rect x="12" y="82" width="48" height="34" rx="6" fill="#0ea5e9"/>
<rect x="68" y="82" width="48" height="34" rx="6" fill="#f97316"/></svg>`;
const image = (name: string) => ({ name, mimeType: 'image/png', buffer: PNG });
const video = (name: string) => ({ name, mimeType: 'video/mp4', buffer: Buffer.from('not really a video') });

async function fill(f: OpenedFeedback, content: string, mobile = '') {
  await f.page.locator('#feedback-content').fill(content);
  if (mobile) await f.page.locator('#feedback-mobile').fill(mobile);
}
const submit = (f: OpenedFeedback) => f.page.getByRole('button', { name: /提\s*交/ }).click();
const pick = (f: OpenedFeedback, files: Parameters<OpenedFeedback['page']['setInputFiles']>[1]) =>
  f.page.setInputFiles('input[type=file]', files);
const tiles = (f: OpenedFeedback) => f.page.locator('[data-testid="attachment"]');
const objectPuts = () => services.of('PUT', '/oss/');

async function waitForMessage(f: OpenedFeedback, text: string) {
  await expect.poll(() => f.messages(), { timeout: 10_000 }).toContain(text);
}

describe('feedback form', () => {
  it('starts as a problem report whose type boxes act as one choice', async () => {
    const f = await open();
    const boxes = f.page.locator('.k-screenshot-checkbox-wrapper');
    expect(await boxes.allInnerTexts()).toEqual(['异常反馈', '功能建议']);
    const checked = () => boxes.evaluateAll((els) => els.map((e) => e.classList.contains('k-screenshot-checkbox-wrapper-checked')));
    expect(await checked()).toEqual([true, false]);
    await boxes.nth(1).click();
    expect(await checked()).toEqual([false, true]);
    // The ticked one cannot be unticked.
    await boxes.nth(1).click();
    expect(await checked()).toEqual([false, true]);
    expect(await f.page.locator('#feedback-content').getAttribute('placeholder')).toBe('请在此输入你要反馈的详细内容');
    expect(await f.page.locator('#feedback-content').getAttribute('maxlength')).toBe('500');
    expect(await f.page.locator('#feedback-mobile').getAttribute('placeholder')).toBe('手机号（非必填）');
    expect(await f.page.locator('#feedback-mobile').getAttribute('maxlength')).toBe('11');
    expect(await f.page.getByText('异常反馈建议复现问题后点我提交').count()).toBe(1);
    expect(f.errors).toEqual([]);
    await f.page.close();
  });

  it.each([
    ['spaces only', '   \n  ', '', '请输入反馈内容'],
    ['a number beginning with 12', '截图后窗口没有关闭', '12345678901', '请输入正确的手机号'],
    ['ten digits', '截图后窗口没有关闭', '1381234567', '请输入正确的手机号'],
    ['letters', '截图后窗口没有关闭', '138abc45678', '请输入正确的手机号'],
  ])('refuses %s with its message and sends nothing', async (_what, content, mobile, text) => {
    const f = await open();
    await fill(f, content, mobile);
    await submit(f);
    await waitForMessage(f, text);
    if (text === '请输入反馈内容') {
      expect(await f.page.evaluate(() => document.activeElement?.id)).toBe('feedback-content');
    }
    await settle(f.page);
    expect(await f.steps()).toEqual([]);
    // Only the page-load report that every load of the page sends.
    expect(services.requests.map((r) => r.path)).toEqual(['/collector/util-servlet/clientservice']);
    expect(usageContents().map((u) => u.from)).not.toContain('feedback');
    await f.page.close();
  });
});

describe('attachments', () => {
  it('uploads pictures and videos at once, drops other files and refuses ones over 100 MB', async () => {
    const big = join(scratch, 'recording.mp4');
    await writeFile(big, '');
    await truncate(big, 101 * 1024 * 1024);
    const pdf = join(scratch, 'manual.pdf');
    await writeFile(pdf, '%PDF-1.4');
    const f = await open();

    await pick(f, [big, pdf]);
    await waitForMessage(f, '文件大小不能超过100MB');
    expect(await tiles(f).count()).toBe(0);

    services.holdPuts = true;
    await pick(f, [image('screen.final.png'), video('clip.mp4')]);
    await expect.poll(() => objectPuts().length).toBe(0);
    await expect.poll(() => tiles(f).count()).toBe(2);
    // While a file travels: a spinner, and no submitting.
    expect(await tiles(f).first().innerText()).toContain('上传中...');
    expect(await f.page.getByRole('button', { name: /提\s*交/ }).isDisabled()).toBe(true);
    services.release();
    services.holdPuts = false;
    await expect.poll(() => tiles(f).evaluateAll((els) => els.map((e) => e.getAttribute('data-status')))).toEqual(['done', 'done']);
    await waitForMessage(f, '上传成功');
    expect(await f.page.getByRole('button', { name: /提\s*交/ }).isDisabled()).toBe(false);

    // Each file under the upload path of its own credentials, with its own type.
    const puts = objectPuts();
    expect(puts.map((p) => [p.path, p.headers['content-type']]).sort()).toEqual([
      [`/oss/${BUCKET}.${REGION}/feedback/upload-1.png`, 'image/png'],
      [`/oss/${BUCKET}.${REGION}/feedback/upload-2.mp4`, 'video/mp4'],
    ].sort());
    const pictures = await tiles(f).locator('img').evaluateAll((els) => els.map((e) => e.getAttribute('src') ?? ''));
    expect(pictures[0]).toMatch(/^blob:/);
    // The video's still comes from the storage service, on the static host.
    expect(pictures[1]).toMatch(
      new RegExp(`^http://${STATIC_HOST}/oss/${BUCKET}\\.${REGION}/feedback/upload-\\d\\.mp4\\?x-oss-process=video/snapshot,t_800,f_jpg,w_100,h_100$`),
    );

    // Removing one on hover.
    await tiles(f).first().hover();
    await tiles(f).first().getByRole('button', { name: '删除' }).click();
    await expect.poll(() => tiles(f).count()).toBe(1);
    expect(f.errors).toEqual([]);
    await f.page.close();
  });

  it('keeps at most four and hides the add tile when full', async () => {
    const f = await open();
    await pick(f, ['a', 'b', 'c', 'd', 'e'].map((n) => image(`${n}.png`)));
    await expect.poll(() => tiles(f).evaluateAll((els) => els.map((e) => e.getAttribute('data-status')))).toEqual(['done', 'done', 'done', 'done']);
    expect(objectPuts()).toHaveLength(4);
    expect(await f.page.locator('[data-testid="attachment-add"]').count()).toBe(0);
    await f.page.close();
  });

  it.each([
    ['the storage refuses', () => (services.putStatus = 403), '上传失败'],
    ['there are no credentials', () => (services.credentials = 'none'), undefined],
  ])('removes a failed upload when %s', async (_what, arrange, text) => {
    arrange();
    const f = await open();
    await pick(f, [image('shot.png')]);
    await expect.poll(() => services.of('GET', `${API_PATH}/fileApi/v1/sts`).length).toBe(1);
    await expect.poll(() => tiles(f).count()).toBe(0);
    if (text) await expect.poll(() => f.messages()).toContain(text);
    await settle(f.page);
    const shown = await f.messages();
    if (text) expect(shown).toContain(text);
    else expect(shown).toEqual([]);
    await f.page.close();
  });
});

// The `content` member of every usage report the collector received.
function usageContents() {
  return services.of('POST', '/collector/').map((r) => {
    const message = JSON.parse(new URLSearchParams(r.body.toString('utf8')).get('message') ?? '{}') as { content: string };
    return JSON.parse(decodeURIComponent(message.content)) as { from?: string; page_args?: string };
  });
}

function parseJson(buffer: Buffer) {
  return JSON.parse(buffer.toString('utf8')) as Record<string, unknown>;
}

describe('submission', () => {
  it('writes the block, uploads both logs, posts the report, shows success, opens the community window and closes', async () => {
    const f = await open();
    await f.page.locator('.k-screenshot-checkbox-wrapper').nth(1).click();
    await pick(f, [image('shot.png')]);
    await expect.poll(() => tiles(f).getAttribute('data-status')).toBe('done');
    await fill(f, '  长截图在第二屏停住了  ', '13812345678');
    await submit(f);
    await expect.poll(() => f.steps(), { timeout: 15_000 }).toContain('plugin:window|close');

    // The block is in the log before the log is read; the report after the uploads.
    expect(await f.steps()).toEqual([
      'set_feedback_device_info',
      '(event) feedback_device_info_written',
      'read KelvoAI截图.log',
      'read memory_monitor.log',
      'show_toast_window',
      'create_window',
      'plugin:window|close',
    ]);
    const calls = await f.calls();
    expect(calls.find((c) => c.cmd === 'show_toast_window')?.payload).toEqual({ toastType: 'success', message: '提交成功', monitorId: 'primary' });
    expect(calls.find((c) => c.cmd === 'create_window')?.payload).toEqual({ label: 'join_community_window' });
    const logged = calls.filter((c) => c.cmd === 'plugin:log|log').map((c) => c.payload);
    expect(logged).toContainEqual({ level: 3, message: '发送问题反馈' });

    // One credential request per upload: the attachment, then the two logs.
    expect(services.of('GET', `${API_PATH}/fileApi/v1/sts`)).toHaveLength(3);
    const [, programLog, memoryLog] = objectPuts();
    for (const [put, text, n] of [[programLog, PROGRAM_LOG, 2], [memoryLog, MEMORY_LOG, 3]] as const) {
      expect(put.path).toBe(`/oss/${BUCKET}.${REGION}/feedback/upload-${n}.txt`);
      expect(put.headers['content-type']).toBe('text/plain');
      expect(put.headers['x-oss-security-token']).toBe('test-token');
      expect([...put.body.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
      expect(put.body.subarray(3).toString('utf8')).toBe(text);
    }

    const [post] = services.of('POST', `${API_PATH}/feedbackApi/v1/submit`);
    expect(post.headers['content-type']).toBe('application/json');
    expect(post.headers.sign).toMatch(/^[0-9A-F]{32}$/);
    const report = parseJson(post.body);
    const stored = (n: number, ext: string) => `http://${STATIC_HOST}/oss/${BUCKET}.${REGION}/feedback/upload-${n}.${ext}`;
    expect({ ...report, env: undefined }).toEqual({
      type: 2,
      content: '长截图在第二屏停住了',
      logUrl: stored(2, 'txt'),
      memoryLogUrl: stored(3, 'txt'),
      mobile: '13812345678',
      urls: [stored(1, 'png')],
      env: undefined,
    });
    expect(report.env).toBe(
      JSON.stringify(
        {
          appName: 'KelvoAI截图',
          appVersion: '1.3.0',
          frameworkVersion: '2.1.0',
          os: { eol: '\n', type: 'linux', platform: 'linux', family: 'unix', version: '6.1.0-test', arch: 'x86_64', exeExtension: '' },
          // Members in the order name, scaleFactor, position, size.
          availableMonitors: MONITORS.map(({ name, scaleFactor, position, size }) => ({ name, scaleFactor, position, size })),
        },
        null,
        4,
      ),
    );

    // The usage report names the kind of feedback only: not the text, not the number.
    await expect.poll(() => services.of('POST', '/collector/').length).toBeGreaterThan(0);
    const feedbackReport = usageContents().find((u) => u.from === 'feedback');
    expect(feedbackReport?.page_args).toBe('{"questionType":2}');
    for (const r of services.of('POST', '/collector/')) {
      expect(r.body.toString('utf8')).not.toContain('13812345678');
      expect(decodeURIComponent(decodeURIComponent(r.body.toString('utf8')))).not.toContain('长截图');
    }
    expect(f.errors).toEqual([]);
    await f.page.close();
  });

  it('still sends the report with empty log addresses when there are no upload credentials', async () => {
    services.credentials = 'none';
    const f = await open({ logs: { 'memory_monitor.log': MEMORY_LOG } });
    await fill(f, '保存失败');
    await submit(f);
    await expect.poll(() => services.of('POST', `${API_PATH}/feedbackApi/v1/submit`).length, { timeout: 15_000 }).toBe(1);
    const report = parseJson(services.of('POST', `${API_PATH}/feedbackApi/v1/submit`)[0].body);
    expect(report).toMatchObject({ type: 1, content: '保存失败', logUrl: '', memoryLogUrl: '', mobile: '', urls: [] });
    expect(objectPuts()).toEqual([]);
    // The missing program log is reported under its own text.
    expect(f.errors).toContain('[问题反馈]上传日志文件失败');
    await expect.poll(() => f.steps()).toContain('plugin:window|close');
    await f.page.close();
  });

  it.each<[string, () => void, NativeMock, string[]]>([
    ['the report is refused', () => (services.submitStatus = 500), {}, ['请求异常，请稍后再试', '提交失败']],
    ['the diagnostics command fails', () => undefined, { errors: { set_feedback_device_info: '读取设备信息失败' } }, ['提交失败']],
  ])('shows 提交失败 and keeps the window when %s', async (_what, arrange, mock, texts) => {
    arrange();
    const f = await open(mock);
    await fill(f, '录屏没有声音');
    await submit(f);
    for (const text of texts) await waitForMessage(f, text);
    const steps = await f.steps();
    expect(steps).not.toContain('show_toast_window');
    expect(steps).not.toContain('plugin:window|close');
    expect(await f.page.locator('#feedback-content').inputValue()).toBe('录屏没有声音');
    expect(await f.page.locator('.k-screenshot-btn-loading').count()).toBe(0);
    if (mock.errors) expect(services.requests.filter((r) => !r.path.startsWith('/collector/'))).toEqual([]);
    await f.page.close();
  });

  it('says 提交成功 itself and still closes when the toast window cannot show it', async () => {
    const f = await open({ errors: { show_toast_window: 'no display' } });
    await fill(f, '贴图无法置顶');
    await submit(f);
    await waitForMessage(f, '提交成功');
    await expect.poll(() => f.steps(), { timeout: 15_000 }).toContain('plugin:window|close');
    expect(await f.messages()).not.toContain('提交失败');
    expect(services.of('POST', `${API_PATH}/feedbackApi/v1/submit`)).toHaveLength(1);
    await f.page.close();
  });

  it('does not wait for ever for a block that never comes', async () => {
    const f = await open({ blockDelayMs: -1 });
    await fill(f, '取色器不准');
    await submit(f);
    await expect.poll(() => services.of('POST', `${API_PATH}/feedbackApi/v1/submit`).length, { timeout: 20_000 }).toBe(1);
    expect(f.errors).toContain('[问题反馈]等待设备信息超时');
    await f.page.close();
  }, 30_000);
});

describe('look', () => {
  it.each(['light', 'dark'] as const)('fills the 420 by 516 window without overflow (%s)', async (scheme) => {
    const f = await open({}, scheme);
    await pick(f, [{ name: 'desktop.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(DESKTOP_SVG) }, video('clip.mp4')]);
    await expect.poll(() => tiles(f).evaluateAll((els) => els.map((e) => e.getAttribute('data-status')))).toEqual(['done', 'done']);
    await fill(f, '截图后按 Esc 没有退出，第二块屏幕上还留着遮罩。', '13812345678');
    const form = await f.page.locator('form.k-screenshot-feedback').evaluate((e) => ({
      scroll: e.scrollHeight,
      client: e.clientHeight,
      width: e.scrollWidth,
      clientWidth: e.clientWidth,
    }));
    expect(form.scroll).toBeLessThanOrEqual(form.client);
    expect(form.width).toBeLessThanOrEqual(form.clientWidth);
    const button = await f.page.getByRole('button', { name: /提\s*交/ }).boundingBox();
    expect(button!.y + button!.height).toBeLessThanOrEqual(516 - 12);
    if (process.env.KELVO_PAGE_SHOTS) await f.page.screenshot({ path: `${process.env.KELVO_PAGE_SHOTS}/feedback-${scheme}.png` });
    await f.page.close();
  });
});
