// Generated from setup_wizard's command table by tools/command_typings; do not edit.
// After changing a command: cmake --build --preset <preset> --target update_command_typings
import { commandCaller, type ArgListOf, type WithoutArgsOf } from '../../bridge/typedCommands';

// Each command of the program: the named arguments it reads and what a successful call
// answers with. A failed call rejects with the program's message.
export interface Commands {
  cleanup_install_temp_files: {
    args: Record<string, never>;
    reply: null;
  };
  close_window: {
    args: Record<string, never>;
    reply: null;
  };
  get_device_id: {
    args: Record<string, never>;
    reply: string;
  };
  get_install_progress: {
    args: Record<string, never>;
    reply: [number, string];
  };
  get_installation_info: {
    args: Record<string, never>;
    reply: [string, string, boolean];
  };
  get_reg_display_version: {
    args: Record<string, never>;
    reply: string;
  };
  get_reg_install_path: {
    args: Record<string, never>;
    reply: string;
  };
  get_version: {
    args: Record<string, never>;
    reply: string;
  };
  minimize_window: {
    args: Record<string, never>;
    reply: string;
  };
  set_install_path: {
    args: { path: string; createShortcut: boolean };
    reply: null;
  };
  show_main_window: {
    args: Record<string, never>;
    reply: null;
  };
  start_install: {
    args: { installPath: string; isDelete: boolean };
    reply: null;
  };
  update_progress: {
    args: { progress: number; message: string };
    reply: null;
  };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];
// The arguments may be left out when the command reads none or only optional ones.
export type CommandArgList<C extends CommandName> = ArgListOf<Commands, C>;
// The commands that may be called without arguments.
export type CommandWithoutArgs = WithoutArgsOf<Commands>;

// Calls one of the program's commands. A misspelt name or key, a missing argument or a value of
// the wrong kind does not compile.
export const command = commandCaller<Commands>();
