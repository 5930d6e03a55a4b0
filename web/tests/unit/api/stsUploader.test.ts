import { createHmac } from 'node:crypto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../../src/common/notice', () => ({ showError: vi.fn(), setNoticeInstance: vi.fn() }));

import { ObjectStorageClient, type StsCredentials } from '../../../src/api/objectStorage';
import { showError } from '../../../src/common/notice';
import { installFakeCore } from '../support/fakeCore';
import { loopback, type Seen } from '../support/loopback';

type Uploader = typeof import('../../../src/api/stsUploader');

let server: Awaited<ReturnType<typeof loopback>>;
let credentialsReply: unknown;
let issued = 0;

function sts(overrides: Partial<Record<string, string>> = {}) {
  issued += 1;
  return {
    success: true,
    data: {
      accessKeyId: `id-${issued}`,
      accessKeySecret: `secret-${issued}`,
      securityToken: `token-${issued}`,
      bucket: 'kelvo-files',
      regionId: 'oss-test-1',
      uploadPath: `upload/${issued}`,
      expiration: '2030-01-01T00:00:00Z',
      ...overrides,
    },
  };
}

// The bucket side of the signed upload, checked independently of the client's code.
function verifyPut(req: Seen, secretOf: (id: string) => string): boolean {
  const auth = /^OSS ([^:]+):(.+)$/.exec(String(req.headers.authorization ?? ''));
  if (!auth) return false;
  const date = String(req.headers['x-oss-date']);
  const token = req.headers['x-oss-security-token'];
  const resource = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const text = `PUT\n\n${req.headers['content-type']}\n${date}\nx-oss-date:${date}\n` +
    `${token ? `x-oss-security-token:${token}\n` : ''}${resource}`;
  return createHmac('sha1', secretOf(auth[1])).update(text, 'utf8').digest('base64') === auth[2];
}

beforeAll(async () => {
  server = await loopback((req) => {
    if (req.method === 'GET' && req.url === '/ai-marlo-screenshot/fileApi/v1/sts') {
      return { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(credentialsReply) };
    }
    if (req.method === 'PUT') {
      return verifyPut(req, (id) => id.replace('id-', 'secret-'))
        ? {}
        : { status: 403, body: '<Error><Code>SignatureDoesNotMatch</Code></Error>' };
    }
    return { status: 404 };
  });
});
afterAll(() => server.close());

let uploader: Uploader;
beforeEach(async () => {
  server.seen.length = 0;
  issued = 0;
  credentialsReply = sts();
  vi.mocked(showError).mockClear();
  const core = installFakeCore('main', { 'plugin:store|load': 1, 'plugin:store|get': ['dev-1', true] });
  (core.metadata as { settings?: Record<string, string> }).settings = {
    apiBaseUrl: `${server.origin}/ai-marlo-screenshot`,
    staticBaseUrl: 'https://static.example.test/zu-vurerodudu/static',
    objectStorageEndpoint: `${server.origin}/{bucket}`,
    objectStoragePublicHost: new URL(server.origin).host,
  };
  vi.resetModules();
  uploader = await import('../../../src/api/stsUploader');
});
afterEach(() => vi.unstubAllGlobals());

const puts = () => server.seen.filter((s) => s.method === 'PUT');

describe('object naming and addresses', () => {
  it.each([
    ['report.final.txt', 'txt'],
    ['a.b_c', 'b_c'],
    ['noextension', ''],
    ['trailing.', ''],
    ['photo.PNG', 'PNG'],
  ])('the extension of %s is %j', async (name, ext) => {
    expect(uploader.fileExtension(name)).toBe(ext);
  });

  it.each([
    ['the served bucket', 'https://kelvo-files.oss-a.example.com/upload/1.png', 'kelvo-files.oss-a.example.com',
      'https://static.example.test/upload/1.png'],
    ['another bucket', 'https://other.oss-b.example.com/upload/1.png', 'kelvo-files.oss-a.example.com',
      'https://other.oss-b.example.com/upload/1.png'],
  ])('an object of %s', async (_case, url, publicHost, expected) => {
    expect(uploader.publicUrl(url, publicHost, 'https://static.example.test/zu-vurerodudu/static')).toBe(expected);
  });
});

