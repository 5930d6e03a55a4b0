#pragma once
// Start-up work of the system services: shortcuts, start at login, the local-model hardware
// check, settings defaults and the update check.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "platform/device_id.hpp"
#include "plugins/global_shortcut.hpp"
#include "utils/diagnostics.hpp"
#include "utils/shortcuts.hpp"

namespace nv_screenshot_lib::setup::system {

// ---- global shortcuts -----------------------------------------------------------------------

// The six handlers below, for the shortcut registration (utils/shortcuts.hpp), which the
// application is built with.
utils::shortcuts::Handlers global_shortcut_handlers();

// The handlers bound to the six accelerators. `shortcut` is the registrar's rendering
// ("alt+KeyZ"); only a press acts, a release does nothing. Main thread.
void on_screenshot_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                            fw::plugins::ShortcutState state);
void on_recording_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                           fw::plugins::ShortcutState state);
void on_open_main_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                           fw::plugins::ShortcutState state);
void on_extract_text_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                              fw::plugins::ShortcutState state);
void on_translate_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                           fw::plugins::ShortcutState state);
void on_explain_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                         fw::plugins::ShortcutState state);

// ---- start at login -------------------------------------------------------------------------

// Adds the start-at-login plug-in (launch argument "--autostart") and turns start at login on
// or off by `auto_start` (default true). Fails, ending the start-up, only when the plug-in
// cannot be added; a failure to change the login item is logged and the start goes on.
base::Status init_autostart(const fw::AppHandle& app);

// ---- the rest of the start-up ---------------------------------------------------------------

// Whether the local vision model may be offered on this machine: the hardware query below
// `root` on a thread of its own (waited for), the decision with its log lines, and the answer
// stored as `device_can_use_local`. A failed query stores nothing and returns its text.
base::Result<bool> check_local_model_support(const fw::AppHandle& app,
                                             const std::filesystem::path& root = "/");
// The decision alone, from the query's record and the machine's memory (none: unreadable).
bool decide_local_model_support(const utils::diagnostics::HardwareInfo& info,
                                std::optional<std::uint64_t> total_memory_bytes);

// Stores `deviceId` (the machine below `root`; left as it was when the identifier cannot be
// computed) and the defaults of the save settings: `save_time` "permanent" for a missing or
// "init" value, `copy_auto_save` and `manual_save` true unless stored otherwise.
void init_device_id_and_save_settings(
    const fw::AppHandle& app,
    const std::filesystem::path& root = kelvo::platform::device_id::machine_root());

// The two steps above, in this order, on a detached thread: they read files of the machine and
// write the store, and the start goes on meanwhile.
void spawn_machine_checks(const fw::AppHandle& app);

// Starts the update check (utils::system::run_update_check) as a detached task that logs its
// failure.
void spawn_startup_update_check(const fw::AppHandle& app);

// Removes what an earlier run left in the pins' and previews' folders below `local_data` (the
// copies the pin windows show, the previews' working copies). Runs before any window exists, so
// that a pin or preview opened early in this run, or a main page loaded again, keeps its file.
// Entries are removed one by one without following links; a sub-folder that is not empty, or
// an entry that cannot be removed, stays (and is logged).
void clean_transient_folders(const std::filesystem::path& local_data);

}  // namespace nv_screenshot_lib::setup::system
