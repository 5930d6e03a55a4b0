// Generated from setup_wizard's event table by tools/command_typings; do not edit.
// After changing an event: cmake --build --preset <preset> --target update_command_typings
import { eventBridge } from '../../bridge/typedCommands';

// Each event the native side sends to the program's pages: the payload it carries.
export interface Events {
  'close-window': null;
  'install-complete': null;
  'install-error': string;
  'install-progress': [number, string];
}

export type EventName = keyof Events;
export type EventPayload<E extends EventName> = Events[E];

// Listens to or sends one of the program's events. A misspelt name, a handler that reads the
// payload as another kind or a payload of the wrong kind does not compile.
export const { listen, once, emit, emitTo } = eventBridge<Events>();
