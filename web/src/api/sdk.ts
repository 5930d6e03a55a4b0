import { api_client } from './apiClient';
import type { ApiClient, RequestOptions, RequestResult } from './client';

// One function per operation of the maker's API, over api_client (or another client).

export type EndpointOptions = Omit<RequestOptions, 'url'> & { client?: ApiClient };

// The reply envelope: act on `data` only when `success` is true and `data` is present.
export interface ApiEnvelope<T> {
  success: boolean;
  data?: T;
  message?: string;
  code?: number | string;
}

export interface StsReply {
  accessKeyId: string;
  accessKeySecret: string;
  securityToken: string;
  bucket: string;
  regionId: string;
  // Object name to use, without extension.
  uploadPath: string;
  expiration: string;
}

export interface FontRecord {
  // JSON text of a font descriptor.
  fontJson: string;
}

export interface StyleRecord {
  // JSON text of a text-style preset.
  styleJson: string;
}

export interface StickerCategory {
  name: string;
  id: string | number;
}

export interface StickerPage {
  records: Array<{ name: string; url: string; smallUrl: string }>;
  total: number;
}

export interface StickerPageQuery {
  // From 1.
  pageIndex: number;
  pageSize: number;
  categoryId: string | number;
}

export type ChatBotCode = 'AI_IMG_SUMMARY' | 'AI_IMG_EXTRACT' | 'AI_IMG_TRANSLATE' | 'AI_HELP_REPLY';

export interface ChatRequest {
  stream: true;
  botCode: ChatBotCode;
  files: Array<{ type: 'image'; fileUrl: string }>;
  // Translation only: "翻译为" + target language.
  question?: string;
}

export interface FeedbackRequest {
  // 1 "异常反馈", 2 "功能建议".
  type: 1 | 2;
  content: string;
  logUrl: string;
  memoryLogUrl: string;
  mobile: string;
  urls: string[];
  // JSON text of the device description, or "".
  env: string;
}

function get<T>(url: string, options: EndpointOptions = {}): Promise<RequestResult<T>> {
  const { client, ...rest } = options;
  return (client ?? api_client).get<T>({ ...rest, url });
}

function post<T>(url: string, options: EndpointOptions = {}): Promise<RequestResult<T>> {
  const { client, headers, ...rest } = options;
  const merged = new Headers(headers instanceof Headers ? headers : undefined);
  if (!(headers instanceof Headers)) {
    for (const [name, value] of Object.entries(headers ?? {})) if (value != null) merged.set(name, value);
  }
  merged.set('Content-Type', 'application/json');
  return (client ?? api_client).post<T>({ ...rest, headers: merged, url });
}

export const fileApiV1Sts = (options?: EndpointOptions) => get<ApiEnvelope<StsReply>>('/fileApi/v1/sts', options);

export const fontApiV1List = (options?: EndpointOptions) => get<ApiEnvelope<FontRecord[]>>('/fontApi/v1/list', options);

export const presetStyleApiV1List = (options?: EndpointOptions) =>
  get<ApiEnvelope<StyleRecord[]>>('/presetStyleApi/v1/list', options);

export const pasterApiV1CategoryList = (options?: EndpointOptions) =>
  get<ApiEnvelope<StickerCategory[]>>('/pasterApi/v1/categoryList', options);

export const pasterApiV1PageQuery = (options: EndpointOptions & { body: StickerPageQuery }) =>
  post<ApiEnvelope<StickerPage>>('/pasterApi/v1/pageQuery', options);

// Answered as a server-sent event stream: pass parseAs "stream" and read `response` (or the
// unread body in `data`) yourself.
export const chatControllerchat = (options: EndpointOptions & { body: ChatRequest }) =>
  post<unknown>('/chatApi/v1/chat', options);

export const externalControllerscreenshotShareCreate = (
  options: EndpointOptions & { body: { conversationId: string } },
) => post<ApiEnvelope<{ shareId: string }>>('/externalApi/v1/createShare', options);

export const feedbackApiV1Submit = (options: EndpointOptions & { body: FeedbackRequest }) =>
  post<unknown>('/feedbackApi/v1/submit', options);
