#pragma once
// The six global shortcuts and the annotation toolbar's shortcuts in the settings store: which
// accelerator each action gets, the conflicts with other clients, the `appShortcuts` list. What
// a press does is the start-up's business: the application is built with the handlers as managed
// state (Handlers), and every registration binds those, so the commands that re-register after
// a settings change need nothing but this header.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "fw/app.hpp"
#include "lib/state.hpp"
#include "plugins/global_shortcut.hpp"

namespace nv_screenshot_lib::utils::shortcuts {

// What a press or release of one action's accelerator does. `shortcut` is the registrar's
// rendering ("alt+KeyZ"). Main thread.
using Handler =
    std::function<void(const fw::AppHandle&, const std::string&, fw::plugins::ShortcutState)>;

// Managed state of the application, one per action.
struct Handlers {
    Handler screenshot;
    Handler recording;
    Handler open_main;
    Handler extract_text;
    Handler translate;
    Handler explain;
};

// Releases every shortcut the program holds, records which built-in defaults another client
// holds (the six conflict lists), then gives each of the six actions the first accelerator that
// registers, the stored one first. Writes the outcome to the store (accelerator, conflict list,
// `appShortcuts`) and sends `sync_setting` to `main` per action that got one, or that the user
// left without a shortcut. Main thread; rebuilds everything from the store on each run. Binds
// the application's Handlers; without them it registers nothing and logs why.
void register_global_shortcuts(const fw::AppHandle& app);

// Replaces the `appShortcuts` entry of `type` by a global one for `shortcut` (none when the
// shortcut is empty or "first_registry"); the entry moves to the end of the list.
void append_app_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                         const std::string& type);

// Where a sync command puts the stored accelerator after re-registering.
using TrayItemField = std::optional<fw::MenuItemHandle> AppState::*;

// The common body of the sync commands: runs register_global_shortcuts, reads `key` (default
// "first_registry") and, under the AppState lock, sets the accelerator label of the kept tray
// item to it (a value that is not an accelerator leaves the item without a label).
void sync_shortcut_label(const fw::AppHandle& app, SharedState& state, const std::string& key,
                         TrayItemField item);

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

}  // namespace nv_screenshot_lib::utils::shortcuts
