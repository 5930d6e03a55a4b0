import type { Page } from 'playwright-core';

import { openPage, waitForPageLoaded, type Browser, type Call, type MockOptions, type OpenedPage } from './support/browser';

// KELVO_PAGE_SHOTS=<dir> keeps screenshots of the notice and information windows.
export const SHOTS = process.env.KELVO_PAGE_SHOTS;

export async function shot(page: Page, name: string): Promise<void> {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png`, omitBackground: false });
}

// A route window of the main page at its native size, with a fake clock when asked for.
export async function openRoute(
  browser: Browser,
  origin: string,
  route: string,
  label: string,
  size: { width: number; height: number },
  options: { scheme?: 'light' | 'dark'; clock?: boolean; mock?: Partial<MockOptions> } = {},
): Promise<OpenedPage> {
  const opened = await openPage(
    browser,
    `${origin}${route}`,
    { label, ...options.mock },
    size,
    options.scheme ?? 'light',
    options.clock ? (page) => page.clock.install({ time: 0 }) : undefined,
  );
  await waitForPageLoaded(opened);
  return opened;
}

export const isEmit = (c: Call, event: string) =>
  c.cmd === 'plugin:event|emit' && (c.payload as { event?: string })?.event === event;
export const isListen = (c: Call, event: string) =>
  c.cmd === 'plugin:event|listen' && (c.payload as { event?: string })?.event === event;

// The page registered for its content before it announced itself loaded: the native side sends
// the content 100 ms after that announcement.
export async function listenedBeforeLoaded(opened: OpenedPage, event: string): Promise<boolean> {
  const calls = await opened.calls();
  const listened = calls.findIndex((c) => isListen(c, event));
  const loaded = calls.findIndex((c) => isEmit(c, 'page_loaded'));
  return listened >= 0 && loaded >= 0 && listened < loaded;
}

export async function closeCalls(opened: OpenedPage): Promise<number> {
  return (await opened.calls()).filter((c) => c.cmd === 'plugin:window|close').length;
}
