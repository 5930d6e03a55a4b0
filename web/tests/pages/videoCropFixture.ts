import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';

import { BUILT_IN_FONTS, BUILT_IN_PRESETS } from '../../src/pages/videoCrop/text/textModel';
import { networkScript } from './framesFixture';
import { encodePng } from './overlayFixture';
import { openPage, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';
import { loopback, type Seen } from '../unit/support/loopback';

// The editor page over a fake native side: a file system that knows which files exist and
// records what the page writes, the play-order command (answered at once or held), and local
// files served on http://localhost/ (a real H.264 MP4 made by FFmpeg, PNG covers and stickers).
// The maker's API and the static server are one loopback stand-in.

export const DATA = '/data';
export const WORK = `${DATA}/ScreenRecordings/1700000000000`;
export const STICKERS = `${DATA}/Assets/overlays`;

// A 12.34 s clip (617 frames at 50 fps) of 320 x 180 pixels.
export function makeClip(): Buffer {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-clip-'));
  try {
    const out = join(dir, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=50', '-frames:v', '617',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', out]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const COVER = encodePng(64, 36, (x, y) => [40 + x * 3, 80 + y * 4, 200, 255]);
export const STICKER = encodePng(120, 120, (x, y) => ((x - 60) ** 2 + (y - 60) ** 2 < 3400 ? [255, 190, 20, 255] : [0, 0, 0, 0]));
const FONT = readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf');

export interface StickerRecord {
  name: string;
  url: string;
  smallUrl: string;
}

export interface Services {
  origin: string;
  seen: Seen[];
  // Stickers by category id.
  stickers: Map<string, StickerRecord[]>;
  // Paths that the stand-in answers with 500, as a maker's service that is down.
  failing: Set<string>;
  close(): Promise<void>;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

// A preset's preview: its fill colour framed by the colour of its effect.
function previewOf(name: string): Buffer {
  const p = BUILT_IN_PRESETS.find((x) => x.name === name);
  const hex = (c: string) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
  const o = p?.fontOptions;
  const effect = !o ? '#888888' : o.enableStroke ? o.stroke.color : o.enableBackground ? o.background.color : o.shadow.color;
  const [f, e] = [hex(o?.fill.color ?? '#cccccc'), hex(effect)];
  return encodePng(40, 40, (x, y) => {
    const edge = x < 8 || y < 12 || x >= 32 || y >= 28;
    return [...(edge ? e : f), 255] as [number, number, number, number];
  });
}

export async function startServices(): Promise<Services> {
  const stickers = new Map<string, StickerRecord[]>();
  const failing = new Set<string>();
  const json = (value: unknown) => ({ headers: { ...CORS, 'Content-Type': 'application/json' }, body: JSON.stringify(value) });
  // The answers name the server's own address, known once it listens.
  const self = { origin: '' };
  const server = await loopback((s) => {
    const path = s.url.split('?')[0];
    if (s.method === 'OPTIONS') return { status: 204, headers: CORS };
    if (failing.has(path)) return { status: 500, headers: CORS, body: 'down' };
    if (path === '/api/pasterApi/v1/categoryList') return json({ success: true, data: [] });
    if (path === '/api/pasterApi/v1/pageQuery') {
      const q = JSON.parse(s.body.toString()) as { pageIndex: number; pageSize: number; categoryId: number };
      const all = stickers.get(String(q.categoryId)) ?? [];
      const records = all.slice((q.pageIndex - 1) * q.pageSize, q.pageIndex * q.pageSize);
      return json({ success: true, data: { records, total: all.length } });
    }
    if (path === '/api/fontApi/v1/list') return json({ success: true, data: BUILT_IN_FONTS.map((f) => ({ fontJson: JSON.stringify(f) })) });
    if (path === '/api/presetStyleApi/v1/list') {
      const styles = BUILT_IN_PRESETS.map((p) => ({ ...p, path: `${self.origin}/previews/${p.name}` }));
      return json({ success: true, data: styles.map((p) => ({ styleJson: JSON.stringify(p) })) });
    }
    if (path.startsWith('/previews/')) return { headers: { ...CORS, 'Content-Type': 'image/png' }, body: previewOf(path.slice(10)) };
    if (path.startsWith('/static/fonts/ttf/')) return { headers: { ...CORS, 'Content-Type': 'font/ttf' }, body: FONT };
    if (path.startsWith('/stickers/')) return { headers: { ...CORS, 'Content-Type': 'image/png' }, body: STICKER };
    return { status: 404, headers: CORS };
  });
  self.origin = server.origin;
  return { ...server, stickers, failing };
}

export function stickerRecords(services: Services, count: number, prefix = 's'): StickerRecord[] {
  return Array.from({ length: count }, (_, i) => ({
    name: `${prefix}${i + 1}.png`,
    url: `${services.origin}/stickers/${prefix}${i + 1}.png`,
    smallUrl: '',
  }));
}

export interface EditorFake {
  // Files that exist at the start (absolute paths).
  files?: string[];
  // Hold generate_video_play_order until the test releases it.
  holdPlayOrder?: boolean;
  // generate_video_play_order fails with this text (as the program refuses a long reverse).
  playOrderError?: string;
  online?: boolean;
  // The window's title as the native side set it.
  title?: string;
}

function handler({ files = [], holdPlayOrder = false, playOrderError, title }: EditorFake): string {
  return `(cmd, payload, mock) => {
    const ok = (value) => ({ ok: true, value });
    mock.files = mock.files || new Set(${JSON.stringify([
      ...files,
      `${WORK}/record.mp4`,
      `${WORK}/covers`,
      `${WORK}/boomerang-covers`,
    ])});
    const files = mock.files;
    switch (cmd) {
      case 'plugin:path|resolve_directory': return ok(payload.directory === 2 ? '${DATA}' : '/tmp');
      case 'plugin:path|join': return ok(payload.paths.join('/'));
      case 'plugin:fs|exists': return ok(files.has(payload.path));
      case 'plugin:fs|mkdir': files.add(payload.path); return ok(null);
      case 'plugin:fs|write_file': files.add(payload.path); return ok(null);
      case 'plugin:fs|read_dir':
        if (!files.has(payload.path)) return { ok: false, value: 'no such folder' };
        return ok(Array.from({ length: 12 }, (_, i) => ({
          name: 'cover_' + String(i + 1).padStart(3, '0') + '.png', isFile: true, isDirectory: false, isSymlink: false })));
      case 'plugin:window|title': return ok(${JSON.stringify(title ?? '视频裁剪')});
      case 'generate_video_play_order': {
        if (${JSON.stringify(playOrderError ?? null)} !== null) return { ok: false, value: ${JSON.stringify(playOrderError ?? null)} };
        const name = payload.playOrder === 'reverse' ? 'record-reverse.mp4' : 'record-boomerang.mp4';
        if (${holdPlayOrder}) {
          mock.made = mock.made || [];
          mock.made.push(payload.outputPath + '/' + name);
          return { defer: true };
        }
        files.add(payload.outputPath + '/' + name);
        return ok(null);
      }
    }
    return undefined;
  }`;
}

export interface OpenedEditor extends OpenedPage {
  // Commands other than the framework's file, path, store and log operations.
  commands(): Promise<Call[]>;
  writes(): Promise<string[]>;
}

export interface RecordingData {
  width: number;
  height: number;
  format?: 'mp4' | 'gif';
  success?: boolean;
}

export async function openEditor(
  browser: Browser,
  origin: string,
  services: Services,
  clip: Buffer,
  fake: EditorFake = {},
  colorScheme: 'light' | 'dark' = 'light',
): Promise<OpenedEditor> {
  const opened = await openPage(
    browser,
    `${origin}/videoCrop.html`,
    {
      label: 'video_crop_window_1700000000001',
      fileScheme: 'http',
      handler: handler(fake),
      settings: { apiBaseUrl: `${services.origin}/api`, staticBaseUrl: `${services.origin}/static`, collectorBaseUrl: services.origin },
    },
    { width: 1280, height: 720 },
    colorScheme,
    async (page: Page) => {
      await page.addInitScript(networkScript(fake.online ?? true));
      await page.route('http://localhost/**', (route) => {
        const path = decodeURIComponent(new URL(route.request().url()).pathname.slice(1));
        const video = path.endsWith('.mp4');
        return route.fulfill({
          status: 200,
          contentType: video ? 'video/mp4' : 'image/png',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: video ? clip : path.startsWith(STICKERS) ? STICKER : COVER,
        });
      });
    },
  );
  await waitForPageLoaded(opened);
  await opened.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
      (c) => c.cmd === 'plugin:event|emit' && (c.payload as { event?: string })?.event === 'video_crop_window_loaded',
    ),
  );
  return {
    ...opened,
    commands: async () =>
      (await opened.calls()).filter((c) => !/^plugin:(fs|path|store|log|os|app|event\|listen)/.test(c.cmd)),
    writes: async () =>
      (await opened.calls()).filter((c) => c.cmd === 'plugin:fs|write_file').map((c) => (c.payload as { path: string }).path),
  };
}

export async function sendRecording(o: OpenedPage, { width, height, format = 'mp4', success = true }: RecordingData): Promise<void> {
  await o.deliver('video_crop_data', { success, outputPath: WORK, format, duration: 12, width, height }, 'video_crop_window_1700000000001');
}

// Resolves once the video's metadata is in and the page shows the editor.
export async function videoReady(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const v = document.querySelector<HTMLVideoElement>('[data-testid="video"]');
    return !!v && v.readyState >= 2 && Number.isFinite(v.duration);
  });
}

export const invoked = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.payload as Record<string, unknown>);
