#pragma once
// The four page commands of the uninstall feedback tool, answered by one handler:
//
//   do_uninstall {reason: string[], text, contactType, contact: string, deleteData: bool}
//       hides `main`, appends the feedback record, starts the real uninstaller and resolves
//       null; a thread then waits for the started process and ends the tool. When nothing
//       could be started, `main` comes back and the call fails with the reason, so the page
//       can say so and the user can try again or close the tool.
//   complete_uninstall {tip: string}
//       an empty tip ends the tool at once; otherwise `main` is hidden, the tip is shown in a
//       message dialog ("提示") and the tool ends once the dialog is closed.
//   get_device_id {}  -> the device identifier
//   show_main_window {}  shows `main`
//
// Arguments are read in that order before any effect; the first missing or mistyped one fails
// the call. Any other name is left to the framework, which refuses it. The commands are one
// table (fw/command_table.hpp), from which the page's typings are written
// (web/src/pages/exitSurvey/commands.ts).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/command_table.hpp"
#include "platform/uninstaller.hpp"

namespace exit_survey {

// What the commands reach outside the application; the tests pass their own.
struct FeedbackServices {
    // The folder of the feedback record file; none: no record is written.
    std::function<std::optional<std::filesystem::path>()> record_folder;
    std::function<kelvo::platform::UninstallerLaunch(bool delete_data)> launch_uninstaller;
    std::function<base::Result<std::string>()> device_id;
    std::function<std::chrono::system_clock::time_point()> now;
};

// The home folder, the real uninstaller beside the program, the machine's identifier.
FeedbackServices system_services();

// What a successful call answers with ("OrError": the handler may also fail with a text).
enum class ReplyKind { Null, NullOrError, String };

using Command = fw::TableCommand<ReplyKind>;
using CommandTable = fw::CommandTable<ReplyKind>;

// The four commands, sorted by name.
const CommandTable& command_table();

// The application's command handler. The commands use the services that the application
// manages (a FeedbackServices), or the system's when it manages none.
bool feedback_invoke_handler(const fw::AppHandle& app, fw::Invoke& call);

}  // namespace exit_survey

template <>
struct fw::Injected<exit_survey::FeedbackServices> {
    static constexpr std::string_view name = "services";
    static const exit_survey::FeedbackServices* get(const AppHandle& app, const Invoke&);
};

template <>
struct fw::ReplyKinds<exit_survey::ReplyKind> {
    template <class V>
    static constexpr bool fits(exit_survey::ReplyKind kind) {
        switch (kind) {
            case exit_survey::ReplyKind::Null:
            case exit_survey::ReplyKind::NullOrError:
                return std::is_same_v<V, base::Status>;
            case exit_survey::ReplyKind::String:
                return std::is_same_v<V, base::Result<std::string>>;
        }
        return false;
    }
    // Every reply's type follows from its handler's result.
    static std::string_view type_script(exit_survey::ReplyKind) { return ""; }
};
