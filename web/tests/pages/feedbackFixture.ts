import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

import { openPage, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';

// The feedback window over two fakes: the native side (log files, diagnostics command, toast,
// windows) in the page, and one loopback server that plays the maker's API, the object storage
// and the usage collector.

export const API_PATH = '/ai-marlo-screenshot';
export const BUCKET = 'kelvo-bucket';
export const REGION = 'oss-test';
export const STATIC_HOST = 'static.kelvo.test';

export interface Recorded {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

export interface Services {
  origin: string;
  host: string;
  requests: Recorded[];
  // What the credentials call answers: the envelope with credentials, one without, or a 500.
  credentials: 'ok' | 'none' | 'error';
  // Status of object puts and of the feedback post.
  putStatus: number;
  submitStatus: number;
  // While set, object puts wait for release().
  holdPuts: boolean;
  release(): void;
  of(method: string, prefix: string): Recorded[];
  close(): Promise<void>;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, OPTIONS',
  'Access-Control-Allow-Headers': '*',
};

export async function startServices(): Promise<Services> {
  let issued = 0;
  let waiting: Array<() => void> = [];
  const services = {
    requests: [] as Recorded[],
    credentials: 'ok',
    putStatus: 200,
    submitStatus: 200,
    holdPuts: false,
    release() {
      const w = waiting;
      waiting = [];
      for (const go of w) go();
    },
    of(method: string, prefix: string) {
      return services.requests.filter((r) => r.method === method && r.path.startsWith(prefix));
    },
  } as Services;

  const server: Server = createServer(async (req, res) => {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const path = new URL(req.url ?? '/', 'http://localhost').pathname;
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS).end();
      return;
    }
    services.requests.push({ method: req.method ?? '', path: decodeURIComponent(path), headers: req.headers, body: Buffer.concat(chunks) });
    const json = (status: number, value: unknown) =>
      res.writeHead(status, { ...CORS, 'Content-Type': 'application/json' }).end(JSON.stringify(value));
    if (path === `${API_PATH}/fileApi/v1/sts`) {
      if (services.credentials === 'error') return json(500, { success: false });
      if (services.credentials === 'none') return json(200, { success: false, message: 'denied' });
      issued += 1;
      return json(200, {
        success: true,
        data: {
          accessKeyId: 'STS.test-key',
          accessKeySecret: 'test-secret',
          securityToken: 'test-token',
          bucket: BUCKET,
          regionId: REGION,
          uploadPath: `feedback/upload-${issued}`,
          expiration: '2099-01-01T00:00:00Z',
        },
      });
    }
    if (path.startsWith(`/oss/`) && req.method === 'PUT') {
      if (services.holdPuts) await new Promise<void>((go) => waiting.push(go));
      res.writeHead(services.putStatus, CORS).end(services.putStatus === 200 ? '' : '<Error><Code>AccessDenied</Code></Error>');
      return;
    }
    if (path === `${API_PATH}/feedbackApi/v1/submit`) return json(services.submitStatus, { success: true, data: null });
    if (path.startsWith('/collector/')) return json(200, {});
    json(404, {});
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  services.host = `127.0.0.1:${port}`;
  services.origin = `http://${services.host}`;
  services.close = () =>
    new Promise<void>((resolve) => {
      services.release();
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return services;
}

// 2 x 2 pixels, dark blue.
const SNAPSHOT_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNkYPjPwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

export const PROGRAM_LOG = '[2026-03-18 12:00:00] [INFO] 程序启动\n';
export const MEMORY_LOG = '2026-03-18 12:00:00 memory 182 MB\n';

export const MONITORS = [
  { name: 'DELL U2720Q', position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 1.5 },
  { name: null, position: { x: -1920, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
];

export interface NativeMock {
  // Rejections by command.
  errors?: Record<string, unknown>;
  // Log folder files by name; a missing one cannot be read.
  logs?: Record<string, string>;
  // Milliseconds from set_feedback_device_info to its event; negative: the event never comes.
  blockDelayMs?: number;
}

// The fake native side. Every call is in mock.calls; the block event, when delivered, is
// recorded there too as the pseudo command "(event) feedback_device_info_written".
function handlerFor(mock: NativeMock): string {
  const logs = mock.logs ?? { 'KelvoAI截图.log': PROGRAM_LOG, 'memory_monitor.log': MEMORY_LOG };
  const encoded = Object.fromEntries(Object.entries(logs).map(([k, v]) => [k, Buffer.from(v, 'utf8').toString('base64')]));
  return `(cmd, payload, mock) => {
    const errors = ${JSON.stringify(mock.errors ?? {})};
    const logs = ${JSON.stringify(encoded)};
    const ok = (value) => ({ ok: true, value });
    if (Object.prototype.hasOwnProperty.call(errors, cmd)) return { ok: false, value: errors[cmd] };
    switch (cmd) {
      case 'plugin:fs|read_file':
        if (payload.options?.baseDir !== 3 || !(payload.path in logs)) return { ok: false, value: '读取文件失败: ' + payload.path };
        return ok(logs[payload.path]);
      case 'plugin:app|name': return ok('KelvoAI截图');
      case 'plugin:app|framework_version': return ok('2.1.0');
      case 'plugin:os|family': return ok('unix');
      case 'plugin:os|os_type': return ok('linux');
      case 'plugin:os|exe_extension': return ok('');
      case 'plugin:window|available_monitors': return ok(${JSON.stringify(MONITORS)});
      case 'set_feedback_device_info': {
        const delay = ${mock.blockDelayMs ?? 30};
        if (delay >= 0) setTimeout(() => {
          mock.calls.push({ cmd: '(event) feedback_device_info_written' });
          window.__KELVO_INTERNALS__.__event('feedback_device_info_written', null, '');
        }, delay);
        return ok(null);
      }
    }
    return undefined;
  }`;
}

export interface OpenedFeedback extends OpenedPage {
  // Program commands and the block event, in order (framework operations left out, reads of
  // the log folder kept).
  steps(): Promise<string[]>;
  // Texts of the kit's messages shown so far.
  messages(): Promise<string[]>;
}

const isStep = (c: Call) =>
  !c.cmd.startsWith('plugin:') || c.cmd === 'plugin:fs|read_file' || c.cmd === 'plugin:window|close';

export async function openFeedback(
  browser: Browser,
  origin: string,
  services: Services,
  mock: NativeMock = {},
  colorScheme: 'light' | 'dark' = 'light',
): Promise<OpenedFeedback> {
  const opened = await openPage(
    browser,
    `${origin}/feedback`,
    {
      label: 'feedback_window',
      handler: handlerFor(mock),
      errors: mock.errors,
      settings: {
        apiBaseUrl: `${services.origin}${API_PATH}`,
        staticBaseUrl: `https://${STATIC_HOST}/zu-vurerodudu/static`,
        collectorBaseUrl: `${services.origin}/collector/`,
        objectStorageEndpoint: `${services.origin}/oss/{bucket}.{region}`,
        objectStoragePublicHost: services.host,
      },
    },
    { width: 420, height: 516 },
    colorScheme,
    // The static host serves stored objects; here every one is a small picture.
    async (page) => {
      await page.route(`http://${STATIC_HOST}/**`, (route) =>
        route.fulfill({ status: 200, contentType: 'image/png', body: SNAPSHOT_PNG }),
      );
    },
  );
  await waitForPageLoaded(opened);
  await opened.page.locator('form.k-screenshot-feedback').waitFor();
  return {
    ...opened,
    steps: async () =>
      (await opened.calls()).filter(isStep).map((c) => (c.cmd === 'plugin:fs|read_file' ? `read ${(c.payload as { path: string }).path}` : c.cmd)),
    messages: () =>
      opened.page.evaluate(() =>
        Array.from(document.querySelectorAll('.k-screenshot-message-notice-content')).map((e) => e.textContent ?? ''),
      ),
  };
}
