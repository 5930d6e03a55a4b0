import { listen, type EventCallback, type UnlistenFn } from './event';

let counter = 0;

// Name of an event that only this page listens to: plug-ins that report progress or presses
// (watch, shortcuts, update downloads) are told which name to emit to the calling window.
export function channelName(kind: string): string {
  counter += 1;
  const random = Math.floor(Math.random() * 0x100000000).toString(36);
  return `kelvo_${kind}_${Date.now().toString(36)}_${counter}_${random}`;
}

// Opens a fresh channel before the native call that will emit to it, so that no event sent
// right after the call's reply is lost.
export async function openChannel<T>(
  kind: string,
  handler: EventCallback<T>,
): Promise<{ name: string; unlisten: UnlistenFn }> {
  const name = channelName(kind);
  const unlisten = await listen<T>(name, handler);
  return { name, unlisten };
}
