// A small HTTP client over the webview's fetch: base address, query and JSON body
// serialisation, request and reply steps, and parsing of the reply body.

export type ParseAs = 'auto' | 'json' | 'text' | 'blob' | 'arrayBuffer' | 'stream';

export type QueryValue = string | number | boolean | bigint | null | undefined;
export type Query = Record<string, QueryValue | QueryValue[] | Record<string, QueryValue>>;

export interface RequestOptions {
  // Path below the base address.
  url: string;
  // A text is sent as it is; anything else as JSON.
  body?: unknown;
  query?: Query;
  headers?: Record<string, string | null | undefined> | Headers;
  parseAs?: ParseAs;
  signal?: AbortSignal;
}

export interface RequestResult<T> {
  data: T;
  request: Request;
  response: Response;
}

// What a request step may look at and change before the request goes out: the full address
// and the body text exactly as they will be sent.
export interface OutgoingRequest {
  method: string;
  url: string;
  headers: Headers;
  body: string | undefined;
}

export type RequestStep = (request: OutgoingRequest) => void | Promise<void>;
// Throws (or rejects) to fail the call; otherwise the reply is parsed.
export type ReplyStep = (response: Response, request: Request) => void | Promise<void>;

export interface ClientConfig {
  baseUrl: string;
  fetch?: typeof fetch;
}

// name=value pairs joined by "&", values percent-encoded; a list repeats the name, an object
// gives name[key]=value. Absent values are left out.
export function serializeQuery(query: Query | undefined): string {
  if (!query) return '';
  const parts: string[] = [];
  const put = (name: string, value: QueryValue) => {
    if (value === undefined || value === null) return;
    parts.push(`${name}=${encodeURIComponent(String(value))}`);
  };
  for (const [name, value] of Object.entries(query)) {
    if (Array.isArray(value)) value.forEach((v) => put(name, v));
    else if (value !== null && typeof value === 'object') {
      for (const [key, v] of Object.entries(value)) put(`${name}[${key}]`, v);
    } else put(name, value);
  }
  return parts.join('&');
}

// Standard JSON, with big integers as their decimal text.
export function serializeBody(body: unknown): string | undefined {
  if (body === undefined || body === null) return undefined;
  if (typeof body === 'string') return body;
  return JSON.stringify(body, (_key, value) => (typeof value === 'bigint' ? value.toString() : value));
}

export function joinUrl(baseUrl: string, path: string, query: string): string {
  const base = baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl;
  const tail = path.startsWith('/') ? path : `/${path}`;
  return query ? `${base}${tail}?${query}` : `${base}${tail}`;
}

function parseKind(contentType: string | null): Exclude<ParseAs, 'auto'> {
  const type = (contentType ?? '').split(';')[0].trim().toLowerCase();
  if (type === 'application/json' || type.endsWith('+json')) return 'json';
  if (type.startsWith('text/') || type === 'application/xml' || type.endsWith('+xml')) return 'text';
  return 'blob';
}

async function parseBody(response: Response, parseAs: ParseAs): Promise<unknown> {
  if (parseAs === 'stream') return response.body;
  const kind = parseAs === 'auto' ? parseKind(response.headers.get('Content-Type')) : parseAs;
  if (response.headers.get('Content-Length') === '0') return kind === 'json' ? {} : kind === 'text' ? '' : new Blob();
  switch (kind) {
    case 'json':
      return response.json();
    case 'text':
      return response.text();
    case 'arrayBuffer':
      return response.arrayBuffer();
    default:
      return response.blob();
  }
}

export class ApiClient {
  private readonly requestSteps: RequestStep[] = [];
  private readonly replySteps: ReplyStep[] = [];

  constructor(private readonly config: ClientConfig) {}

  get baseUrl(): string {
    return this.config.baseUrl;
  }

  onRequest(step: RequestStep): void {
    this.requestSteps.push(step);
  }

  onReply(step: ReplyStep): void {
    this.replySteps.push(step);
  }

  async request<T = unknown>(method: string, options: RequestOptions): Promise<RequestResult<T>> {
    const outgoing: OutgoingRequest = {
      method: method.toUpperCase(),
      url: joinUrl(this.config.baseUrl, options.url, serializeQuery(options.query)),
      headers: new Headers(),
      body: serializeBody(options.body),
    };
    if (options.headers instanceof Headers) {
      options.headers.forEach((value, name) => outgoing.headers.set(name, value));
    } else {
      for (const [name, value] of Object.entries(options.headers ?? {})) {
        if (value !== undefined && value !== null) outgoing.headers.set(name, value);
      }
    }
    if (outgoing.body) outgoing.headers.set('Content-Type', outgoing.headers.get('Content-Type') ?? 'application/json');
    else outgoing.headers.delete('Content-Type');
    if (!outgoing.body) outgoing.body = undefined;

    for (const step of this.requestSteps) await step(outgoing);

    const request = new Request(outgoing.url, {
      method: outgoing.method,
      headers: outgoing.headers,
      body: outgoing.body,
      redirect: 'follow',
      signal: options.signal,
    });
    const response = await (this.config.fetch ?? fetch)(request);
    for (const step of this.replySteps) await step(response, request);
    const data = (await parseBody(response, options.parseAs ?? 'auto')) as T;
    return { data, request, response };
  }

  get<T = unknown>(options: RequestOptions) {
    return this.request<T>('GET', options);
  }
  post<T = unknown>(options: RequestOptions) {
    return this.request<T>('POST', options);
  }
  put<T = unknown>(options: RequestOptions) {
    return this.request<T>('PUT', options);
  }
  patch<T = unknown>(options: RequestOptions) {
    return this.request<T>('PATCH', options);
  }
  delete<T = unknown>(options: RequestOptions) {
    return this.request<T>('DELETE', options);
  }
  head<T = unknown>(options: RequestOptions) {
    return this.request<T>('HEAD', options);
  }
  options<T = unknown>(options: RequestOptions) {
    return this.request<T>('OPTIONS', options);
  }
}

export function createClient(config: ClientConfig): ApiClient {
  return new ApiClient(config);
}