describe('uploads with temporary credentials', () => {
  it('uploads a file under the issued path and its extension, signed, and gives the public address', async () => {
    const file = new File(['日志'], 'report.final.txt', { type: 'text/plain' });
    const result = await uploader.uploadFile(file);
    const [put] = puts();
    expect(put.url).toBe('/kelvo-files/upload/1.txt');
    expect(put.body.toString()).toBe('日志');
    expect(put.headers['content-type']).toBe('text/plain');
    expect(put.headers['x-oss-security-token']).toBe('token-1');
    expect(result).toEqual({
      fileName: 'report.final.txt',
      filePath: 'upload/1.txt',
      url: 'http://static.example.test/kelvo-files/upload/1.txt',
    });
    // The credentials request went through the signed client.
    expect(server.seen[0].headers.sign).toMatch(/^[0-9A-F]{32}$/);
  });

  it('names a file without a dot with a trailing dot', async () => {
    await uploader.uploadFile(new File(['x'], 'README', { type: '' }));
    expect(puts()[0].url).toBe('/kelvo-files/upload/1.');
  });

  it.each([
    ['image/jpeg', 'jpeg'],
    ['image/svg+xml', 'svg+xml'],
  ])('an image data URL of type %s is stored with the extension %s', async (type, ext) => {
    const url = await uploader.uploadImage(`data:${type};base64,${Buffer.from('pixels').toString('base64')}`);
    const [put] = puts();
    expect(decodeURIComponent(put.url)).toBe(`/kelvo-files/upload/1.${ext}`);
    expect(put.body.toString()).toBe('pixels');
    expect(put.headers['content-type']).toBe(type);
    expect(decodeURIComponent(url)).toBe(`http://static.example.test/kelvo-files/upload/1.${ext}`);
  });

  it.each([
    ['a refused credentials envelope', { success: false, data: null }],
    ['an envelope without data', { success: true }],
  ])('without credentials (%s) a file upload gives empty names and no address', async (_case, reply) => {
    credentialsReply = reply;
    expect(await uploader.uploadFile(new File(['x'], 'a.txt'))).toEqual({ fileName: '', filePath: '' });
    expect(puts()).toHaveLength(0);
  });

  it('without credentials an image upload shows and fails with 图片上传失败', async () => {
    credentialsReply = { success: false };
    await expect(uploader.uploadImage('data:image/png;base64,AAAA')).rejects.toBe('图片上传失败');
    expect(showError).toHaveBeenCalledWith('图片上传失败');
  });

  it('a failed credentials call is logged and counts as none', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    credentialsReply = undefined;
    server.seen.length = 0;
    // A non-JSON body for a JSON content type: the call fails.
    expect(await uploader.getStsCredentials()).toBe(false);
    expect(errors).toHaveBeenCalledWith('获取 OSS 凭证失败:', expect.anything());
    errors.mockRestore();
  });

  it('refuses a data URL that is not Base64 image data', async () => {
    await expect(uploader.uploadImage('not a data url')).rejects.toMatch(/^图片上传失败/);
    expect(puts()).toHaveLength(0);
  });

  it('a put the bucket refuses fails with its error code', async () => {
    credentialsReply = { success: true, data: { ...sts().data, accessKeySecret: 'wrong' } };
    await expect(uploader.uploadFile(new File(['x'], 'a.txt'))).rejects.toMatch(/HTTP 403 SignatureDoesNotMatch/);
  });
});

describe('credential refresh', () => {
  it('fetches new keys once the interval has passed and keeps the object name', async () => {
    let now = 1_000_000;
    const first: StsCredentials = {
      accessKeyId: 'id-1', accessKeySecret: 'secret-1', stsToken: 'token-1', bucket: 'kelvo-files', region: 'r',
      secure: true, expiration: '', uploadPath: 'upload/1', refreshSTSTokenInterval: 57_000,
      refreshSTSToken: vi.fn(async () => ({ ...first, accessKeyId: 'id-2', accessKeySecret: 'secret-2', stsToken: 'token-2',
        uploadPath: 'upload/2' })),
    };
    const client = new ObjectStorageClient(first, { endpoint: `${server.origin}/{bucket}`, now: () => now });
    await client.put('upload/1.txt', new Blob(['a']));
    now += 56_999;
    await client.put('upload/1.txt', new Blob(['b']));
    expect(first.refreshSTSToken).not.toHaveBeenCalled();
    now += 1;
    await client.put('upload/1.txt', new Blob(['c']));
    expect(first.refreshSTSToken).toHaveBeenCalledTimes(1);
    expect(puts().map((p) => [p.url, p.headers['x-oss-security-token']])).toEqual([
      ['/kelvo-files/upload/1.txt', 'token-1'],
      ['/kelvo-files/upload/1.txt', 'token-1'],
      ['/kelvo-files/upload/1.txt', 'token-2'],
    ]);
  });
});
