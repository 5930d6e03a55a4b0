/*
 * Ties the program's handlers to the framework's command table through two template
 * specialisations. One hands a handler the application's SharedState, the other decides whether a
 * handler's result type suits the reply kind named in its row. Both must be visible wherever rows
 * are built, which is why the table's source includes this header.
 */
#pragma once
// What the program's command table adds to the framework's rows (fw/command_table.hpp): its
// managed state as an injected value, and which handler results give its reply kinds.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/custom_dir.hpp"
#include "commands/edit.hpp"
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"
#include "commands/scroll_screenshot.hpp"
#include "fw/command.hpp"
#include "lib/command_table.hpp"
#include "lib/state.hpp"

// Gives a handler its SharedState parameter from the application instead of the payload, so a row
// lists no key for it. The pointer refers to the object the application manages; the handler does
// not own it.
template <>
struct fw::Injected<nv_screenshot_lib::SharedState> {
    static constexpr std::string_view name = "state";
    static nv_screenshot_lib::SharedState* get(const AppHandle& app, const Invoke&) {
        return &app.state<nv_screenshot_lib::SharedState>();
    }
};

// V is compared exactly, with no conversions: a Result<bool> suits Bool but not Number, although a
// bool would convert to an integer.
template <class V>
constexpr bool fw::ReplyKinds<nv_screenshot_lib::ReplyKind>::fits(
    nv_screenshot_lib::ReplyKind kind) {
    namespace commands = nv_screenshot_lib::commands;
    using K = nv_screenshot_lib::ReplyKind;
    // Several kinds share one type, so this test cannot tell them apart: replacing Null by
    // NullOrError or NoReply in a row still fits a Status. Without a default label, a compiler can
    // warn about a new kind that has no case.
    switch (kind) {
        case K::Null:
        case K::NullOrError:
        case K::NoReply:
            return std::is_same_v<V, base::Status>;
        case K::String:
        case K::StringOrError:
            return std::is_same_v<V, base::Result<std::string>>;
        case K::Bool:
        case K::BoolOrError:
            return std::is_same_v<V, base::Result<bool>>;
        case K::OpenResult:
            return std::is_same_v<V, base::Result<commands::custom_dir::OpenResult>>;
        case K::Number:
            return std::is_same_v<V, base::Result<std::uint64_t>>;
        case K::QrCodeList:
            return std::is_same_v<V, base::Result<std::vector<commands::screenshot::QrCodeResult>>>;
        case K::AudioDeviceList:
            return std::is_same_v<V, base::Result<commands::screen_recording::AudioDeviceList>>;
        case K::ScrollPreview:
            return std::is_same_v<
                V, base::Result<std::optional<commands::scroll_screenshot::ScrollPreview>>>;
    }
    // Reached only by a value that matches no case; such a kind fits no handler.
    return false;
}
