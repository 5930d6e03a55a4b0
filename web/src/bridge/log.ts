import { invoke } from './core';

// Levels as the logging plug-in numbers them.
export enum LogLevel {
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5,
}

export interface LogOptions {
  // Where the record comes from, for example a script address with line and column.
  location?: string;
}

async function log(level: LogLevel, message: string, options?: LogOptions): Promise<void> {
  const args: Record<string, unknown> = { level, message: String(message) };
  if (options?.location) args.location = options.location;
  await invoke('plugin:log|log', args);
}

export const error = (message: string, options?: LogOptions) => log(LogLevel.Error, message, options);
export const warn = (message: string, options?: LogOptions) => log(LogLevel.Warn, message, options);
export const info = (message: string, options?: LogOptions) => log(LogLevel.Info, message, options);
export const debug = (message: string, options?: LogOptions) => log(LogLevel.Debug, message, options);
export const trace = (message: string, options?: LogOptions) => log(LogLevel.Trace, message, options);
