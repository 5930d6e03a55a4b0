import { platform } from '../bridge/os';

// The operating system's name as the OS plug-in reports it ("linux" here), read once when the
// module loads. Empty until the reply arrives, and outside the program; code that must decide
// by it awaits `platformReady`.
export let platformName = '';

export const platformReady: Promise<string> = platform().then(
  (name) => {
    platformName = typeof name === 'string' ? name : '';
    return platformName;
  },
  () => platformName,
);

// Same value as platformName, once known.
export function platformOf(): Promise<string> {
  return platformReady;
}
