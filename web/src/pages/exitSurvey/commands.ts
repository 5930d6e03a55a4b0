// Generated from exit_survey's command table by tools/command_typings; do not edit.
// After changing a command: cmake --build --preset <preset> --target update_command_typings
import { commandCaller, type ArgListOf, type WithoutArgsOf } from '../../bridge/typedCommands';

// Each command of the program: the named arguments it reads and what a successful call
// answers with. A failed call rejects with the program's message.
export interface Commands {
  complete_uninstall: {
    args: { tip: string };
    reply: null;
  };
  do_uninstall: {
    args: { reason: string[]; text: string; contactType: string; contact: string; deleteData: boolean };
    reply: null;
  };
  get_device_id: {
    args: Record<string, never>;
    reply: string;
  };
  show_main_window: {
    args: Record<string, never>;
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
