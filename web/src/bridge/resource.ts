import { invoke } from './core';

// A handle that the native side keeps for this page (an open file, a store, an update found by
// a check). The number is meaningful only to the page that received it.
export class Resource {
  private closed = false;

  constructor(readonly rid: number) {}

  // Releases the native side's handle. Closing twice asks only once.
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}
