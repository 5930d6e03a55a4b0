#pragma once
// The page commands of setup_wizard as one table (fw/command_table.hpp): the dispatcher, the
// readers of their arguments, the page's typings (web/src/pages/setupWizard/commands.ts) and the
// conformance tests are derived from it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/command_table.hpp"
#include "progress.hpp"

namespace setup_wizard {

// What a successful call answers with ("OrError": the handler may also fail with a text).
enum class ReplyKind {
    Null,
    NullOrError,
    String,
    // [percent, message]
    InstallProgress,
    // [install folder, version, whether a version is installed]
    InstallationInfo,
};

using Command = fw::TableCommand<ReplyKind>;
using CommandTable = fw::CommandTable<ReplyKind>;

// The thirteen commands, sorted by name.
const CommandTable& command_table();

// The events the install sends to the page, with their payloads' TypeScript types; the page's
// typed listen (web/src/pages/setupWizard/events.ts) is written from it.
const fw::EventTable& event_table();

// Answers a call of one of the thirteen commands (names compared exactly) and returns true;
// false for any other name, which the framework then refuses.
bool installer_invoke_handler(const fw::AppHandle& app, fw::Invoke& call);

// The hand-over file's bytes: the folder, CR LF, "1" or "0", as GBK.
std::string install_path_file_content(const std::string& folder, bool create_shortcut);

inline constexpr const char* kInstallPathFile = "custom_install_path.txt";

}  // namespace setup_wizard

template <>
struct fw::ReplyKinds<setup_wizard::ReplyKind> {
    template <class V>
    static constexpr bool fits(setup_wizard::ReplyKind kind) {
        using K = setup_wizard::ReplyKind;
        switch (kind) {
            case K::Null:
            case K::NullOrError:
                return std::is_same_v<V, base::Status>;
            case K::String:
                return std::is_same_v<V, base::Result<std::string>>;
            case K::InstallProgress:
                return std::is_same_v<V, base::Result<setup_wizard::InstallProgress>>;
            case K::InstallationInfo:
                return std::is_same_v<V, base::Result<std::tuple<std::string, std::string, bool>>>;
        }
        return false;
    }
    // Every reply's type follows from its handler's result.
    static std::string_view type_script(setup_wizard::ReplyKind /*kind*/) { return ""; }
};
