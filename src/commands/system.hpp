#pragma once
// The page commands of the system services.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "lib/state.hpp"

namespace nv_screenshot_lib::commands::system {

// The program's state (lib/state.hpp) under this namespace, for the code that still names it so
// (setup/, commands/screenshot.cpp, tests); new code names it nv_screenshot_lib::SharedState.
using nv_screenshot_lib::AppState;
using nv_screenshot_lib::Guarded;
using nv_screenshot_lib::SharedState;

// Runs the update check to its end (download and silent install included); fails with
// "检查更新失败: " and the reason.
fw::Task<base::Status> check_update(fw::AppHandle app);
// Puts the file on the clipboard as a file (a file list), not as its content.
base::Status copy_file_to_clipboard(const fw::AppHandle& app, std::string path);
// Downloads the pending update with its progress sent to `update_window` as
// `update_progress` (whole percents, never above 100) and installs it; the program ends for the
// installer, or restarts after any failure of the download or the install. Without a pending
// update (no check of this run found one) it fails at once and changes nothing.
fw::Task<base::Status> download_and_install_update(fw::AppHandle app);
// Requests the end of the program with exit code 0; the exit rule decides.
base::Status exit_app(const fw::AppHandle& app);
// Installs the package the last check kept: its path is taken out of AppState whatever follows,
// the file is removed once opened, and the package is verified again before it runs.
fw::Task<base::Status> install_update(fw::AppHandle app);
base::Result<bool> safe_remove_file(const fw::AppHandle& app, std::string file_path);
base::Status switch_auto_start(const fw::AppHandle& app, SharedState& state);
base::Status sync_open_main_shortcut_event(const fw::AppHandle& app, SharedState& state);
base::Status toggle_tray_icon(const fw::AppHandle& app, bool hide);
base::Status unregister_explain_shortcut(const fw::AppHandle& app);
base::Status unregister_extract_text_shortcut(const fw::AppHandle& app);
base::Status unregister_open_main_shortcut(const fw::AppHandle& app);
base::Status unregister_recording_shortcut(const fw::AppHandle& app);
base::Status unregister_screenshot_shortcut(const fw::AppHandle& app);
base::Status unregister_translate_shortcut(const fw::AppHandle& app);
// Whether the package the last check kept is still there; forgets a file that has gone.
base::Result<bool> update_is_downloaded(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::commands::system
