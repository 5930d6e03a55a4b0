import type { ServerResponse } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { LOCAL_REPLY_UNSUPPORTED, localFailure, NO_ANSWER, REQUEST_FAILED } from '../../src/ai/chat';
import { ollamaExtractText } from '../../src/ai/prompts';
import { DIALOG_LABEL, openDialog, type DialogPageHandle } from './dialogFixture';
import { shot } from './noticeFixture';
import { launchBrowser, type Browser, type Call } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import { streamServer, writePieces, type Handler } from './support/streamServer';

let browser: Browser;
let pages: Awaited<ReturnType<typeof serveDist>>;
let backend: Awaited<ReturnType<typeof streamServer>>;
// What the model server and the API answer the current test with.
const routes: Record<string, Handler> = {};

beforeAll(async () => {
  [pages, backend, browser] = await Promise.all([serveDist(DIST_DIR), streamServer(routes), launchBrowser()]);
});
afterAll(async () => {
  await browser?.close();
  await pages?.close();
  await backend?.close();
});
beforeEach(() => {
  for (const key of Object.keys(routes)) delete routes[key];
  backend.received.length = 0;
});

const IMAGE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

function settings() {
  return {
    localModelServer: backend.origin,
    apiBaseUrl: `${backend.origin}/api`,
    websiteUrl: 'https://ai.example.test',
    objectStorageEndpoint: `${backend.origin}/oss/{bucket}`,
  };
}

function open(store: Record<string, unknown>, scheme: 'light' | 'dark' = 'light', clipboard = false): Promise<DialogPageHandle> {
  return openDialog(browser, pages.origin, { store, settings: settings(), scheme, clipboard });
}

// NDJSON lines of a local answer, cut into chunks at the given byte offsets of the whole.
function ndjson(pieces: string[], cutAt: number[] = []): Buffer[] {
  const whole = Buffer.from(
    pieces.map((p) => JSON.stringify({ model: 'm', response: p, done: false }) + '\n').join('') +
      JSON.stringify({ model: 'm', response: '', done: true }) +
      '\n',
  );
  const chunks: Buffer[] = [];
  let start = 0;
  for (const cut of [...cutAt, whole.length]) {
    chunks.push(whole.subarray(start, cut));
    start = cut;
  }
  return chunks;
}

const done = (d: DialogPageHandle) => d.page.waitForSelector('.k-screenshot-chat[data-done="true"]');
const commandsNamed = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.payload);

