import MD5 from 'crypto-js/md5';
import { nanoid } from 'nanoid';

import { showError } from '../common/notice';
import { API_BASE_URL } from '../common/settings';
import { store } from '../store/pageStore';
import { createClient, type ApiClient, type OutgoingRequest } from './client';

export const APP_NAME = 'kelvo-screenshot';

// The text that the signature covers besides timestamp and nonce: for GET the part of the full
// address after its first "?" as sent (empty without one), for POST the body text as sent.
export function signPayload(method: string, url: string, body: string | undefined): string {
  if (method === 'GET') {
    const q = url.indexOf('?');
    return q < 0 ? '' : url.slice(q + 1);
  }
  if (method === 'POST') return body ?? '';
  return '';
}

// Upper-case hexadecimal MD5 of the UTF-8 text timestamp + payload + nonce.
export function signRequest(timestamp: string, payload: string, nonce: string): string {
  return MD5(timestamp + payload + nonce).toString().toUpperCase();
}

export interface SigningOptions {
  // The device identifier, read again while it is empty.
  deviceId: () => Promise<unknown>;
  // Milliseconds since the epoch.
  now?: () => number;
  // 21 characters of the URL-safe alphabet, each chosen by the low 6 bits of one random byte.
  nonce?: () => string;
}

// Adds the identification and signature headers to every request of the client, and turns
// every reply whose status is not 200 into a message and the rejection "请求异常".
export function configureClient(client: ApiClient, options: SigningOptions): ApiClient {
  const now = options.now ?? Date.now;
  const makeNonce = options.nonce ?? (() => nanoid(21));
  let deviceId = '';
  client.onRequest(async (req: OutgoingRequest) => {
    if (!deviceId) {
      const stored = await options.deviceId();
      deviceId = typeof stored === 'string' ? stored : '';
    }
    const timestamp = String(Math.floor(now() / 1000));
    const nonce = makeNonce();
    req.headers.set('deviceId', deviceId);
    req.headers.set('appName', APP_NAME);
    req.headers.set('timestamp', timestamp);
    req.headers.set('nonce', nonce);
    req.headers.set('sign', signRequest(timestamp, signPayload(req.method, req.url, req.body), nonce));
  });
  client.onReply((response) => {
    if (response.status === 200) return;
    console.error(response);
    showError('请求异常，请稍后再试');
    throw '请求异常';
  });
  return client;
}

// The page's one client of the maker's API, configured when the common page module loads.
export const api_client: ApiClient = configureClient(createClient({ baseUrl: API_BASE_URL }), {
  deviceId: () => store.get('deviceId'),
});
