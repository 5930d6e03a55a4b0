// Shape of window.__KELVO_INTERNALS__, the bridge core that the native side injects at document
// start into every page of ours (framework/js/bridge.js). Everything in src/bridge goes through
// it; nothing else in the pages touches it directly.

// What the window draws around the undimmed rectangle, sized in the page's pixels: a white
// 1-pixel border with black dashes on its edge pixels, eight round handles on its corners and
// edge midpoints, and a size label above its top-left corner.
export interface BackdropMarks {
  frame?: boolean;
  handles?: boolean;
  label?: string;
}

export interface RawEvent {
  event: string;
  // Listener id within this page, as returned by addListener.
  id: number;
  payload: unknown;
  // Label of the window whose page emitted the event; empty for events the native side sends.
  source?: string;
  // Label of the window the event was addressed to; null when it went to every window.
  target?: string | null;
}

export interface KelvoInternals {
  // Rejects with the native error value, normally a text.
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  convertFileSrc(path: string, protocol?: string): string;
  loopbackFileSrc(path: string): string;
  addListener(event: string, callback: (event: RawEvent) => void): number;
  removeListener(event: string, id: number): boolean;
  // The window dims its backdrop (the frozen desktop under the page) except within `rect`
  // (device pixels), or everywhere for null, and draws the marks around `rect`; the page then
  // draws no dimming of its own. Absent in builds of the native side that cannot.
  setBackdropHole?(rect: { x: number; y: number; width: number; height: number } | null, marks?: BackdropMarks): void;
  metadata: {
    currentWindow: { label: string };
    currentWebview: { label: string };
    pageScheme: string;
    fileScheme: string;
    // Page settings of the program's built-in configuration (service addresses, keys); absent
    // in builds of the native side that give none.
    settings?: Readonly<Record<string, unknown>>;
  };
}

declare global {
  interface Window {
    __KELVO_INTERNALS__?: KelvoInternals;
  }
}

// The rejection value when the page runs outside the program (a plain browser): a text, like
// every other invoke failure.
export const NO_BRIDGE = 'native bridge is not available';

// Looked up on every call, never cached at module load: tests and the page-test harness install
// their own core, and a module may be evaluated before the page's globals are in place.
export function internals(): KelvoInternals | undefined {
  if (typeof window === 'undefined') return undefined;
  const core = window.__KELVO_INTERNALS__;
  return core && typeof core.invoke === 'function' ? core : undefined;
}