describe('local answers', () => {
  it('streams an extraction whose lines are cut across chunks, and frees the model afterwards', async () => {
    const answer = ['## 提取结果\n\n', '你好，', '世界 Hello ', 'World 2026'];
    const whole = ndjson(answer);
    // One cut inside a JSON line, one inside a three-byte character.
    const inLine = whole[0].indexOf('世界') + 1;
    routes['/api/generate'] = (_req, res) => writePieces(res, 'application/x-ndjson', ndjson(answer, [40, inLine]), 30);
    const d = await open({ select_model_type: 'local', translate_target: '英文' });
    await d.send({ actionType: 'extract', base64Data: IMAGE });
    await done(d);
    expect(await d.answerText()).toBe('提取结果\n\n你好，世界 Hello World 2026');
    expect(await d.page.locator('.k-screenshot-dialog-title').innerText()).toBe('提取文字');

    const [request] = backend.received.filter((r) => r.path === '/api/generate');
    expect(request.headers['content-type']).toBe('application/json');
    expect(JSON.parse(request.body)).toEqual({
      stream: true,
      model: 'modelscope.cn/OpenBMB/MiniCPM-V-2_6-gguf',
      prompt: ollamaExtractText,
      images: [IMAGE.slice(IMAGE.indexOf(',') + 1)],
      options: { temperature: 0.7, top_p: 0.9, top_k: 40, num_predict: 1024, stop: ['</s>', 'Human:', 'Assistant:'] },
      context: [],
    });
    await d.page.waitForFunction(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store.is_model_using === false);
    expect((await d.writes()).filter(([k]) => k === 'is_model_using').map(([, v]) => v)).toEqual([true, false]);

    // Extraction offers no regeneration, and the local mode no way to the web site.
    expect(await d.page.locator('.k-screenshot-chat-footer').innerText()).toBe('复制');
    expect(await d.page.getByText('去网页问NorvaneAI').count()).toBe(0);
    await d.page.close();
  });

  it('translates: the language twice in the prompt, nine local languages, the default stored', async () => {
    routes['/api/generate'] = (_req, res) => writePieces(res, 'application/x-ndjson', ndjson(['Hello']));
    const d = await open({ select_model_type: 'local' });
    await d.send({ actionType: 'translate', base64Data: IMAGE });
    await done(d);
    expect((await d.store()).translate_target).toBe('中文（简体）');
    let prompt = JSON.parse(backend.received[0].body).prompt as string;
    expect(prompt.split('\n')[0]).toContain('翻译成中文（简体）语言');

    await d.page.locator('.k-screenshot-chat-language').click();
    const labels = await d.page.locator('.k-screenshot-select-item-option').allInnerTexts();
    expect(labels).toHaveLength(9);
    expect(labels).not.toContain('中文（繁體）');
    await d.page.locator('.k-screenshot-select-item-option', { hasText: 'English（英文）' }).click();
    await d.page.waitForFunction(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store.translate_target === '英文');
    await d.page.waitForFunction(() => document.querySelector('.k-screenshot-chat')?.getAttribute('data-done') === 'true');
    const generate = backend.received.filter((r) => r.path === '/api/generate');
    expect(generate).toHaveLength(2);
    prompt = JSON.parse(generate[1].body).prompt as string;
    const lines = prompt.split('\n');
    expect(prompt.match(/英文/g)).toHaveLength(2);
    expect(lines[0]).toContain('翻译成英文语言');
    expect(lines.at(-1)).toBe('注意：请以指定的目标语言英文输出，只输出翻译结果，不要输出其他内容。');
    expect(await d.page.locator('.k-screenshot-chat-footer').innerText()).toContain('重新生成');
    await d.page.close();
  });

  it('an unreachable server opens the device notice and closes the dialog', async () => {
    const d = await openDialog(browser, pages.origin, {
      store: { select_model_type: 'local' },
      settings: { ...settings(), localModelServer: 'http://127.0.0.1:9' },
    });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await d.page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'close_ai_dialog_window'),
    );
    const calls = await d.commands();
    expect(commandsNamed(calls, 'create_window')).toEqual([{ label: 'device_no_support' }]);
    expect(commandsNamed(calls, 'close_ai_dialog_window')).toEqual([{ label: DIALOG_LABEL }]);
    await d.page.waitForFunction(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store.is_model_using === false);
    await d.page.close();
  });

  // Each answer ends: with what arrived, or with what went wrong, and with the footer either way.
  const line = (o: Record<string, unknown>) => JSON.stringify(o) + '\n';
  it.each([
    {
      name: 'a stream that stops without its final line keeps what arrived',
      route: ((_req, res) => writePieces(res, 'application/x-ndjson', [line({ response: '一半的', done: false }), line({ response: '回答', done: false })])) as Handler,
      text: '一半的回答',
    },
    {
      name: 'a stream that stops before any text',
      route: ((_req, res) => writePieces(res, 'application/x-ndjson', [])) as Handler,
      text: NO_ANSWER,
    },
    {
      name: 'an error line of the server',
      route: ((_req, res) => writePieces(res, 'application/x-ndjson', [line({ error: 'out of memory' })])) as Handler,
      text: localFailure(0, 'out of memory'),
    },
    {
      name: 'a 404 with the server\'s reason',
      route: ((_req, res) => void res.writeHead(404, { 'Content-Type': 'application/json' }).end(JSON.stringify({ error: 'model not found' }))) as Handler,
      text: localFailure(404, 'model not found'),
    },
    {
      name: 'a 500 with a text body',
      route: ((_req, res) => void res.writeHead(500, { 'Content-Type': 'text/plain' }).end('broken')) as Handler,
      text: localFailure(500, 'broken'),
    },
  ])('$name: the answer ends with the footer and frees the model', async ({ route, text }) => {
    routes['/api/generate'] = route;
    const d = await open({ select_model_type: 'local' });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await done(d);
    expect(await d.answerText()).toBe(text);
    expect(await d.page.locator('.k-screenshot-chat-footer').innerText()).toMatch(/复制[\s\S]*重新生成/);
    await d.page.waitForFunction(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store.is_model_using === false);

    // Asked again, the server answers in full this time.
    routes['/api/generate'] = (_req, res) => writePieces(res, 'application/x-ndjson', ndjson(['完整回答']));
    await d.page.getByText('重新生成').click();
    await d.page.waitForFunction(() => document.querySelector('.k-screenshot-chat .markdown-body')?.textContent?.trim() === '完整回答');
    expect(backend.received.filter((r) => r.path === '/api/generate')).toHaveLength(2);
    await d.page.close();
  });

  it('a reply asked of the local model says that it cannot, without asking the server', async () => {
    routes['/api/generate'] = (_req, res) => writePieces(res, 'application/x-ndjson', ndjson(['不该出现']));
    const d = await open({ select_model_type: 'local' });
    await d.send({ actionType: 'reply', base64Data: IMAGE });
    await done(d);
    expect(await d.answerText()).toBe(LOCAL_REPLY_UNSUPPORTED);
    expect(backend.received.filter((r) => r.path === '/api/generate')).toHaveLength(0);
    await d.page.close();
  });
});

