import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { changeLanguage, clear, receivePayload, shareAddress, useChatState } from '../../../src/ai/chat';
import { qrSummary } from '../../../src/pages/dialog/qrcodes';
import { resetPageStoreForTests } from '../../../src/store/pageStore';
import { installFakeCore } from '../support/fakeCore';

beforeEach(() => resetPageStoreForTests());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// A store that records its writes, and a local server whose answers the test feeds line by line.
function localWorld(settings: Record<string, unknown>) {
  const values = new Map(Object.entries(settings));
  const writes: Array<[string, unknown]> = [];
  installFakeCore('ai_dialog_window_1', {
    'plugin:store|load': 1,
    'plugin:store|get': (a: unknown) => {
      const { key } = a as { key: string };
      return [values.get(key) ?? null, values.has(key)];
    },
    'plugin:store|set': (a: unknown) => {
      const { key, value } = a as { key: string; value: unknown };
      values.set(key, value);
      writes.push([key, value]);
      return null;
    },
  });
  const streams: Array<ReadableStreamDefaultController<Uint8Array>> = [];
  const bodies: unknown[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (_url: string, init: RequestInit) => {
      bodies.push(JSON.parse(String(init.body)));
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          streams.push(controller);
          init.signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return new Response(body);
    }),
  );
  const send = (i: number, text: string) => streams[i].enqueue(new TextEncoder().encode(text));
  return { values, writes, streams, bodies, send };
}

const inUse = (writes: Array<[string, unknown]>) => writes.filter(([k]) => k === 'is_model_using').map(([, v]) => v);

describe('the local model is in use exactly while an answer runs', () => {
  it('true at the start, false at the end; a language change in between keeps it true until the new answer ends', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const w = localWorld({ select_model_type: 'local', translate_target: '日语' });
    await receivePayload({ actionType: 'translate', base64Data: 'data:image/png;base64,QUJD' });
    await vi.waitFor(() => expect(w.streams).toHaveLength(1));
    expect(inUse(w.writes)).toEqual([true]);
    w.send(0, 'data: {"response":"こん"}\n');
    await vi.waitFor(() => expect(useChatState.getState().chat.answer).toBe('こん'));

    changeLanguage('英文');
    await vi.waitFor(() => expect(w.streams).toHaveLength(2));
    expect((w.bodies[1] as { prompt: string }).prompt.split('\n').at(-1)).toContain('目标语言英文输出');
    // The first answer was aborted: the model is still in use by the second.
    expect(inUse(w.writes).at(-1)).toBe(true);
    w.send(1, '{"response":"Hel');
    w.send(1, 'lo"}\n{"done":true}\n');
    await vi.waitFor(() => expect(inUse(w.writes).at(-1)).toBe(false));
    expect(useChatState.getState().chat).toMatchObject({ answer: 'Hello', done: true, loading: false });
    expect(w.values.get('translate_target')).toBe('英文');
  });

  it('a dialog closed while the answer streams frees the model', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const w = localWorld({ select_model_type: 'local' });
    await receivePayload({ actionType: 'explain', base64Data: 'data:image/png;base64,QUJD' });
    await vi.waitFor(() => expect(w.streams).toHaveLength(1));
    w.send(0, '{"response":"一半"}\n');
    await clear();
    await vi.waitFor(() => expect(inUse(w.writes)).toEqual([true, false]));
    expect(useChatState.getState().chat.answer).toBe('');
  });
});

describe('addresses and summaries', () => {
  it('a follow-up question reaches the web site whole, as one query value', () => {
    expect(shareAddress('c1', 's1', 'A & B?=#')).toMatch(/\/chat\/local_c1\?shareId=s1&q=A%20%26%20B%3F%3D%23$/);
    expect(shareAddress('c1', 's1')).toMatch(/\/chat\/local_c1\?shareId=s1$/);
  });

  it.each([
    [[], null],
    [[{ codeType: 'url', content: 'https://a' }], null],
    [[{ codeType: 'url', content: 'https://a' }, { codeType: 'url', content: 'https://b' }], '识别到2个二维码（2个链接，）'],
    [[{ codeType: 'text', content: 'a' }, { codeType: 'text', content: 'b' }], '识别到2个二维码（，2个文本）'],
    [[{ codeType: 'url', content: 'https://a' }, { codeType: 'text', content: 'b' }, { codeType: 'url', content: 'httpx://c' }], '识别到3个二维码（2个链接，1个文本）'],
  ])('summary of %j', (codes, text) => expect(qrSummary(codes)).toBe(text));
});
