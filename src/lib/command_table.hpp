#pragma once
// The program's page commands as one table. The dispatcher, the asynchronous wrappers and the
// conformance tests are all derived from it: each entry is built from the handler's signature,
// so the kinds and order of the parameters cannot drift from what the handler takes.
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/command.hpp"
#include "fw/invoke.hpp"
#include "fw/json.hpp"

namespace nv_screenshot_lib {

// Sync: arguments read and the handler run by the dispatcher on the calling (main) thread.
// Async: the call moves into one task on the async runtime, which reads, awaits and answers.
enum class CommandMode { Sync, Async };

// What a successful call answers with ("OrError": the handler may also fail with a text).
enum class ReplyKind {
    Null,
    NullOrError,
    String,
    StringOrError,
    Bool,
    BoolOrError,
    OpenResult,
    Number,
    QrCodeList,
    AudioDeviceList,
    ScrollPreview,
    // The body ends the process (restart) instead of answering.
    NoReply,
};
// The TypeScript type of what a successful call answers with, for the pages' typings.
std::string_view reply_type_script(ReplyKind reply);

// A parameter: its payload key and argument kind, or an injected value ("app", "state",
// "window") that the dispatcher supplies.
using Param = fw::Param;

struct Command {
    std::string_view name;
    CommandMode mode;
    std::vector<Param> params;  // in reading order
    ReplyKind reply;
    // Handles one call of this command; the call is answered here or by the task it starts.
    std::function<void(const fw::AppHandle&, fw::Invoke&)> dispatch;
    // Reads the arguments exactly as dispatch does but runs nothing: the values read (injected
    // ones as "<app>", "<state>", "<window>") or the argument error the call would get.
    std::function<base::Result<fw::Json, fw::Json>(const fw::AppHandle&, const fw::Invoke&)>
        read_only;
};

// All commands, sorted by name; fixed when the program is built.
const std::vector<Command>& command_table();
// Whole-name, case-sensitive match; null for any other name.
const Command* find_command(std::string_view name);

// The application's command handler: true for every registered name (the call is then answered
// or owned by a task that answers it), false for any other name, leaving the call unanswered so
// that the framework reports it as not found.
bool invoke_handler(const fw::AppHandle& app, fw::Invoke& call);

}  // namespace nv_screenshot_lib