// ---- the cloud ---------------------------------------------------------------------------------

function sse(events: Array<[string, Record<string, unknown>]>): string[] {
  return events.map(([event, data]) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
}

function cloudBackend(events: string[], pauseMs = 0) {
  routes['/api/fileApi/v1/sts'] = (_req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(
      JSON.stringify({
        success: true,
        data: {
          accessKeyId: 'id',
          accessKeySecret: 'secret',
          securityToken: 'token',
          bucket: 'bucket',
          regionId: 'region',
          uploadPath: 'up/1',
          expiration: '',
        },
      }),
    );
  };
  routes['/oss/bucket/up/1.png'] = (_req, res) => void res.writeHead(200).end();
  routes['/api/chatApi/v1/chat'] = (_req, res: ServerResponse) => writePieces(res, 'text/event-stream', events, pauseMs);
  routes['/api/externalApi/v1/createShare'] = (_req, res) =>
    void res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ success: true, data: { shareId: 's1' } }));
}

const delta = (content: string): [string, Record<string, unknown>] => ['conversation.message.delta', { type: 'answer', content }];

describe('cloud answers', () => {
  it('stream an answer with follow-ups whose hostile markup stays inert, and continue on the web', async () => {
    const hostile = '<img src=x onerror="window.hit=1"> [点我](javascript:window.hit=2)';
    // Events cut in the middle, as a network delivers them.
    const text = sse([
      delta('**上海**今天'),
      delta('晴。'),
      delta(`\n\n${hostile}`),
      ['conversation.followup.loading', {}],
      ['conversation.message.completed', { type: 'follow_up', content: '明天会下雨吗？' }],
      ['conversation.message.completed', { type: 'follow_up', content: 'A & B' }],
      ['conversation.chat.completed', { conversation_id: 'c42' }],
    ]).join('');
    cloudBackend([text.slice(0, 37), text.slice(37, 120), text.slice(120)], 20);
    const d = await open({ select_model_type: 'cloud' });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await done(d);

    const chat = backend.received.find((r) => r.path === '/api/chatApi/v1/chat');
    expect(JSON.parse(chat!.body)).toEqual({
      stream: true,
      botCode: 'AI_IMG_SUMMARY',
      files: [{ type: 'image', fileUrl: `${backend.origin}/oss/bucket/up/1.png` }],
    });
    expect(await d.answerText()).toContain('上海今天晴。');
    expect(await d.answerText()).toContain('<img src=x onerror="window.hit=1">');
    const inert = await d.page.evaluate(() => ({
      hit: (window as unknown as { hit?: number }).hit,
      active: document.querySelectorAll('.markdown-body img, .markdown-body a, .markdown-body [onerror]').length,
    }));
    expect(inert).toEqual({ hit: undefined, active: 0 });
    await d.page.locator('.markdown-body').getByText('[点我]', { exact: false }).click();
    expect(d.page.url()).toBe(`${pages.origin}/dialog.html`);

    expect(await d.page.locator('.k-screenshot-chat-followup').allInnerTexts()).toEqual(['明天会下雨吗？', 'A & B']);
    await d.page.locator('.k-screenshot-chat-followup', { hasText: 'A & B' }).click();
    await d.page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'close_ai_dialog_window'),
    );
    const calls = await d.commands();
    expect(commandsNamed(calls, 'plugin:opener|open_url')).toEqual([{ url: 'https://ai.example.test/chat/local_c42?shareId=s1&q=A%20%26%20B' }]);
    expect(JSON.parse(backend.received.find((r) => r.path === '/api/externalApi/v1/createShare')!.body)).toEqual({ conversationId: 'c42' });
    expect(await d.page.getByText('去网页问NorvaneAI').count()).toBe(1);
    await d.page.close();
  });

  it('a link in the answer opens in the browser through the opener, and the dialog stays', async () => {
    cloudBackend(sse([delta('详见[官网说明](https://example.com/help?a=1&b=2)和'), delta('[坏链接](javascript:window.hit=1)。'), ['conversation.chat.completed', { conversation_id: 'c3' }]]));
    const d = await open({ select_model_type: 'cloud' });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await done(d);
    const links = d.page.locator('.markdown-body a');
    expect(await links.count()).toBe(1);
    expect(await links.first().innerText()).toBe('官网说明');
    expect(await d.answerText()).toContain('[坏链接](javascript:window.hit=1)');
    await links.first().click();
    await d.page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'plugin:opener|open_url'),
    );
    expect(commandsNamed(await d.commands(), 'plugin:opener|open_url')).toEqual([{ url: 'https://example.com/help?a=1&b=2' }]);
    expect(d.page.url()).toBe(`${pages.origin}/dialog.html`);
    expect(commandsNamed(await d.commands(), 'close_ai_dialog_window')).toEqual([]);
    await d.page.close();
  });

  it('a failed chat replaces the partial answer and shows the footer', async () => {
    cloudBackend(sse([delta('半个回'), ['conversation.chat.failed', { conversation_id: 'c1', content: '服务繁忙' }]]));
    const d = await open({ select_model_type: 'cloud' });
    await d.send({ actionType: 'translate', base64Data: IMAGE });
    await done(d);
    expect(await d.answerText()).toBe('服务繁忙');
    expect(await d.page.locator('.k-screenshot-chat-footer').innerText()).toContain('复制');
    const chat = backend.received.find((r) => r.path === '/api/chatApi/v1/chat');
    expect(JSON.parse(chat!.body).question).toBe('翻译为中文（简体）');
    await d.page.close();
  });

  it.each([
    { name: 'a stream that ends without its completion event keeps what arrived', events: sse([delta('没说'), delta('完')]), text: '没说完' },
    { name: 'a stream that ends before any text', events: sse([['conversation.followup.loading', {}]]), text: NO_ANSWER },
  ])('$name, with the footer', async ({ events, text }) => {
    cloudBackend(events);
    const d = await open({ select_model_type: 'cloud' });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await done(d);
    expect(await d.answerText()).toBe(text);
    expect(await d.page.locator('.k-screenshot-chat-footer').innerText()).toMatch(/复制[\s\S]*重新生成/);
    // No follow-ups are coming any more.
    expect(await d.page.locator('.k-screenshot-chat-followup-loading').count()).toBe(0);
    await d.page.close();
  });

  it('a chat the service refuses ends the answer, which can be asked again', async () => {
    cloudBackend([]);
    routes['/api/chatApi/v1/chat'] = (_req, res) => void res.writeHead(502).end();
    const d = await open({ select_model_type: 'cloud' });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await done(d);
    expect(await d.answerText()).toBe(REQUEST_FAILED);
    expect(await d.page.getByText('请求异常，请稍后再试').count()).toBe(1);

    cloudBackend(sse([delta('好了'), ['conversation.chat.completed', { conversation_id: 'c2' }]]));
    await d.page.getByText('重新生成').click();
    await d.page.waitForFunction(() => document.querySelector('.k-screenshot-chat .markdown-body')?.textContent?.trim() === '好了');
    await d.page.close();
  });

  it('a long streamed answer grows the window to its limit; a user who scrolls up stays there', async () => {
    const paragraphs = Array.from({ length: 40 }, (_, i) => delta(`第${i + 1}段：截图里的文字被逐段解释，内容足够长以便滚动。\n\n`));
    cloudBackend(sse([...paragraphs, ['conversation.chat.completed', { conversation_id: 'c9' }]]), 60);
    const d = await open({ select_model_type: 'cloud' });
    // The window at the height the page asks for once the answer is long.
    await d.page.setViewportSize({ width: 420, height: 599 });
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    const content = d.page.locator('.k-screenshot-dialog-content');
    await d.page.waitForFunction(() => {
      const el = document.querySelector('.k-screenshot-dialog-content');
      return !!el && el.scrollHeight > el.clientHeight + 200 && el.scrollTop > 0;
    });
    // The user scrolls up while it streams: the view stays, the button offers the way down.
    await content.hover();
    await d.page.mouse.wheel(0, -400);
    await d.page.waitForSelector('.k-screenshot-dialog-scroll-down');
    const top = await content.evaluate((el) => el.scrollTop);
    const streamedThen = (await d.answerText()).length;
    await done(d);
    expect((await d.answerText()).length).toBeGreaterThan(streamedThen);
    expect(await content.evaluate((el) => el.scrollTop)).toBe(top);
    await d.page.locator('.k-screenshot-dialog-scroll-down').click();
    await d.page.waitForFunction(() => {
      const el = document.querySelector('.k-screenshot-dialog-content')!;
      return el.scrollHeight - el.scrollTop <= el.clientHeight + 10;
    });
    const sizes = (await d.calls()).filter((c) => c.cmd === 'plugin:window|set_size').map((c) => (c.payload as { value: { height: number } }).value.height);
    expect(Math.max(...sizes)).toBe(599);
    await d.followWindowSize();
    await shot(d.page, 'dialog-long-light');
    await d.page.emulateMedia({ colorScheme: 'dark' });
    await shot(d.page, 'dialog-long-dark');
    await d.page.close();
  });
});

