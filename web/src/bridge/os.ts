import { invokePlugin } from './pluginReplies';

// Facts about the operating system, as the native side reports them ("linux", "unix", ...).

export function platform(): Promise<string> {
  return invokePlugin('plugin:os|platform');
}

export function family(): Promise<string> {
  return invokePlugin('plugin:os|family');
}

export function type(): Promise<string> {
  return invokePlugin('plugin:os|os_type');
}

// The kernel release text.
export function version(): Promise<string> {
  return invokePlugin('plugin:os|version');
}

export function arch(): Promise<string> {
  return invokePlugin('plugin:os|arch');
}

// BCP-47 tag such as "zh-CN", or null when the environment names none.
export function locale(): Promise<string | null> {
  return invokePlugin('plugin:os|locale');
}

export function exeExtension(): Promise<string> {
  return invokePlugin('plugin:os|exe_extension');
}
