import { invokePlugin } from './pluginReplies';

// The program's identity as built into it.

export function getName(): Promise<string> {
  return invokePlugin('plugin:app|name');
}

export function getVersion(): Promise<string> {
  return invokePlugin('plugin:app|version');
}

export function getIdentifier(): Promise<string> {
  return invokePlugin('plugin:app|identifier');
}

export function getFrameworkVersion(): Promise<string> {
  return invokePlugin('plugin:app|framework_version');
}
