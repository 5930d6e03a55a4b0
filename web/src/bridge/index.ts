// The pages' API to the native side. Modules for the framework's plug-ins (store, fs, dialog,
// clipboard, opener, os, process, log, updater, shortcuts, autostart) join this list.
export { invoke, convertFileSrc, isNativeBridge, type InvokeArgs } from './core';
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
