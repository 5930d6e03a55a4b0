// Writes the pages' typings of the program's commands from its command table: for each command
// the named arguments it reads and what a successful call answers with, plus the typed function
// through which pages call them.
//
//   kelvo_command_typings --write FILE   writes FILE when its content differs
//   kelvo_command_typings --check FILE   fails when FILE differs from what would be written
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"

namespace {

using nv_screenshot_lib::Command;

constexpr std::string_view kHeader =
    R"(// Generated from the program's command table by tools/command_typings; do not edit.
// After changing a command: cmake --build --preset <preset> --target update_command_typings
import { invoke } from './core';

// Each command of the program: the named arguments it reads and what a successful call
// answers with. A failed call rejects with the program's message.
export interface Commands {
)";

constexpr std::string_view kFooter = R"(}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];

// The arguments may be left out when the command reads none or only optional ones.
export type CommandArgList<C extends CommandName> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
export type CommandWithoutArgs = {
  [C in CommandName]: Record<string, never> extends CommandArgs<C> ? C : never;
}[CommandName];

// Calls one of the program's commands. A misspelt name or key, a missing argument or a value of
// the wrong kind does not compile.
export function command<C extends CommandName>(cmd: C, ...args: CommandArgList<C>): Promise<CommandReply<C>> {
  return invoke<CommandReply<C>>(cmd, args[0]);
}
)";

std::string args_type(const Command& c) {
    std::string out;
    for (const auto& p : c.params) {
        if (p.injected) continue;
        out += out.empty() ? "{ " : "; ";
        out += std::string(p.key) + (p.kind.optional ? "?: " : ": ") + std::string(p.kind.ts_type);
    }
    return out.empty() ? "Record<string, never>" : out + " }";
}

std::string typings() {
    std::ostringstream out;
    out << kHeader;
    for (const auto& c : nv_screenshot_lib::command_table()) {
        out << "  " << c.name << ": {\n"
            << "    args: " << args_type(c) << ";\n"
            << "    reply: " << nv_screenshot_lib::reply_type_script(c.reply) << ";\n"
            << "  };\n";
    }
    out << kFooter;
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

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "--write" && mode != "--check") {
        std::cerr << "usage: kelvo_command_typings --write|--check FILE\n";
        return 2;
    }
    const std::string path = argv[2];
    const std::string wanted = typings();
    std::string current;
    const bool exists = read_file(path, current);
    if (mode == "--check") {
        if (exists && current == wanted) return 0;
        std::cerr << path << (exists ? " is out of date with" : " is missing; it is written from")
                  << " the command table: run `cmake --build --preset <preset> --target "
                     "update_command_typings` and commit the file\n";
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
