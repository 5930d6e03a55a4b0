#pragma once
// The program's page commands as one table (fw/command_table.hpp): the dispatcher, the
// asynchronous wrappers, the pages' typings and the conformance tests are all derived from it.
#include <string_view>

#include "fw/app.hpp"
#include "fw/command_table.hpp"
#include "fw/invoke.hpp"

namespace nv_screenshot_lib {

using CommandMode = fw::CommandMode;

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
// The TypeScript type of what a successful call answers with where its JSON is written by hand;
// empty where the pages' typings derive it from the handler's result.
std::string_view reply_type_script(ReplyKind reply);

// A parameter: its payload key and argument kind, or an injected value ("app", "state",
// "window") that the dispatcher supplies.
using Param = fw::Param;

using Command = fw::TableCommand<ReplyKind>;
using CommandTable = fw::CommandTable<ReplyKind>;

// All commands, sorted by name; fixed when the program is built.
const CommandTable& command_table();
// Whole-name, case-sensitive match; null for any other name.
const Command* find_command(std::string_view name);

// The events the native side sends to the pages, with their payloads' TypeScript types; the
// pages' typed listen and emit (web/src/bridge/events.ts) are written from it.
const fw::EventTable& event_table();

// The application's command handler: true for every registered name (the call is then answered
// or owned by a task that answers it), false for any other name, leaving the call unanswered so
// that the framework reports it as not found.
bool invoke_handler(const fw::AppHandle& app, fw::Invoke& call);

}  // namespace nv_screenshot_lib

template <>
struct fw::ReplyKinds<nv_screenshot_lib::ReplyKind> {
    template <class V>
    static constexpr bool fits(nv_screenshot_lib::ReplyKind kind);
    static std::string_view type_script(nv_screenshot_lib::ReplyKind kind) {
        return nv_screenshot_lib::reply_type_script(kind);
    }
};
