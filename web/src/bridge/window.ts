import { invoke } from './core';
import {
  emit,
  emitTo,
  listen,
  once,
  type EventCallback,
  type EventTarget,
  type UnlistenFn,
} from './event';
import { internals } from './internals';

// Logical pixels are physical (device) pixels divided by the window's scale factor.

export class LogicalSize {
  readonly type = 'Logical' as const;
  constructor(
    public width: number,
    public height: number,
  ) {}
  toPhysical(scaleFactor: number): PhysicalSize {
    return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
  }
}

export class PhysicalSize {
  readonly type = 'Physical' as const;
  constructor(
    public width: number,
    public height: number,
  ) {}
  toLogical(scaleFactor: number): LogicalSize {
    return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
  }
}

export class LogicalPosition {
  readonly type = 'Logical' as const;
  constructor(
    public x: number,
    public y: number,
  ) {}
  toPhysical(scaleFactor: number): PhysicalPosition {
    return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
  }
}

export class PhysicalPosition {
  readonly type = 'Physical' as const;
  constructor(
    public x: number,
    public y: number,
  ) {}
  toLogical(scaleFactor: number): LogicalPosition {
    return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
  }
}

export type Size = LogicalSize | PhysicalSize;
export type Position = LogicalPosition | PhysicalPosition;

// Position and size in physical pixels.
export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

interface RawPosition {
  x: number;
  y: number;
}
interface RawSize {
  width: number;
  height: number;
}
interface RawMonitor {
  name: string | null;
  position: RawPosition;
  size: RawSize;
  scaleFactor: number;
}

function toMonitor(raw: RawMonitor | null): Monitor | null {
  if (!raw) return null;
  return {
    name: raw.name ?? null,
    position: new PhysicalPosition(raw.position.x, raw.position.y),
    size: new PhysicalSize(raw.size.width, raw.size.height),
    scaleFactor: raw.scaleFactor,
  };
}

function isUnit(type: unknown): type is 'Logical' | 'Physical' {
  return type === 'Logical' || type === 'Physical';
}

// NaN and Infinity would reach the native side as null; refuse them here with a message that
// names the call.
function finite(op: string, fields: Record<string, unknown>): void {
  for (const [name, value] of Object.entries(fields)) {
    if (typeof value !== 'number' || !Number.isFinite(value)) {
      throw `${op}: ${name} must be a finite number, got ${String(value)}`;
    }
  }
}

function sizeValue(size: Size) {
  if (!size || !isUnit(size.type)) throw `setSize: expected a LogicalSize or PhysicalSize`;
  finite('setSize', { width: size.width, height: size.height });
  return { type: size.type, width: size.width, height: size.height };
}

function positionValue(position: Position) {
  if (!position || !isUnit(position.type)) {
    throw `setPosition: expected a LogicalPosition or PhysicalPosition`;
  }
  finite('setPosition', { x: position.x, y: position.y });
  return { type: position.type, x: position.x, y: position.y };
}

