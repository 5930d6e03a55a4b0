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
// the call. Any other name is left to the framework, which refuses it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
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

fw::InvokeHandler make_feedback_invoke_handler(FeedbackServices services);

// The handler over the system's services.
bool feedback_invoke_handler(const fw::AppHandle& app, fw::Invoke& call);

}  // namespace exit_survey
