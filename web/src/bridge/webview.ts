import { invoke } from './core';
import { invokePlugin } from './pluginReplies';
import { internals } from './internals';
import { PhysicalPosition, PhysicalSize, type Position, type Size } from './window';

function unitValue(op: string, value: Position | Size) {
  const v = value as unknown as Record<string, unknown>;
  if (!v || (v.type !== 'Logical' && v.type !== 'Physical')) throw `${op}: expected a logical or physical value`;
  const fields = 'x' in v ? { x: v.x, y: v.y } : { width: v.width, height: v.height };
  for (const [name, n] of Object.entries(fields)) {
    if (typeof n !== 'number' || !Number.isFinite(n)) throw `${op}: ${name} must be a finite number, got ${String(n)}`;
  }
  return { type: v.type, ...fields };
}

// The webview of a window, by label: its place inside the window, not the window's own.
export class Webview {
  constructor(readonly label: string) {}

  async setPosition(position: Position): Promise<void> {
    await invoke('plugin:webview|set_webview_position', {
      label: this.label,
      value: unitValue('setPosition', position),
    });
  }

  async setSize(size: Size): Promise<void> {
    await invoke('plugin:webview|set_webview_size', { label: this.label, value: unitValue('setSize', size) });
  }

  async position(): Promise<PhysicalPosition> {
    const p = await invokePlugin('plugin:webview|webview_position', { label: this.label });
    return new PhysicalPosition(p.x, p.y);
  }

  async size(): Promise<PhysicalSize> {
    const s = await invokePlugin('plugin:webview|webview_size', { label: this.label });
    return new PhysicalSize(s.width, s.height);
  }
}

export function getCurrentWebview(): Webview {
  return new Webview(internals()?.metadata?.currentWebview?.label ?? '');
}