// A window of the program by label. Every operation goes to the native window layer as
// "plugin:window|<op>" with the label; operations on a window that no longer exists reject.
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(op: string, extra?: Record<string, unknown>): Promise<T> {
    return invoke<T>(`plugin:window|${op}`, { label: this.label, ...extra });
  }

  show(): Promise<void> {
    return this.call('show');
  }
  hide(): Promise<void> {
    return this.call('hide');
  }
  // Asks to close; the program's close rule may keep the window (main and the capture panels
  // are hidden instead).
  close(): Promise<void> {
    return this.call('close');
  }
  // Closes without asking.
  destroy(): Promise<void> {
    return this.call('destroy');
  }
  setFocus(): Promise<void> {
    return this.call('set_focus');
  }
  minimize(): Promise<void> {
    return this.call('minimize');
  }
  unminimize(): Promise<void> {
    return this.call('unminimize');
  }
  maximize(): Promise<void> {
    return this.call('maximize');
  }
  unmaximize(): Promise<void> {
    return this.call('unmaximize');
  }
  toggleMaximize(): Promise<void> {
    return this.call('toggle_maximize');
  }
  center(): Promise<void> {
    return this.call('center');
  }
  startDragging(): Promise<void> {
    return this.call('start_dragging');
  }

  async setSize(size: Size): Promise<void> {
    await this.call('set_size', { value: sizeValue(size) });
  }
  async setPosition(position: Position): Promise<void> {
    await this.call('set_position', { value: positionValue(position) });
  }
  setAlwaysOnTop(value: boolean): Promise<void> {
    return this.call('set_always_on_top', { value: Boolean(value) });
  }
  // While true, clicks fall through the window to whatever lies below.
  setIgnoreCursorEvents(value: boolean): Promise<void> {
    return this.call('set_ignore_cursor_events', { value: Boolean(value) });
  }
  // While true, every key comes to this window, those taken for global shortcuts included.
  setKeyboardGrab(value: boolean): Promise<void> {
    return this.call('set_keyboard_grab', { value: Boolean(value) });
  }

  isVisible(): Promise<boolean> {
    return this.call('is_visible');
  }
  isMinimized(): Promise<boolean> {
    return this.call('is_minimized');
  }
  isMaximized(): Promise<boolean> {
    return this.call('is_maximized');
  }
  isFocused(): Promise<boolean> {
    return this.call('is_focused');
  }
  scaleFactor(): Promise<number> {
    return this.call('scale_factor');
  }
  title(): Promise<string> {
    return this.call('title');
  }

  // Positions and sizes below are physical pixels.
  async innerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<RawPosition>('inner_position');
    return new PhysicalPosition(p.x, p.y);
  }
  async outerPosition(): Promise<PhysicalPosition> {
    const p = await this.call<RawPosition>('outer_position');
    return new PhysicalPosition(p.x, p.y);
  }
  async innerSize(): Promise<PhysicalSize> {
    const s = await this.call<RawSize>('inner_size');
    return new PhysicalSize(s.width, s.height);
  }
  async outerSize(): Promise<PhysicalSize> {
    const s = await this.call<RawSize>('outer_size');
    return new PhysicalSize(s.width, s.height);
  }
  // Null when the window lies on no monitor.
  async currentMonitor(): Promise<Monitor | null> {
    return toMonitor(await this.call<RawMonitor | null>('current_monitor'));
  }
  async primaryMonitor(): Promise<Monitor | null> {
    return toMonitor(await this.call<RawMonitor | null>('primary_monitor'));
  }
  async availableMonitors(): Promise<Monitor[]> {
    const list = await this.call<RawMonitor[]>('available_monitors');
    return list.map((m) => toMonitor(m) as Monitor);
  }
  // The mouse cursor on the desktop, physical pixels.
  async cursorPosition(): Promise<PhysicalPosition> {
    const p = await this.call<RawPosition>('cursor_position');
    return new PhysicalPosition(p.x, p.y);
  }

  // Events reach a page only through its window, so these are the page-wide functions.
  listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return listen(event, handler);
  }
  once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
    return once(event, handler);
  }
  emit(event: string, payload?: unknown): Promise<void> {
    return emit(event, payload);
  }
  emitTo(target: EventTarget, event: string, payload?: unknown): Promise<void> {
    return emitTo(target, event, payload);
  }
}

// The window dims the picture it shows under this page (the frozen desktop of an overlay)
// except within `rect` (device pixels from the window's top-left corner), or everywhere for
// null; the page then draws no dimming of its own. Calls in one task are sent once, the last.
// Nothing happens outside the program.
export function setBackdropHole(rect: { x: number; y: number; width: number; height: number } | null): void {
  internals()?.setBackdropHole?.(rect);
}

// The window this page is shown in. Outside the program the label is empty and every operation
// rejects.
export function getCurrentWindow(): AppWindow {
  return new AppWindow(internals()?.metadata?.currentWindow?.label ?? '');
}
