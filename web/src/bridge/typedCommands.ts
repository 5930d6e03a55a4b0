import { invoke } from './core';
import {
  emit as emitUntyped,
  emitTo as emitToUntyped,
  listen as listenUntyped,
  once as onceUntyped,
  type EventCallback,
  type EventTarget,
  type ListenOptions,
  type UnlistenFn,
} from './event';

// What a program's generated command list holds for each command: the named arguments it reads
// and what a successful call answers with. Each program's list is written from its command
// table by tools/command_typings (src/bridge/commands.ts for the main program, commands.ts
// beside the pages of the installer and of the feedback tool).
export interface CommandSpec {
  args: Record<string, unknown>;
  reply: unknown;
}

export type CommandList<T> = { [C in keyof T]: CommandSpec };

// The arguments may be left out when the command reads none or only optional ones.
export type ArgListOf<T extends CommandList<T>, C extends keyof T> =
  Record<string, never> extends T[C]['args'] ? [args?: T[C]['args']] : [args: T[C]['args']];

export type WithoutArgsOf<T extends CommandList<T>> = {
  [C in keyof T]: Record<string, never> extends T[C]['args'] ? C : never;
}[keyof T];

// The typed caller of one program's commands: a misspelt name or key, a missing argument or a
// value of the wrong kind does not compile, and the reply has the command's type.
export function commandCaller<T extends CommandList<T>>() {
  return function command<C extends keyof T & string>(cmd: C, ...args: ArgListOf<T, C>): Promise<T[C]['reply']> {
    return invoke<T[C]['reply']>(cmd, args[0]);
  };
}

// The typed listen and emit of one program's events, from its generated event list (the event
// table of each program, written beside its commands): the name must be one the native side
// sends, a handler receives the event's payload type and a sent payload must have it.
export function eventBridge<T>() {
  return {
    listen<E extends keyof T & string>(event: E, handler: EventCallback<T[E]>, options?: ListenOptions): Promise<UnlistenFn> {
      return listenUntyped<T[E]>(event, handler, options);
    },
    once<E extends keyof T & string>(event: E, handler: EventCallback<T[E]>): Promise<UnlistenFn> {
      return onceUntyped<T[E]>(event, handler);
    },
    emit<E extends keyof T & string>(event: E, payload: T[E]): Promise<void> {
      return emitUntyped(event, payload);
    },
    emitTo<E extends keyof T & string>(target: EventTarget, event: E, payload: T[E]): Promise<void> {
      return emitToUntyped(target, event, payload);
    },
  };
}
