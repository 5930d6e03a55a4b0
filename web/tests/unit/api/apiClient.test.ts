import { createHash } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../src/common/notice', () => ({ showError: vi.fn(), setNoticeInstance: vi.fn() }));

import { configureClient, signPayload } from '../../../src/api/apiClient';
import { createClient, serializeQuery } from '../../../src/api/client';
import { fileApiV1Sts, pasterApiV1PageQuery } from '../../../src/api/sdk';
import { showError } from '../../../src/common/notice';
import { loopback } from '../support/loopback';

const md5 = (text: string) => createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();

let server: Awaited<ReturnType<typeof loopback>>;
let status = 200;
beforeAll(async () => {
  server = await loopback(() => ({
    status,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ success: true, data: { ok: 1 } }),
  }));
});
afterAll(() => server.close());
beforeEach(() => {
  server.seen.length = 0;
  status = 200;
  vi.mocked(showError).mockClear();
});

const T = 1_700_000_123_456;

function client(deviceId: () => Promise<unknown> = async () => 'dev-1') {
  return configureClient(createClient({ baseUrl: `${server.origin}/ai-marlo-screenshot/` }), { deviceId, now: () => T });
}

describe('signed requests', () => {
  it.each<[string, (c: ReturnType<typeof client>) => Promise<unknown>, string, string]>([
    ['a GET without query signs the empty payload', (c) => fileApiV1Sts({ client: c }), '/ai-marlo-screenshot/fileApi/v1/sts', ''],
    ['a GET signs its query as sent', (c) => c.get({ url: 'fontApi/v1/list', query: { q: '中 文', ids: [1, 2], f: { a: 'x' } } }),
      '/ai-marlo-screenshot/fontApi/v1/list?q=%E4%B8%AD%20%E6%96%87&ids=1&ids=2&f[a]=x',
      'q=%E4%B8%AD%20%E6%96%87&ids=1&ids=2&f[a]=x'],
    ['a POST signs its exact JSON body', (c) => pasterApiV1PageQuery({ client: c, body: { pageIndex: 1, pageSize: 15, categoryId: 'x' } }),
      '/ai-marlo-screenshot/pasterApi/v1/pageQuery', '{"pageIndex":1,"pageSize":15,"categoryId":"x"}'],
  ])('%s', async (_case, send, path, payload) => {
    const { data } = (await send(client())) as { data: unknown };
    expect(data).toEqual({ success: true, data: { ok: 1 } });
    const [req] = server.seen;
    expect(req.url).toBe(path);
    const h = req.headers;
    expect(h.deviceid).toBe('dev-1');
    expect(h.appname).toBe('kelvo-screenshot');
    expect(h.timestamp).toBe('1700000123');
    expect(h.nonce).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(h.sign).toBe(md5(`1700000123${payload}${h.nonce}`));
    if (req.method === 'POST') {
      expect(req.body.toString()).toBe(payload);
      expect(h['content-type']).toBe('application/json');
    } else {
      expect(h['content-type']).toBeUndefined();
    }
  });

  it('two requests in the same second differ in nonce and sign only', async () => {
    const c = client();
    await Promise.all([fileApiV1Sts({ client: c }), fileApiV1Sts({ client: c })]);
    const [a, b] = server.seen.map((s) => s.headers);
    expect(a.timestamp).toBe(b.timestamp);
    expect(a.nonce).not.toBe(b.nonce);
    expect(a.sign).not.toBe(b.sign);
  });

  it('sends an empty device id and reads the store again until it has one', async () => {
    const ids = [undefined, 'dev-9'];
    const read = vi.fn(async () => ids.shift());
    const c = client(read);
    await fileApiV1Sts({ client: c });
    await fileApiV1Sts({ client: c });
    await fileApiV1Sts({ client: c });
    expect(server.seen.map((s) => s.headers.deviceid)).toEqual(['', 'dev-9', 'dev-9']);
    expect(read).toHaveBeenCalledTimes(2);
  });
});

describe('replies other than 200', () => {
  it.each([201, 204, 404, 500])('status %i rejects with 请求异常 and shows the message', async (code) => {
    status = code;
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(fileApiV1Sts({ client: client() })).rejects.toBe('请求异常');
    expect(showError).toHaveBeenCalledWith('请求异常，请稍后再试');
    expect(errors.mock.calls[0][0]).toBeInstanceOf(Response);
    errors.mockRestore();
  });

  it('a network failure rejects with the fetch error and shows nothing', async () => {
    const c = configureClient(createClient({ baseUrl: 'http://127.0.0.1:1' }), { deviceId: async () => '' });
    await expect(c.get({ url: '/x' })).rejects.toBeInstanceOf(TypeError);
    expect(showError).not.toHaveBeenCalled();
  });
});

describe('request shape', () => {
  it.each<[string, Parameters<typeof serializeQuery>[0], string]>([
    ['nothing', undefined, ''],
    ['absent values left out', { a: undefined, b: null, c: 0 }, 'c=0'],
    ['reserved characters encoded', { q: 'a&b=c/?' }, 'q=a%26b%3Dc%2F%3F'],
    ['big integers as decimals', { n: 12345678901234567890n }, 'n=12345678901234567890'],
  ])('query: %s', (_case, query, text) => {
    expect(serializeQuery(query)).toBe(text);
  });

  it.each<[string, string, string | undefined, string]>([
    ['GET', 'https://h/p?a=1&b=2?c', undefined, 'a=1&b=2?c'],
    ['GET', 'https://h/p', undefined, ''],
    ['POST', 'https://h/p?x=1', '{"a":1}', '{"a":1}'],
    ['POST', 'https://h/p', undefined, ''],
    ['PUT', 'https://h/p?x=1', '{"a":1}', ''],
  ])('%s %s signs %j', (method, url, body, payload) => {
    expect(signPayload(method, url, body)).toBe(payload);
  });

  it('parses an empty JSON reply as an empty object', async () => {
    const empty = await loopback(() => ({ headers: { 'Content-Type': 'application/json', 'Content-Length': '0' } }));
    const c = configureClient(createClient({ baseUrl: empty.origin }), { deviceId: async () => '' });
    expect((await c.post({ url: '/feedbackApi/v1/submit', body: { a: 1 } })).data).toEqual({});
    await empty.close();
  });
});
