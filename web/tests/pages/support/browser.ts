import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

import { BRIDGE_CORE, CHROMIUM } from './paths';

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

// Debian's Chromium with a fresh profile that is removed again on close.
export async function launchBrowser(): Promise<Browser> {
  const profile = await mkdtemp(join(tmpdir(), 'kelvo-pages-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
    });
    return {
      context,
      close: async () => {
        await context.close();
        await rm(profile, { recursive: true, force: true });
      },
    };
  } catch (err) {
    await rm(profile, { recursive: true, force: true });
    throw err;
  }
}

// One call as the fake native side received it.
export interface Call {
  cmd: string;
  payload?: unknown;
  raw?: string;
}

export interface MockOptions {
  label: string;
  // Reply values by command; a command not listed answers null.
  replies?: Record<string, unknown>;
  // Rejection values by command.
  errors?: Record<string, unknown>;
}

const coreSource = readFileSync(BRIDGE_CORE, 'utf8');

// The real page-side core, injected at document start as the program does, over a fake WebKit
// message handler that records every call in window.__kelvoMock and answers it asynchronously.
function mockBridgeScript({ label, replies = {}, errors = {} }: MockOptions): string {
  const meta = { label, token: 'page-test', pageScheme: 'kelvo', fileScheme: 'kelvo-file' };
  return `(() => {
  const mock = { calls: [], replies: ${JSON.stringify(replies)}, errors: ${JSON.stringify(errors)} };
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  window.__kelvoMock = mock;
  window.webkit = { messageHandlers: { kelvo: { postMessage(text) {
    const m = JSON.parse(text);
    mock.calls.push({ cmd: m.cmd, payload: m.payload, raw: m.raw });
    const ok = !own(mock.errors, m.cmd);
    const value = ok ? (own(mock.replies, m.cmd) ? mock.replies[m.cmd] : null) : mock.errors[m.cmd];
    setTimeout(() => window.__KELVO_INTERNALS__.__reply(m.id, ok, value), 0);
  } } } };
})();
${coreSource}(${JSON.stringify(meta)});`;
}

export interface OpenedPage {
  page: Page;
  // Uncaught exceptions and console errors of the page, in order.
  errors: string[];
  calls(): Promise<Call[]>;
  // Delivers an event from the native side to the page's listeners.
  deliver(event: string, payload: unknown): Promise<void>;
}

export async function openPage(
  browser: Browser,
  url: string,
  mock: MockOptions,
  viewport = { width: 400, height: 740 },
): Promise<OpenedPage> {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.addInitScript(mockBridgeScript(mock));
  const errors: string[] = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  await page.goto(url);
  return {
    page,
    errors,
    calls: () => page.evaluate(() => (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls),
    deliver: (event, payload) =>
      page.evaluate(
        ([e, p]) =>
          (window.__KELVO_INTERNALS__ as unknown as { __event(e: string, p: unknown, s: string): void }).__event(
            e as string,
            p,
            '',
          ),
        [event, payload] as const,
      ),
  };
}

// Resolves once the page has announced itself to the native side.
export async function waitForPageLoaded(opened: OpenedPage): Promise<void> {
  await opened.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
      (c) => c.cmd === 'plugin:event|emit' && (c.payload as { event?: string })?.event === 'page_loaded',
    ),
  );
}
