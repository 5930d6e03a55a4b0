import { openChannel } from './channel';
import { invoke } from './core';
import { invokePlugin, type PluginReplies } from './pluginReplies';
import { Resource } from './resource';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface CheckOptions {
  // Milliseconds for the manifest request.
  timeout?: number;
  headers?: Record<string, string>;
}

type RawUpdate = NonNullable<PluginReplies['plugin:updater|check']>;

// An update that a check found. Its package is verified natively before it is installed.
export class Update extends Resource {
  readonly available = true;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(raw: RawUpdate) {
    super(raw.rid);
    this.currentVersion = raw.currentVersion;
    this.version = raw.version;
    this.date = raw.date ?? undefined;
    this.body = raw.body ?? undefined;
    this.rawJson = raw.rawJson;
  }

  private async withProgress(op: string, onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = await openChannel<DownloadEvent>('updater', (e) => onEvent?.(e.payload));
    try {
      await invoke(`plugin:updater|${op}`, { rid: this.rid, onEvent: channel.name });
    } finally {
      channel.unlisten();
    }
  }

  download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return this.withProgress('download', onEvent);
  }

  async install(): Promise<void> {
    await invoke('plugin:updater|install', { rid: this.rid });
  }

  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    return this.withProgress('download_and_install', onEvent);
  }
}

// The update the manifest offers, or null when the running version is current.
export async function check(options: CheckOptions = {}): Promise<Update | null> {
  const args: Record<string, unknown> = {};
  if (options.timeout !== undefined) args.timeout = options.timeout;
  if (options.headers !== undefined) args.headers = options.headers;
  const raw = await invokePlugin('plugin:updater|check', args);
  return raw ? new Update(raw) : null;
}
