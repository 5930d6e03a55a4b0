import { fromBase64 } from '../bridge/bytes';
import { showError } from '../common/notice';
import { OBJECT_STORAGE_ENDPOINT, OBJECT_STORAGE_PUBLIC_HOST, STATIC_BASE_URL } from '../common/settings';
import { ObjectStorageClient, type StsCredentials } from './objectStorage';
import { fileApiV1Sts, type StsReply } from './sdk';

export { ObjectStorageClient, type StsCredentials } from './objectStorage';

// Credentials stay valid longer than this; the client fetches new ones after it.
export const STS_REFRESH_INTERVAL_MS = 60 * 950;

const DEFAULT_ENDPOINT = 'https://{bucket}.{region}.storage.kelvoscreenshot.com';

export const objectStorageEndpoint = () => OBJECT_STORAGE_ENDPOINT || DEFAULT_ENDPOINT;

// The run of word characters after the last dot when the name ends with one ("a.b.txt" gives
// "txt"), otherwise the empty text.
export function fileExtension(name: string): string {
  return /\.(\w+)$/.exec(name)?.[1] ?? '';
}

// The object address with the bucket's public host replaced by the static-content host, which
// serves that bucket; an address on any other host comes back unchanged.
export function publicUrl(url: string, publicHost = OBJECT_STORAGE_PUBLIC_HOST, staticBase = STATIC_BASE_URL): string {
  if (!url || !publicHost || !staticBase) return url;
  let staticHost: string;
  try {
    staticHost = new URL(staticBase).host;
  } catch {
    return url;
  }
  return url.replace(publicHost, staticHost);
}

function credentialsFrom(reply: StsReply): StsCredentials {
  return {
    accessKeyId: reply.accessKeyId,
    accessKeySecret: reply.accessKeySecret,
    stsToken: reply.securityToken,
    bucket: reply.bucket,
    region: reply.regionId,
    secure: true,
    refreshSTSToken: getStsCredentials,
    refreshSTSTokenInterval: STS_REFRESH_INTERVAL_MS,
    expiration: reply.expiration,
    uploadPath: reply.uploadPath,
  };
}

// Temporary upload credentials from the API (each call issues a new upload path), or false.
export async function getStsCredentials(): Promise<StsCredentials | false> {
  try {
    const { data } = await fileApiV1Sts();
    if (data?.success === true && data.data) return credentialsFrom(data.data);
    return false;
  } catch (err) {
    console.error('获取 OSS 凭证失败:', err);
    return false;
  }
}

export interface UploadedFile {
  fileName: string;
  filePath: string;
  // Absent when no credentials could be had.
  url?: string;
}

export async function uploadFile(file: File): Promise<UploadedFile> {
  const credentials = await getStsCredentials();
  if (!credentials) return { fileName: '', filePath: '' };
  const blob = new Blob([await file.arrayBuffer()], { type: file.type });
  const client = new ObjectStorageClient(credentials, { endpoint: objectStorageEndpoint() });
  const result = await client.put(`${credentials.uploadPath}.${fileExtension(file.name ?? '')}`, blob);
  return { fileName: file.name ?? '', filePath: result.name ?? '', url: publicUrl(result.url ?? '') };
}

// "data:<type>;base64,<bytes>" to its bytes and type.
function decodeDataUrl(dataUrl: string): Blob {
  const comma = typeof dataUrl === 'string' ? dataUrl.indexOf(',') : -1;
  const head = comma < 0 ? '' : dataUrl.slice(0, comma);
  const colon = head.indexOf(':');
  const semicolon = head.indexOf(';');
  if (comma < 0 || colon < 0 || semicolon < colon) throw '图片上传失败: 图片数据无效';
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = fromBase64(dataUrl.slice(comma + 1));
  } catch {
    throw '图片上传失败: 图片数据无效';
  }
  return new Blob([bytes], { type: head.slice(colon + 1, semicolon) });
}

// Uploads an image given as a Base64 data URL; the public address of the stored object.
export async function uploadImage(dataUrl: string): Promise<string> {
  const credentials = await getStsCredentials();
  if (!credentials) {
    showError('图片上传失败');
    throw '图片上传失败';
  }
  const blob = decodeDataUrl(dataUrl);
  const client = new ObjectStorageClient(credentials, { endpoint: objectStorageEndpoint() });
  const subtype = blob.type.slice(blob.type.indexOf('/') + 1);
  const result = await client.put(`${credentials.uploadPath}.${subtype}`, blob);
  return publicUrl(result.url);
}

export const sts_uploader = { getStsCredentials, uploadFile, uploadImage, fileExtension, ObjectStorageClient };
