#pragma once
// Builds one command-table entry from a typed handler through the framework's typed command
// path (fw/command.hpp): the handler's parameters give the keyed argument kinds and the injected
// values, its result whether it runs at once or as one task per call. This file adds only what
// is the program's own: its managed state as an injected value and the reply kinds.
//
// A row names the handler once, and the command's name is the handler's own name, so a row
// cannot name one command and bind another's handler:
//   KELVO_COMMAND(win::close_panel, R::NullOrError, "label")
// The keys follow, one per keyed parameter in reading order (checked when compiling).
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

template <>
struct fw::Injected<nv_screenshot_lib::SharedState> {
    static constexpr std::string_view name = "state";
    static nv_screenshot_lib::SharedState* get(const AppHandle& app, const Invoke&) {
        return &app.state<nv_screenshot_lib::SharedState>();
    }
};

namespace nv_screenshot_lib::entry {

template <class V, ReplyKind K>
constexpr bool reply_fits() {
    switch (K) {
        case ReplyKind::Null:
        case ReplyKind::NullOrError:
        case ReplyKind::NoReply:
            return std::is_same_v<V, base::Status>;
        case ReplyKind::String:
        case ReplyKind::StringOrError:
            return std::is_same_v<V, base::Result<std::string>>;
        case ReplyKind::Bool:
        case ReplyKind::BoolOrError:
            return std::is_same_v<V, base::Result<bool>>;
        case ReplyKind::OpenResult:
            return std::is_same_v<V, base::Result<commands::custom_dir::OpenResult>>;
        case ReplyKind::Number:
            return std::is_same_v<V, base::Result<std::uint64_t>>;
        case ReplyKind::QrCodeList:
            return std::is_same_v<V, base::Result<std::vector<commands::screenshot::QrCodeResult>>>;
        case ReplyKind::AudioDeviceList:
            return std::is_same_v<V, base::Result<commands::screen_recording::AudioDeviceList>>;
        case ReplyKind::ScrollPreview:
            return std::is_same_v<V, base::Result<commands::scroll_screenshot::ScrollPreview>>;
    }
    return false;
}

// "win::close_panel" -> "close_panel"
constexpr std::string_view unqualified(std::string_view handler) {
    const auto colon = handler.rfind(':');
    return colon == std::string_view::npos ? handler : handler.substr(colon + 1);
}

template <auto Fn, ReplyKind Reply, std::size_t N>
Command command(std::string_view name, fw::Keys<N> keys) {
    using H = fw::Handler<decltype(Fn)>;
    static_assert(N == H::keyed, "one key per keyed parameter of the handler");
    static_assert(reply_fits<typename H::reply, Reply>(),
                  "the handler's result does not give this reply");
    Command c;
    c.name = name;
    c.mode = H::is_async ? CommandMode::Async : CommandMode::Sync;
    c.params = H::describe(keys);
    c.reply = Reply;
    c.dispatch = [keys](const fw::AppHandle& app, fw::Invoke& call) {
        fw::run_command(app, call, keys, Fn);
    };
    c.read_only = [keys](const fw::AppHandle& app, const fw::Invoke& call) {
        return H::probe(app, call, keys);
    };
    return c;
}

}  // namespace nv_screenshot_lib::entry

#define KELVO_COMMAND(handler, reply, ...)                \
    ::nv_screenshot_lib::entry::command<&handler, reply>( \
        ::nv_screenshot_lib::entry::unqualified(#handler), ::fw::keys(__VA_ARGS__))