// ---- the QR list and the hand-over -------------------------------------------------------------

describe('the QR list', () => {
  it('sums up two links, opens only web addresses, and copies', async () => {
    const codes = [
      { codeType: 'url', content: 'https://example.com/a' },
      { codeType: 'url', content: 'https://example.com/b' },
    ];
    const d = await open({}, 'light', true);
    await d.send({ actionType: 'qrcode', qrcodeList: JSON.stringify(codes) });
    await d.page.waitForSelector('.k-screenshot-qr-summary');
    expect(await d.page.locator('.k-screenshot-qr-summary').innerText()).toBe('识别到2个二维码（2个链接，）');
    expect(await d.page.locator('.k-screenshot-dialog-title').innerText()).toBe('二维码识别');
    await shot(d.page, 'dialog-qr-light');

    await d.page.locator('.k-screenshot-qr-copy').first().click();
    await d.page.waitForSelector('.k-screenshot-qr-copy [data-icon="check"]');
    expect(await d.page.evaluate(() => navigator.clipboard.readText())).toBe('https://example.com/a');

    // Replaced by a new request after the dialog was cleared: a lone code, not a web address.
    await d.deliver('dialog_clear', null, DIALOG_LABEL);
    await d.send({ actionType: 'qrcode', qrcodeList: JSON.stringify([{ codeType: 'url', content: 'httpx://evil' }]) });
    await d.page.waitForSelector('.k-screenshot-qr[data-count="1"]');
    expect(await d.page.locator('.k-screenshot-qr-summary').count()).toBe(0);
    expect(await d.page.locator('.k-screenshot-qr-link').count()).toBe(0);
    await d.page.getByText('httpx://evil').click();

    await d.send({ actionType: 'qrcode', qrcodeList: JSON.stringify([...codes, { codeType: 'text', content: '取件码 1234' }]) });
    await d.page.waitForSelector('.k-screenshot-qr[data-count="3"]');
    expect(await d.page.locator('.k-screenshot-qr-summary').innerText()).toBe('识别到3个二维码（2个链接，1个文本）');
    await d.page.locator('.k-screenshot-qr-link').first().click();
    await d.page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'close_ai_dialog_window'),
    );
    expect(commandsNamed(await d.commands(), 'plugin:opener|open_url')).toEqual([{ url: 'https://example.com/a' }]);
    await d.page.close();
  });
});

describe('keys', () => {
  it('Ctrl+C copies the finished answer, Escape closes the dialog', async () => {
    routes['/api/generate'] = (_req, res) => writePieces(res, 'application/x-ndjson', ndjson(['**粗体**答案']));
    const d = await open({ select_model_type: 'local' }, 'light', true);
    await d.send({ actionType: 'explain', base64Data: IMAGE });
    await done(d);
    await d.page.keyboard.press('Control+C');
    await d.page.waitForSelector('.k-screenshot-chat-footer [data-icon="check"]');
    expect(await d.page.evaluate(() => navigator.clipboard.readText())).toBe('**粗体**答案');
    await d.page.keyboard.press('Escape');
    await d.page.waitForFunction(() =>
      (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some((c) => c.cmd === 'close_ai_dialog_window'),
    );
    await d.page.close();
  });
});
