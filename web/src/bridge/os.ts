import { invoke } from './core';

// Facts about the operating system, as the native side reports them ("linux", "unix", ...).

export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform');
}

export function family(): Promise<string> {
  return invoke<string>('plugin:os|family');
}

export function type(): Promise<string> {
  return invoke<string>('plugin:os|os_type');
}

// The kernel release text.
export function version(): Promise<string> {
  return invoke<string>('plugin:os|version');
}

export function arch(): Promise<string> {
  return invoke<string>('plugin:os|arch');
}

// BCP-47 tag such as "zh-CN", or null when the environment names none.
export function locale(): Promise<string | null> {
  return invoke<string | null>('plugin:os|locale');
}

export function exeExtension(): Promise<string> {
  return invoke<string>('plugin:os|exe_extension');
}
