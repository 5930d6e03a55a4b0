import type { Page } from 'playwright-core';

import { DEFAULT_TOOL_SHORTCUTS, GLOBAL_ACTIONS } from '../../src/shortcuts/config';
import { openRoute } from './noticeFixture';
import type { Browser, Call, OpenedPage } from './support/browser';

// The settings a fresh profile holds after the first start: each action with its first default,
// no conflicts, and the global entries before the toolbar entries in `appShortcuts`.
export function freshProfile(): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  for (const a of GLOBAL_ACTIONS) {
    values[a.storeKey] = a.defaultShortcuts[0];
    values[a.conflictsKey] = [];
  }
  values.appShortcuts = [
    ...GLOBAL_ACTIONS.map((a) => ({ shortcut: a.defaultShortcuts[0], type: a.storeKey, isGlobal: true })),
    ...DEFAULT_TOOL_SHORTCUTS,
  ];
  return values;
}

// A settings store that keeps what the page writes, and a global-shortcut registrar that refuses
// the accelerators in `taken` (held by another application) and those it holds already.
function settingsHandler(initial: Record<string, unknown>, taken: string[]): string {
  return `(() => {
  const values = ${JSON.stringify(initial)};
  const taken = new Set(${JSON.stringify(taken)});
  const held = new Set();
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  return (cmd, payload, mock) => {
    mock.store = values;
    mock.held = held;
    if (cmd === 'plugin:store|load') return { ok: true, value: 1 };
    if (cmd === 'plugin:store|get') return { ok: true, value: [own(values, payload.key) ? values[payload.key] : null, own(values, payload.key)] };
    if (cmd === 'plugin:store|set') { values[payload.key] = JSON.parse(JSON.stringify(payload.value)); return { ok: true, value: null }; }
    if (cmd === 'plugin:store|has') return { ok: true, value: own(values, payload.key) };
    if (cmd === 'plugin:global-shortcut|register') {
      const bad = payload.shortcuts.find((s) => taken.has(s) || held.has(s));
      if (bad) return { ok: false, value: 'the shortcut ' + bad + ' is held by another application' };
      payload.shortcuts.forEach((s) => held.add(s));
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:global-shortcut|unregister') { payload.shortcuts.forEach((s) => held.delete(s)); return { ok: true, value: null }; }
    return undefined;
  };
})()`;
}

export interface SettingsPage extends OpenedPage {
  store(): Promise<Record<string, unknown>>;
  // Accelerators the page holds with the system right now.
  held(): Promise<string[]>;
  // The page's commands that are not store, event or window calls, in order.
  commands(): Promise<Call[]>;
  // Texts of the messages on screen.
  messages(): Promise<string[]>;
}

export async function openSettingsPage(
  browser: Browser,
  origin: string,
  route: '/shortcut' | '/moreSetting',
  options: { store?: Record<string, unknown>; taken?: string[]; scheme?: 'light' | 'dark'; errors?: Record<string, unknown> } = {},
): Promise<SettingsPage> {
  const shortcut = route === '/shortcut';
  const opened = await openRoute(
    browser,
    origin,
    route,
    shortcut ? 'shortcut_window' : 'more_setting_window',
    shortcut ? { width: 420, height: 600 } : { width: 420, height: 280 },
    { scheme: options.scheme, mock: { handler: settingsHandler(options.store ?? freshProfile(), options.taken ?? []), errors: options.errors } },
  );
  const page = opened.page;
  return {
    ...opened,
    store: () => page.evaluate(() => (window as unknown as { __kelvoMock: { store: Record<string, unknown> } }).__kelvoMock.store),
    held: () => page.evaluate(() => [...(window as unknown as { __kelvoMock: { held?: Set<string> } }).__kelvoMock.held ?? []]),
    commands: async () => (await opened.calls()).filter((c) => !/^plugin:(store|event|window|webview|os|app)\|/.test(c.cmd)),
    messages: () => messagesOf(page),
  };
}

export function messagesOf(page: Page): Promise<string[]> {
  return page.locator('.k-screenshot-message-notice-content').allInnerTexts();
}
