import { createDecipheriv } from 'node:crypto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  COMPANION_PROGRAM_PROFILE,
  deliverUsageReport,
  encryptField,
  MAIN_PROGRAM_PROFILE,
  sendUsageReport,
  UsageEventName,
  type ReporterProfile,
} from '../../../src/report/usageReporter';
import { resetPageStoreForTests } from '../../../src/store/pageStore';
import { installFakeCore } from '../support/fakeCore';
import { loopback } from '../support/loopback';

const KEY = 'mvxa5273';

// The collector's side: des-ede3-cbc with the 8-byte key as all three keys and as IV.
function decrypt(base64: string): string {
  const key = Buffer.from(KEY.repeat(3), 'ascii');
  const decipher = createDecipheriv('des-ede3-cbc', key, Buffer.from(KEY, 'ascii'));
  return Buffer.concat([decipher.update(Buffer.from(base64, 'base64')), decipher.final()]).toString('utf8');
}

let collector: Awaited<ReturnType<typeof loopback>>;
beforeAll(async () => {
  collector = await loopback();
});
afterAll(() => collector.close());
beforeEach(() => {
  collector.seen.length = 0;
  resetPageStoreForTests();
});
afterEach(() => vi.unstubAllGlobals());

// A null device id: the key is absent from the store.
function nativeSide(deviceId: string | null = 'd41d8cd98f00b204e9800998ecf8427e', locale: string | null = 'zh-CN') {
  return installFakeCore('main', {
    'plugin:store|load': 1,
    'plugin:store|get': deviceId === null ? [null, false] : [deviceId, true],
    'plugin:os|platform': 'linux',
    'plugin:os|version': '6.1.0-18-amd64',
    'plugin:os|arch': 'x86_64',
    'plugin:os|locale': locale,
    'plugin:app|version': '1.3.0',
  });
}

const main = (extra: Partial<ReporterProfile> = {}): ReporterProfile => ({
  ...MAIN_PROGRAM_PROFILE,
  collectorBaseUrl: `${collector.origin}/`,
  cipherKey: KEY,
  now: () => 1700000000123,
  ...extra,
});

async function received() {
  await vi.waitFor(() => expect(collector.seen).toHaveLength(1));
  const [req] = collector.seen;
  return req;
}

// The body split into its form fields, in order, each decoded once.
function form(body: string): Array<[string, string]> {
  return body.split('&').map((pair) => {
    const [name, value] = pair.split('=');
    return [decodeURIComponent(name), decodeURIComponent(value)];
  });
}

