import { readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

import { BRIDGE_CORE, BRIDGE_RELAY, CHROMIUM } from './paths';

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
  // Device pixels per CSS pixel of every page (window.devicePixelRatio).
  deviceScaleFactor: number;
  close(): Promise<void>;
}

export interface BrowserOptions {
  // The display's scale as a fractional or high-density monitor has it; 1 by default.
  deviceScaleFactor?: number;
}

// Debian's Chromium with a fresh profile that is removed again on close.
export async function launchBrowser({ deviceScaleFactor = 1 }: BrowserOptions = {}): Promise<Browser> {
  const profile = await mkdtemp(join(tmpdir(), 'kelvo-pages-'));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
      deviceScaleFactor,
    });
    return {
      context,
      deviceScaleFactor,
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

// A browser whose pages run their timers on a clock that the test moves. The clock belongs to
// the whole browser context, so such pages get a browser of their own. Time runs as usual until
// holdClock(); the fake native side answers in a timer turn, so it waits for the clock too.
export async function launchTimedBrowser(options: BrowserOptions = {}): Promise<Browser> {
  const browser = await launchBrowser(options);
  try {
    await browser.context.clock.install();
  } catch (err) {
    await browser.close();
    throw err;
  }
  return browser;
}

// Stops the clock of a timed browser's pages a quarter of a second ahead (the clock runs on
// while the test asks for its time; what is due meanwhile runs).
export async function holdClock(page: Page): Promise<void> {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 250);
}

