import { fileExtension, getStsCredentials, ObjectStorageClient, objectStorageEndpoint, publicUrl } from '../../../api/stsUploader';

export const MAX_ATTACHMENTS = 4;
// 100 MiB; a larger file is refused with ATTACHMENT_TOO_LARGE.
export const MAX_ATTACHMENT_BYTES = 100 * 1024 * 1024;
export const ATTACHMENT_TOO_LARGE = '文件大小不能超过100MB';
export const ACCEPTED_TYPES = 'image/*,video/*';

// The storage service renders a still of a stored video at this suffix of its address.
export const VIDEO_SNAPSHOT_SUFFIX = '?x-oss-process=video/snapshot,t_800,f_jpg,w_100,h_100';

export function isMedia(file: { type?: string }): boolean {
  const type = file.type ?? '';
  return type.startsWith('image/') || type.startsWith('video/');
}

export function isVideo(file: { type?: string }): boolean {
  return (file.type ?? '').startsWith('video/');
}

// Which files of one pick may join a list that holds `held` already: media files within the
// size limit, up to the free places; the rest are dropped (too large ones with a message).
export function admissible(file: File, batch: File[], held: number): 'accept' | 'drop' | 'too-large' {
  if (!isMedia(file)) return 'drop';
  if (file.size > MAX_ATTACHMENT_BYTES) return 'too-large';
  const fitting = batch.filter((f) => isMedia(f) && f.size <= MAX_ATTACHMENT_BYTES);
  return fitting.indexOf(file) < MAX_ATTACHMENTS - held ? 'accept' : 'drop';
}

// Puts the file with its own type under the upload path the credentials came with plus the
// file's extension; the public address of the stored object. Undefined when there were no
// credentials; rejects when the storage refused.
export async function uploadAttachment(file: File): Promise<string | undefined> {
  const credentials = await getStsCredentials();
  if (!credentials) return undefined;
  const client = new ObjectStorageClient(credentials, { endpoint: objectStorageEndpoint() });
  const result = await client.put(`${credentials.uploadPath}.${fileExtension(file.name)}`, file);
  return publicUrl(result.url);
}