describe('usage report on the wire', () => {
  it('posts exactly the form of one report, every member but content enciphered, in order', async () => {
    nativeSide();
    await sendUsageReport(
      { event_name: UsageEventName.OPEN_IMAGE_PATH, content: { from: 'open_screenshots_folder', page_args: '/home/u/Shots' } },
      main(),
    );
    const req = await received();
    expect(req.method).toBe('POST');
    expect(req.url).toBe('/util-servlet/clientservice');
    expect(req.headers['content-type']).toBe('application/x-www-form-urlencoded');
    expect(req.headers.cookie).toBeUndefined();

    const body = req.body.toString();
    // RFC 3986 encoding: nothing but unreserved characters and %XX with upper-case digits.
    expect(body).toMatch(/^topic=ai&message=(?:[A-Za-z0-9\-._~]|%[0-9A-F]{2})+$/);
    const fields = form(body);
    expect(fields.map(([n]) => n)).toEqual(['topic', 'message']);
    const message = JSON.parse(fields[1][1]) as Record<string, string>;
    expect(fields[1][1]).not.toMatch(/\s/);
    expect(Object.keys(message)).toEqual([
      'title', 'platform_code', 'channel', 'insert_time', 'userid', 'deviceid', 'host', 'user_agent',
      'browser_language', 'env', 'event_name', 'content',
    ]);
    const plain = Object.fromEntries(
      Object.entries(message).map(([k, v]) => [k, k === 'content' ? JSON.parse(decodeURIComponent(v)) : decrypt(v)]),
    );
    expect(plain).toEqual({
      title: 'NorvaneAI_Kelvo截图_Orlex版',
      platform_code: 'ai_kelvo',
      channel: 'orlex',
      insert_time: '1700000000123',
      userid: '',
      deviceid: 'd41d8cd98f00b204e9800998ecf8427e',
      host: '',
      user_agent: 'linux/6.1.0-18-amd64/x86_64',
      browser_language: 'zh-CN',
      env: 'prod',
      event_name: 'open_image_path',
      content: { model: 'ai', appVersion: '1.3.0', channel: 'orlex', from: 'open_screenshots_folder', page_args: '/home/u/Shots' },
    });
    expect(Object.keys(plain.content)).toEqual(['model', 'appVersion', 'channel', 'from', 'page_args']);
    expect(message.userid).toHaveLength(12);
    expect(message.host).toHaveLength(12);
  });

  it('an event without content still carries model, version and channel', async () => {
    nativeSide(null, null);
    await sendUsageReport({ event_name: UsageEventName.PREVIEW }, main());
    const message = JSON.parse(form((await received()).body.toString())[1][1]);
    expect(JSON.parse(decodeURIComponent(message.content))).toEqual({ model: 'ai', appVersion: '1.3.0', channel: 'orlex' });
    expect(decrypt(message.deviceid)).toBe('');
    expect(decrypt(message.browser_language)).toBe('');
  });

  it('a JSON page_args travels as a string inside content, percent-encoded twice in the body', async () => {
    nativeSide();
    const pageArgs = JSON.stringify({ wrapName: 'iPhone 16.png', isMobile: true });
    await sendUsageReport({ event_name: UsageEventName.WITH_WRAP, content: { from: 'WITH_WRAP', page_args: pageArgs } }, main());
    const body = (await received()).body.toString();
    const message = JSON.parse(form(body)[1][1]);
    expect(message.content).toBe(encodeURIComponent(JSON.stringify({ model: 'ai', appVersion: '1.3.0', channel: 'orlex',
      from: 'WITH_WRAP', page_args: pageArgs })));
    expect(JSON.parse(JSON.parse(decodeURIComponent(message.content)).page_args)).toEqual({ wrapName: 'iPhone 16.png', isMobile: true });
    expect(body).toContain('%25'); // the content's own percent signs, encoded again
  });

  it('the other programs send an empty channel, their own device id and "unknown" for missing OS facts', async () => {
    installFakeCore('main', {
      get_device_id: 'abc',
      'plugin:os|platform': 'linux',
      'plugin:os|version': '',
      'plugin:os|arch': null,
      'plugin:os|locale': null,
      'plugin:app|version': '1.2.3',
    });
    await sendUsageReport(
      { event_name: UsageEventName.INSTALL, content: { from: '1.2.3', page_args: '{}' } },
      { ...COMPANION_PROGRAM_PROFILE, collectorBaseUrl: `${collector.origin}/`, cipherKey: KEY },
    );
    const message = JSON.parse(form((await received()).body.toString())[1][1]);
    expect(decrypt(message.title)).toBe('NorvaneAI_Kelvo截图');
    expect(decrypt(message.deviceid)).toBe('abc');
    expect(decrypt(message.browser_language)).toBe('');
    expect(decrypt(message.channel)).toBe('');
    expect(decrypt(message.user_agent)).toBe('linux/unknown/unknown');
    expect(JSON.parse(decodeURIComponent(message.content)).channel).toBe('');
  });
});

