#pragma once
// Native dialogs that the program's own code opens: message boxes that nobody waits for, and
// folder choosers whose answer is handled on a thread of their own. Both may be called from any
// thread, the main thread included; the dialogs themselves run on the main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "plugins/dialog.hpp"

namespace nv_screenshot_lib::window::dialogs {

// A message box with one OK button. Returns at once; a missing dialog plug-in is logged.
void show_message_box(const fw::AppHandle& app, std::string title, std::string text,
                      fw::plugins::MessageKind kind);

// A folder chooser with a title and no start folder. Returns at once; once the user has closed
// it, `then` runs on a thread of its own with the folder picked, or none when cancelled. Fails
// without opening anything when there is no dialog plug-in.
base::Status pick_folder(const fw::AppHandle& app, std::string title,
                         std::function<void(std::optional<std::filesystem::path>)> then);

}  // namespace nv_screenshot_lib::window::dialogs
