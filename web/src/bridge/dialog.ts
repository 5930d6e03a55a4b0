import { invoke } from './core';
import { invokePlugin } from './pluginReplies';

export type MessageKind = 'info' | 'warning' | 'error';

export interface DialogFilter {
  name: string;
  // Without the dot: ["png", "jpg"].
  extensions: string[];
}

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface AskOptions {
  title?: string;
  kind?: MessageKind;
  yesLabel?: string;
  noLabel?: string;
}

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

// A text in place of the options is the title.
function withTitle<T extends { title?: string }>(options?: string | T): T {
  if (typeof options === 'string') return { title: options } as T;
  return { ...(options ?? ({} as T)) };
}

// Drops members left undefined, so that the native side sees absent rather than null.
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined));
}

export async function message(text: string, options?: string | MessageOptions): Promise<void> {
  const o = withTitle(options);
  await invoke('plugin:dialog|message', defined({ message: String(text), title: o.title, kind: o.kind, okLabel: o.okLabel }));
}

// True for yes.
export function ask(text: string, options?: string | AskOptions): Promise<boolean> {
  const o = withTitle(options);
  return invokePlugin(
    'plugin:dialog|ask',
    defined({ message: String(text), title: o.title, kind: o.kind, yesLabel: o.yesLabel, noLabel: o.noLabel }),
  );
}

// True for OK.
export function confirm(text: string, options?: string | ConfirmOptions): Promise<boolean> {
  const o = withTitle(options);
  return invokePlugin(
    'plugin:dialog|confirm',
    defined({ message: String(text), title: o.title, kind: o.kind, okLabel: o.okLabel, cancelLabel: o.cancelLabel }),
  );
}

// The chosen path, or null when the user cancelled.
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invokePlugin('plugin:dialog|save', { options: defined({ ...options }) });
}

// One path, several with `multiple`, or null when the user cancelled.
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | string[] | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokePlugin('plugin:dialog|open', { options: defined({ ...options }) });
}
