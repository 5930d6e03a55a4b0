#pragma once
// Start-up work of the system services: shortcuts, start at login, the local-model hardware
// check, settings defaults and the update check.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "commands/system.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "platform/device_id.hpp"
#include "plugins/global_shortcut.hpp"
#include "setup/tray.hpp"
#include "utils/diagnostics.hpp"

namespace nv_screenshot_lib::setup::system {

// ---- global shortcuts -----------------------------------------------------------------------

// Releases every shortcut the program holds, records which built-in defaults another client
// holds (the six conflict lists), then gives each of the six actions the first accelerator that
// registers, the stored one first. Writes the outcome to the store (accelerator, conflict list,
// `appShortcuts`) and sends `sync_setting` to `main` per action that got one, or that the user
// left without a shortcut. Main thread; rebuilds everything from the store on each run.
void register_global_shortcuts(const fw::AppHandle& app);

// Replaces the `appShortcuts` entry of `type` by a global one for `shortcut` (none when the
// shortcut is empty or "first_registry"); the entry moves to the end of the list.
void append_app_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                         const std::string& type);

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

// Where a sync command puts the stored accelerator after re-registering.
using TrayItemField = std::optional<tray::TrayMenuItem> commands::system::AppState::*;

// The common body of the sync commands: runs register_global_shortcuts, reads `key` (default
// "first_registry") and, under the AppState lock, sets the accelerator label of the kept tray
// item to it (a value that is not an accelerator leaves the item without a label).
void sync_shortcut_label(const fw::AppHandle& app, commands::system::SharedState& state,
                         const std::string& key, TrayItemField item);

// Releases the accelerator stored under `key` unless it is empty or "first_registry"; the
// outcome is of no interest (releasing what is not held is no fault).
void release_stored_shortcut(const fw::AppHandle& app, const std::string& key);

// The seventeen annotation-toolbar actions with their default key code names, in the order in
// which they are looked up and appended.
inline constexpr std::array<std::pair<const char*, const char*>, 17> kToolShortcuts{{
    {"tools_shortcut_rectangle", "Digit1"},
    {"tools_shortcut_ellipse", "Digit2"},
    {"tools_shortcut_arrow", "Digit3"},
    {"tools_shortcut_brush", "Digit4"},
    {"tools_shortcut_mosaic", "Digit5"},
    {"tools_shortcut_text", "Digit6"},
    {"tools_shortcut_highlight", "Digit7"},
    {"tools_shortcut_serial_number", "Digit8"},
    {"tools_shortcut_color_picker", "Digit9"},
    {"tools_shortcut_extract_text", "KeyT"},
    {"tools_shortcut_translate", "KeyF"},
    {"tools_shortcut_explain", "KeyJ"},
    {"tools_shortcut_long_screenshot", "KeyC"},
    {"tools_shortcut_with_wrap", "KeyK"},
    {"tools_shortcut_pin", "KeyR"},
    {"tools_shortcut_save_as", "KeyS"},
    {"tools_shortcut_copy_to_clipboard", "Enter"},
}};

// Adds the missing annotation-toolbar shortcuts (seventeen types with their default keys) to
// `appShortcuts`; entries already there keep whatever key the user gave them.
void init_tool_shortcuts(const fw::AppHandle& app);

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
