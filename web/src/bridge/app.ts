import { invoke } from './core';

// The program's identity as built into it.

export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name');
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}

export function getIdentifier(): Promise<string> {
  return invoke<string>('plugin:app|identifier');
}

export function getFrameworkVersion(): Promise<string> {
  return invoke<string>('plugin:app|framework_version');
}
