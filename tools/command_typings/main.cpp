// Writes the pages' typings of a program's commands and events from its tables: for each command
// the named arguments it reads and what a successful call answers with, plus the typed function
// through which its pages call them; for each event the native side sends, its payload, plus the
// typed listen and emit through which its pages use them.
//
//   kelvo_command_typings --write PROGRAM KIND FILE   writes FILE when its content differs
//   kelvo_command_typings --check PROGRAM KIND FILE   fails when FILE differs from what would be
//                                                     written
//
// PROGRAM is kelvo-screenshot, setup_wizard or exit_survey; KIND is commands or events (exit_survey
// sends no events). `plugins operations` writes the answers of the plug-in operations, which
// every program's pages share.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "exit_survey/src/commands.hpp"
#include "fw/command_table.hpp"
#include "lib/command_table.hpp"
#include "plugins/operations.hpp"
#include "setup_wizard/src/commands.hpp"

namespace {

struct Program {
    std::string_view name;
    // Where the typed caller lives, as the typings file imports it.
    std::string_view bridge;
    std::vector<fw::CommandTyping> (*typings)();
    // Null for a program whose native side sends its pages no events.
    const fw::EventTable* (*events)();
};

const Program kPrograms[] = {
    {"kelvo-screenshot", "./typedCommands",
     [] { return fw::typings_of(nv_screenshot_lib::command_table()); },
     [] { return &nv_screenshot_lib::event_table(); }},
    {"setup_wizard", "../../bridge/typedCommands",
     [] { return fw::typings_of(setup_wizard::command_table()); },
     [] { return &setup_wizard::event_table(); }},
    {"exit_survey", "../../bridge/typedCommands",
     [] { return fw::typings_of(exit_survey::command_table()); }, nullptr},
};

// The first lines of a generated file: where it comes from, how to write it again and the
// import of what it builds its typed functions from.
void write_head(std::ostream& out, const Program& program, std::string_view kind,
                std::string_view imports) {
    out << "// Generated from " << program.name << "'s " << kind
        << " table by tools/command_typings; do not edit.\n"
           "// After changing a"
        << (kind == "event" ? "n " : " ") << kind
        << ": cmake --build --preset <preset> --target update_command_typings\n"
           "import { "
        << imports << " } from '" << program.bridge << "';\n\n";
}

std::string command_typings(const Program& program) {
    std::ostringstream out;
    write_head(out, program, "command", "commandCaller, type ArgListOf, type WithoutArgsOf");
    out << "// Each command of the program: the named arguments it reads and what a successful "
           "call\n"
           "// answers with. A failed call rejects with the program's message.\n"
           "export interface Commands {\n";
    for (const auto& c : program.typings()) {
        out << "  " << c.name << ": {\n"
            << "    args: " << c.args << ";\n"
            << "    reply: " << c.reply << ";\n"
            << "  };\n";
    }
    out << "}\n\n"
           "export type CommandName = keyof Commands;\n"
           "export type CommandArgs<C extends CommandName> = Commands[C]['args'];\n"
           "export type CommandReply<C extends CommandName> = Commands[C]['reply'];\n"
           "// The arguments may be left out when the command reads none or only optional ones.\n"
           "export type CommandArgList<C extends CommandName> = ArgListOf<Commands, C>;\n"
           "// The commands that may be called without arguments.\n"
           "export type CommandWithoutArgs = WithoutArgsOf<Commands>;\n\n"
           "// Calls one of the program's commands. A misspelt name or key, a missing argument or "
           "a value of\n"
           "// the wrong kind does not compile.\n"
           "export const command = commandCaller<Commands>();\n";
    return out.str();
}

std::string event_typings(const Program& program) {
    std::ostringstream out;
    write_head(out, program, "event", "eventBridge");
    out << "// Each event the native side sends to the program's pages: the payload it carries.\n"
           "export interface Events {\n";
    for (const auto& e : *program.events()) out << "  '" << e.name << "': " << e.payload << ";\n";
    out << "}\n\n"
           "export type EventName = keyof Events;\n"
           "export type EventPayload<E extends EventName> = Events[E];\n\n"
           "// Listens to or sends one of the program's events. A misspelt name, a handler that "
           "reads the\n"
           "// payload as another kind or a payload of the wrong kind does not compile.\n"
           "export const { listen, once, emit, emitTo } = eventBridge<Events>();\n";
    return out.str();
}

std::string operation_typings() {
    std::ostringstream out;
    out << "// Generated from the plug-ins' operation table by tools/command_typings; do not "
           "edit.\n"
           "// After changing an operation: cmake --build --preset <preset> --target "
           "update_command_typings\n"
           "import { invoke, type InvokeArgs } from './core';\n\n"
           "// What a successful call of each plug-in operation answers with.\n"
           "export interface PluginReplies {\n";
    for (const auto& o : fw::plugins::operations::operation_table().operations())
        out << "  '" << o.name << "': " << o.reply << ";\n";
    out << "}\n\n"
           "export type PluginOperation = keyof PluginReplies;\n\n"
           "// Calls one of the operations; the answer has the operation's type.\n"
           "export function invokePlugin<C extends PluginOperation>(cmd: C, args?: InvokeArgs): "
           "Promise<PluginReplies[C]> {\n"
           "  return invoke<PluginReplies[C]>(cmd, args);\n"
           "}\n";
    return out.str();
}

bool read_file(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
    return true;
}

const Program* find_program(std::string_view name) {
    for (const auto& p : kPrograms)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 5 ? argv[1] : "";
    const std::string_view program_name = argc == 5 ? argv[2] : "";
    const Program* program = find_program(program_name);
    const std::string_view kind = argc == 5 ? argv[3] : "";
    const bool operations = program_name == "plugins" && kind == "operations";
    const bool known_kind =
        operations || (program && (kind == "commands" || (kind == "events" && program->events)));
    if ((mode != "--write" && mode != "--check") || !known_kind) {
        std::cerr << "usage: kelvo_command_typings --write|--check "
                     "kelvo-screenshot|setup_wizard|exit_survey commands|events FILE\n"
                     "       kelvo_command_typings --write|--check plugins operations FILE\n";
        return 2;
    }
    const std::string path = argv[4];
    const std::string wanted = operations         ? operation_typings()
                               : kind == "events" ? event_typings(*program)
                                                  : command_typings(*program);
    std::string current;
    const bool exists = read_file(path, current);
    if (mode == "--check") {
        if (exists && current == wanted) return 0;
        std::cerr << path << (exists ? " is out of date with" : " is missing; it is written from")
                  << " the " << kind << " table of " << program_name
                  << ": run `cmake --build --preset <preset> --target update_command_typings` "
                     "and commit the file\n";
        return 1;
    }
    if (exists && current == wanted) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << wanted;
    out.close();
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    return 0;
}
