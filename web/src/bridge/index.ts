// The pages' API to the native side. Plug-in modules are exported as namespaces, because their
// function names overlap (fs.open and dialog.open, log.error, os.version); import a module
// directly ("../bridge/fs") for its bare names.
export { invoke, convertFileSrc, loopbackFileSrc, isNativeBridge, type InvokeArgs } from './core';
export { command, type CommandArgs, type CommandName, type CommandReply } from './commands';
export {
  listen,
  once,
  emit,
  emitTo,
  type Event,
  type EventCallback,
  type EventTarget,
  type UnlistenFn,
} from './event';
export {
  AppWindow,
  getCurrentWindow,
  LogicalSize,
  PhysicalSize,
  LogicalPosition,
  PhysicalPosition,
  type Monitor,
  type Position,
  type Size,
} from './window';
export { Webview, getCurrentWebview } from './webview';
export { Resource } from './resource';
export { BaseDirectory } from './path';
export { Store } from './store';
export { FileHandle, SeekMode, type DirEntry, type FileInfo } from './fs';
export { Update, type DownloadEvent } from './updater';

export * as app from './app';
export * as autostart from './autostart';
export * as clipboard from './clipboard';
export * as dialog from './dialog';
export * as fs from './fs';
export * as globalShortcut from './globalShortcut';
export * as log from './log';
export * as opener from './opener';
export * as os from './os';
export * as path from './path';
export * as process from './process';
export * as store from './store';
export * as updater from './updater';
