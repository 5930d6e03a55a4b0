import type { Page } from 'playwright-core';

import { openPage, waitForPageLoaded, type Browser, type Call, type OpenedPage } from './support/browser';

export const DIALOG_LABEL = 'ai_dialog_window_1765843200000';

// A settings store that keeps what the page writes (window.__kelvoMock.store), and every
// `plugin:store|set` in order (window.__kelvoMock.writes).
export function storeHandler(initial: Record<string, unknown>): string {
  return `(() => {
  const values = ${JSON.stringify(initial)};
  const writes = [];
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  return (cmd, payload, mock) => {
    mock.store = values;
    mock.writes = writes;
    if (cmd === 'plugin:store|load') return { ok: true, value: 1 };
    if (cmd === 'plugin:store|get') return { ok: true, value: [own(values, payload.key) ? values[payload.key] : null, own(values, payload.key)] };
    if (cmd === 'plugin:store|set') {
      values[payload.key] = JSON.parse(JSON.stringify(payload.value));
      writes.push([payload.key, payload.value]);
      return { ok: true, value: null };
    }
    if (cmd === 'plugin:store|has') return { ok: true, value: own(values, payload.key) };
    return undefined;
  };
})()`;
}

export interface DialogPageHandle extends OpenedPage {
  store(): Promise<Record<string, unknown>>;
  writes(): Promise<Array<[string, unknown]>>;
  // Commands other than store, event, window and OS calls, in order.
  commands(): Promise<Call[]>;
  send(payload: { actionType: string; base64Data?: string; qrcodeList?: string }): Promise<void>;
  answerText(): Promise<string>;
  // Sizes the viewport as the page last asked its window to be, as the native side does.
  followWindowSize(): Promise<{ width: number; height: number } | null>;
}

export interface DialogOptions {
  store?: Record<string, unknown>;
  settings?: Record<string, unknown>;
  scheme?: 'light' | 'dark';
  clipboard?: boolean;
}

export async function openDialog(browser: Browser, origin: string, options: DialogOptions = {}): Promise<DialogPageHandle> {
  if (options.clipboard) await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  const opened = await openPage(
    browser,
    `${origin}/dialog.html`,
    { label: DIALOG_LABEL, handler: storeHandler(options.store ?? {}), settings: options.settings ?? {} },
    { width: 420, height: 240 },
    options.scheme ?? 'light',
  );
  await waitForPageLoaded(opened);
  await opened.page.waitForFunction(() =>
    (window as unknown as { __kelvoMock: { calls: Call[] } }).__kelvoMock.calls.some(
      (c) => c.cmd === 'plugin:event|emit' && (c.payload as { event?: string })?.event === 'ai_dialog_window_loaded',
    ),
  );
  const page: Page = opened.page;
  const mock = <T>(key: string) => page.evaluate((k) => (window as unknown as { __kelvoMock: Record<string, unknown> }).__kelvoMock[k], key) as Promise<T>;
  return {
    ...opened,
    store: () => mock('store'),
    writes: () => mock('writes'),
    commands: async () => (await opened.calls()).filter((c) => !/^plugin:(store|event|window|webview|os|app)\|/.test(c.cmd)),
    send: (p) =>
      opened.deliver(
        'dialog_data',
        { actionType: p.actionType, base64Data: p.base64Data ?? '', label: DIALOG_LABEL, qrcodeList: p.qrcodeList ?? '[]' },
        DIALOG_LABEL,
      ),
    answerText: () => page.locator('.k-screenshot-chat-bubble .markdown-body').innerText().catch(() => ''),
    followWindowSize: async () => {
      const sizes = (await opened.calls()).filter((c) => c.cmd === 'plugin:window|set_size');
      const last = sizes.at(-1)?.payload as { value?: { width: number; height: number } } | undefined;
      if (!last?.value) return null;
      const size = { width: Math.round(last.value.width), height: Math.round(last.value.height) };
      await page.setViewportSize(size);
      return size;
    },
  };
}
