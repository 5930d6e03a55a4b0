// Generated from the plug-ins' operation table by tools/command_typings; do not edit.
// After changing an operation: cmake --build --preset <preset> --target update_command_typings
import { invoke, type InvokeArgs } from './core';

// What a successful call of each plug-in operation answers with.
export interface PluginReplies {
  'plugin:app|framework_version': string;
  'plugin:app|identifier': string;
  'plugin:app|name': string;
  'plugin:app|version': string;
  'plugin:autostart|is_enabled': boolean;
  'plugin:dialog|ask': boolean;
  'plugin:dialog|confirm': boolean;
  'plugin:dialog|open': string | string[] | null;
  'plugin:dialog|save': string | null;
  'plugin:fs|create': number;
  'plugin:fs|exists': boolean;
  'plugin:fs|fstat': { isFile: boolean; isDirectory: boolean; isSymlink: boolean; size: number; mtime: number | null; atime: number | null; birthtime: number | null; readonly: boolean; mode: number; uid: number; gid: number; dev: number; ino: number; nlink: number; rdev: number; blksize: number; blocks: number };
  'plugin:fs|lstat': { isFile: boolean; isDirectory: boolean; isSymlink: boolean; size: number; mtime: number | null; atime: number | null; birthtime: number | null; readonly: boolean; mode: number; uid: number; gid: number; dev: number; ino: number; nlink: number; rdev: number; blksize: number; blocks: number };
  'plugin:fs|open': number;
  'plugin:fs|read': { data: string; nread: number };
  'plugin:fs|read_dir': { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }[];
  'plugin:fs|read_file': string;
  'plugin:fs|read_text_file': string;
  'plugin:fs|read_text_file_lines': number;
  'plugin:fs|read_text_file_lines_next': [string | null, boolean];
  'plugin:fs|seek': number;
  'plugin:fs|size': number;
  'plugin:fs|stat': { isFile: boolean; isDirectory: boolean; isSymlink: boolean; size: number; mtime: number | null; atime: number | null; birthtime: number | null; readonly: boolean; mode: number; uid: number; gid: number; dev: number; ino: number; nlink: number; rdev: number; blksize: number; blocks: number };
  'plugin:fs|watch': number;
  'plugin:fs|write': number;
  'plugin:global-shortcut|is_registered': boolean;
  'plugin:os|arch': string;
  'plugin:os|exe_extension': string;
  'plugin:os|family': string;
  'plugin:os|locale': string | null;
  'plugin:os|os_type': string;
  'plugin:os|platform': string;
  'plugin:os|version': string;
  'plugin:path|basename': string;
  'plugin:path|dirname': string;
  'plugin:path|extname': string;
  'plugin:path|is_absolute': boolean;
  'plugin:path|join': string;
  'plugin:path|normalize': string;
  'plugin:path|resolve': string;
  'plugin:path|resolve_directory': string;
  'plugin:store|delete': boolean;
  'plugin:store|entries': [string, unknown][];
  'plugin:store|get': [unknown, boolean];
  'plugin:store|get_store': number | null;
  'plugin:store|has': boolean;
  'plugin:store|keys': string[];
  'plugin:store|length': number;
  'plugin:store|load': number;
  'plugin:store|values': unknown[];
  'plugin:updater|check': { rid: number; currentVersion: string; version: string; date: string | null; body: string | null; rawJson: Record<string, unknown> } | null;
  'plugin:webview|webview_position': { x: number; y: number };
  'plugin:webview|webview_size': { width: number; height: number };
}

export type PluginOperation = keyof PluginReplies;

// Calls one of the operations; the answer has the operation's type.
export function invokePlugin<C extends PluginOperation>(cmd: C, args?: InvokeArgs): Promise<PluginReplies[C]> {
  return invoke<PluginReplies[C]>(cmd, args);
}