describe('fire and forget', () => {
  it('sends nothing while the collector address is empty', async () => {
    const core = nativeSide();
    await sendUsageReport({ event_name: 'preview' }, main({ collectorBaseUrl: '' }));
    expect(core.invoke).not.toHaveBeenCalled();
  });

  it('an unreachable collector is not noticed', async () => {
    nativeSide();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const requests: Array<Promise<Response>> = [];
    const watched: typeof fetch = (input, init) => {
      const request = fetch(input, init);
      requests.push(request);
      return request;
    };
    await expect(sendUsageReport({ event_name: 'preview' }, main({ collectorBaseUrl: 'http://127.0.0.1:1/', fetch: watched }))).resolves.toBeUndefined();
    // Nothing listens on port 1: the request fails, and this waits until the reporter has taken
    // the failure (its handler was attached first).
    expect(requests).toHaveLength(1);
    await expect(requests[0]).rejects.toThrow();
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });

  it('a request that cannot be started writes the warning 埋点失败', async () => {
    nativeSide();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await sendUsageReport({ event_name: 'preview' }, main({ collectorBaseUrl: 'not a url' }));
    expect(warn).toHaveBeenCalledWith('埋点失败', expect.anything());
    warn.mockRestore();
  });

  it('the collector address gets its "/" when the setting lacks it', async () => {
    nativeSide();
    await sendUsageReport({ event_name: 'preview' }, main({ collectorBaseUrl: `${collector.origin}/c` }));
    expect((await received()).url).toBe('/c/util-servlet/clientservice');
  });
});

describe('a report its sender waits for', () => {
  // A collector that answers only when the test lets it.
  let held: Awaited<ReturnType<typeof loopback>>;
  let release: () => void = () => undefined;
  beforeAll(async () => {
    held = await loopback(() => new Promise((resolve) => { release = () => resolve({ body: 'ok' }); }));
  });
  afterAll(() => {
    release();
    return held.close();
  });
  beforeEach(() => {
    held.seen.length = 0;
  });

  const companion = (extra: Partial<ReporterProfile> = {}): ReporterProfile => ({
    ...COMPANION_PROGRAM_PROFILE,
    collectorBaseUrl: `${held.origin}/`,
    cipherKey: KEY,
    ...extra,
  });
  const companionSide = (deviceId: unknown = 'abc') => installFakeCore('main', {
    get_device_id: deviceId,
    'plugin:os|platform': 'linux',
    'plugin:os|version': '6.1',
    'plugin:os|arch': 'x86_64',
    'plugin:os|locale': 'zh-CN',
    'plugin:app|version': '1.0.0',
  });

  it('is settled only once the collector has answered', async () => {
    companionSide();
    let settled = false;
    const delivered = deliverUsageReport({ event_name: UsageEventName.UNINSTALL_FEEDBACK }, companion())
      .then(() => { settled = true; });
    await vi.waitFor(() => expect(held.seen).toHaveLength(1));
    // The request has reached the collector, which has not answered yet.
    await new Promise((r) => setImmediate(r));
    expect(settled).toBe(false);
    release();
    await delivered;
    expect(settled).toBe(true);
  });

  it('a collector that never answers is given up after the time-out', async () => {
    companionSide();
    await expect(deliverUsageReport({ event_name: UsageEventName.UNINSTALL_FEEDBACK }, companion(), 200))
      .resolves.toBeUndefined();
    expect(held.seen).toHaveLength(1);
    release();
  });

  it('a report that cannot be built or sent ends the wait at once', async () => {
    const cases: Array<[string, unknown, Partial<ReporterProfile>]> = [
      ['the device identifier fails', () => { throw new Error('no identity'); }, {}],
      ['no collector address', 'abc', { collectorBaseUrl: '' }],
      ['no collector listens', 'abc', { collectorBaseUrl: 'http://127.0.0.1:1/' }],
    ];
    for (const [what, deviceId, extra] of cases) {
      companionSide(deviceId);
      await expect(deliverUsageReport({ event_name: 'x' }, companion(extra), 60_000), what).resolves.toBeUndefined();
    }
    expect(held.seen).toHaveLength(0);
  });
});

describe('field cipher', () => {
  it.each([
    ['', 12],
    ['orlex', 12],
    ['12345678', 24],
    ['KelvoAI截图', 24],
  ])('%j gives %i Base64 characters and decrypts back', (text, length) => {
    const c = encryptField(text, KEY);
    expect(c).toHaveLength(length);
    expect(c).toMatch(/^[A-Za-z0-9+/]+=*$/);
    expect(decrypt(c)).toBe(text);
    expect(encryptField(text, KEY)).toBe(c);
  });
});
