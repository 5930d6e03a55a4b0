import Base64 from 'crypto-js/enc-base64';
import HmacSHA1 from 'crypto-js/hmac-sha1';

// A minimal client for the bucket service's signed upload: one PUT of an object, signed with
// the temporary credentials (header signature: HMAC-SHA1 over verb, content type, date, the
// service's own headers and the resource, Base64). Only what the pages use: put.

export interface StsCredentials {
  accessKeyId: string;
  accessKeySecret: string;
  stsToken: string;
  bucket: string;
  region: string;
  // Always on: uploads go over TLS.
  secure: boolean;
  // Fetches fresh credentials once the interval has passed; false when none could be had.
  refreshSTSToken?: () => Promise<StsCredentials | false>;
  // Milliseconds.
  refreshSTSTokenInterval?: number;
  expiration: string;
  // Object name to use, without extension; kept beside the credentials for naming.
  uploadPath: string;
}

export interface PutResult {
  name: string;
  url: string;
  res: Response;
}

export interface ObjectStorageOptions {
  // Object address template; "{bucket}" and "{region}" are replaced from the credentials.
  endpoint: string;
  fetch?: typeof fetch;
  now?: () => number;
}

// Each segment percent-encoded, the separators kept.
function encodeObjectName(name: string): string {
  return name.split('/').map(encodeURIComponent).join('/');
}

export function stringToSign(
  method: string,
  contentType: string,
  date: string,
  serviceHeaders: Record<string, string>,
  resource: string,
): string {
  const canonical = Object.keys(serviceHeaders)
    .map((k) => k.toLowerCase())
    .sort()
    .map((k) => `${k}:${serviceHeaders[k]}\n`)
    .join('');
  return `${method}\n\n${contentType}\n${date}\n${canonical}${resource}`;
}

export function signature(secret: string, text: string): string {
  return Base64.stringify(HmacSHA1(text, secret));
}

export class ObjectStorageClient {
  private credentials: StsCredentials;
  private issuedAt: number;
  private readonly now: () => number;

  constructor(
    credentials: StsCredentials,
    private readonly options: ObjectStorageOptions,
  ) {
    this.credentials = credentials;
    this.now = options.now ?? Date.now;
    this.issuedAt = this.now();
  }

  objectUrl(name: string): string {
    const { bucket, region } = this.credentials;
    const base = this.options.endpoint.replaceAll('{bucket}', bucket).replaceAll('{region}', region);
    return `${base.replace(/\/+$/, '')}/${encodeObjectName(name)}`;
  }

  private async freshCredentials(): Promise<StsCredentials> {
    const { refreshSTSToken, refreshSTSTokenInterval } = this.credentials;
    if (refreshSTSToken && refreshSTSTokenInterval !== undefined && this.now() - this.issuedAt >= refreshSTSTokenInterval) {
      const fresh = await refreshSTSToken();
      if (fresh) {
        // The object name was chosen with the first credentials; only the keys change.
        this.credentials = { ...fresh, uploadPath: this.credentials.uploadPath };
        this.issuedAt = this.now();
      }
    }
    return this.credentials;
  }

  async put(name: string, blob: Blob): Promise<PutResult> {
    if (!this.options.endpoint) throw '对象存储上传失败: 未配置对象存储地址';
    const c = await this.freshCredentials();
    const contentType = blob.type || 'application/octet-stream';
    const date = new Date(this.now()).toUTCString();
    const serviceHeaders: Record<string, string> = { 'x-oss-date': date };
    if (c.stsToken) serviceHeaders['x-oss-security-token'] = c.stsToken;
    const text = stringToSign('PUT', contentType, date, serviceHeaders, `/${c.bucket}/${name}`);
    const url = this.objectUrl(name);
    const res = await (this.options.fetch ?? fetch)(url, {
      method: 'PUT',
      headers: {
        ...serviceHeaders,
        'Content-Type': contentType,
        Authorization: `OSS ${c.accessKeyId}:${signature(c.accessKeySecret, text)}`,
      },
      body: blob,
    });
    if (!res.ok) {
      const detail = (await res.text().catch(() => '')).match(/<Code>([^<]*)<\/Code>/)?.[1];
      throw `对象存储上传失败: HTTP ${res.status}${detail ? ` ${detail}` : ''}`;
    }
    return { name, url, res };
  }
}