// Moves a held clock on, a millisecond at a time, until `done` holds; fails after `limit`
// milliseconds of the page's time.
export async function runClockUntil(page: Page, done: () => Promise<boolean>, limit = 10_000): Promise<void> {
  for (let ms = 0; !(await done()); ms += 1) {
    if (ms >= limit) throw new Error(`not done after ${limit} ms of the page's clock`);
    await page.clock.runFor(1);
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
  // Reply values by command, over COMMON_REPLIES; a command not listed answers null.
  replies?: Record<string, unknown>;
  // Rejection values by command.
  errors?: Record<string, unknown>;
  // Page settings of the built-in configuration (metadata.settings).
  settings?: Record<string, unknown>;
  // Scheme of convertFileSrc addresses ("kelvo-file" by default); "http" lets a test answer
  // local-file loads with page.route on http://localhost/.
  fileScheme?: string;
  // Source of a function (cmd, payload, mock) run in the page before the tables above; it
  // answers a call with {ok, value}, or undefined to leave it to the tables, or {pending: true}
  // to leave it unanswered. For fakes with state, such as a file system. {defer: true} leaves
  // the call unanswered until the test runs window.__kelvoMock.release(cmd, ok, value) in the
  // page.
  handler?: string;
}

// What the native side answers the common page module with: a settings store and the OS facts.
export const COMMON_REPLIES: Record<string, unknown> = {
  'plugin:store|load': 1,
  'plugin:store|get': [null, false],
  'plugin:os|platform': 'linux',
  'plugin:os|version': '6.1.0-test',
  'plugin:os|arch': 'x86_64',
  'plugin:os|locale': 'zh-CN',
  'plugin:app|version': '1.3.0',
};

const coreSource = readFileSync(BRIDGE_CORE, 'utf8');
// The program runs the relay in a script world of its own; pages under test have one world.
const relaySource = readFileSync(BRIDGE_RELAY, 'utf8');
const RELAY_EVENT = 'kelvo-page-test-relay';

// The real page-side core, injected at document start as the program does, over a fake WebKit
// message handler that records every call in window.__kelvoMock and answers it asynchronously;
// the backdrop holes a page gives its window are recorded in window.__kelvoMock.holes.
function mockBridgeScript({ label, replies = {}, errors = {}, settings = {}, handler, fileScheme = 'kelvo-file' }: MockOptions): string {
  const meta = { label, token: 'page-test', pageScheme: 'kelvo', fileScheme, settings, relayEvent: RELAY_EVENT };
  const table = { ...COMMON_REPLIES, ...replies };
  return `(() => {
  const mock = { calls: [], holes: [], deferred: [], unanswered: 0, replies: ${JSON.stringify(table)}, errors: ${JSON.stringify(errors)} };
  mock.release = (cmd, ok = true, value = null) => {
    const i = mock.deferred.findIndex((d) => d.cmd === cmd);
    if (i < 0) return false;
    const [d] = mock.deferred.splice(i, 1);
    window.__KELVO_INTERNALS__.__reply(d.id, ok, value);
    return true;
  };
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const handle = ${handler ?? 'undefined'};
  // What the fake native side answers a command with (also for a deferred call released later).
  mock.answer = (cmd, payload) => {
    const answer = handle ? handle(cmd, payload, mock) : undefined;
    if (answer) return answer;
    const ok = !own(mock.errors, cmd);
    return { ok, value: ok ? (own(mock.replies, cmd) ? mock.replies[cmd] : null) : mock.errors[cmd] };
  };
  window.__kelvoMock = mock;
  window.webkit = { messageHandlers: { kelvo: { postMessage(text) {
    const m = JSON.parse(text);
    mock.calls.push({ cmd: m.cmd, payload: m.payload, raw: m.raw });
    const answer = mock.answer(m.cmd, m.payload);
    if (answer.pending) return;
    if (answer.defer) {
      mock.deferred.push({ cmd: m.cmd, id: m.id });
      return;
    }
    mock.unanswered += 1;
    setTimeout(() => {
      mock.unanswered -= 1;
      window.__KELVO_INTERNALS__.__reply(m.id, answer.ok, answer.value);
    }, 0);
  } }, kelvoMask: { postMessage(hole) { mock.holes.push(hole); } } } };
})();
${relaySource}(${JSON.stringify(RELAY_EVENT)});
${coreSource}(${JSON.stringify(meta)});`;
}

export interface OpenedPage {
  page: Page;
  // Uncaught exceptions and console errors of the page, in order.
  errors: string[];
  calls(): Promise<Call[]>;
  // Delivers an event from the native side to the page's listeners, addressed to every window or
  // to the window labelled `target`.
  deliver(event: string, payload: unknown, target?: string): Promise<void>;
}

export async function openPage(
  browser: Browser,
  url: string,
  mock: MockOptions,
  viewport = { width: 400, height: 740 },
  colorScheme: 'light' | 'dark' = 'light',
  // Runs on the new page before it navigates (routes, clock).
  prepare?: (page: Page) => Promise<void>,
): Promise<OpenedPage> {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(mockBridgeScript(mock));
  await prepare?.(page);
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
    deliver: (event, payload, target) =>
      page.evaluate(
        ([e, p, t]) =>
          (window.__KELVO_INTERNALS__ as unknown as { __event(e: string, p: unknown, s: string, t: string | null): void }).__event(
            e as string,
            p,
            '',
            (t as string | null) ?? null,
          ),
        [event, payload, target ?? null] as const,
      ),
  };
}

// Resolves once the page has done what it was set going on: no call to the fake native side is
// waiting for its answer (answers that the test holds back do not count), two frames in a row.
// A state change that an answer or an input made is then drawn, and a page that answers it with
// another call is waited for too. Work a page puts off with a timer of its own is not covered;
// wait for its outcome instead.
export async function settle(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const mock = (window as unknown as { __kelvoMock?: { unanswered: number } }).__kelvoMock;
    const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    for (let quiet = 0; quiet < 2; ) {
      await frame();
      quiet = (mock?.unanswered ?? 0) === 0 ? quiet + 1 : 0;
    }
  });
}

// For a picture of the page: settled, and no animation or transition that ends is still
// running (a menu fading in, a tooltip growing); endless ones (a spinner) do not count.
export async function atRest(page: Page): Promise<void> {
  await settle(page);
  await page.evaluate(async () => {
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => undefined)));
  });
  await settle(page);
}

// Resolves once the page has announced itself to the native side.
export async function waitForPageLoaded(opened: OpenedPage): Promise<void> {
  await opened.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
      (c) => c.cmd === 'plugin:event|emit' && (c.payload as { event?: string })?.event === 'page_loaded',
    ),
  );
}
