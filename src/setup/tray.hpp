#pragma once
// The tray icon and its menu.
#include <optional>
#include <stop_token>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "plugins/tray.hpp"

namespace nv_screenshot_lib::setup::tray {

// A menu item of the tray whose text or shortcut label changes while the program runs: the same
// shared object that sits in the menu. Set at every start, also while the icon is hidden; a
// change through it then has no visible effect.
using TrayMenuItem = fw::MenuItemHandle;

// Creates the thirteen menu items, stores the six kept ones in AppState (also when the icon is
// hidden) and builds the menu. None when `hide_status_bar_icon` is true: no icon and no menu
// then. Fails only when the menu cannot be built.
base::Result<std::optional<fw::Menu>> build_tray_menu(const fw::AppHandle& app);

// build_tray_menu, then the tray icon with that menu. A failure to build the menu fails the
// start-up; a tray icon that cannot be created is left out and the program runs without one.
// Main thread, once, inside the set-up sequence.
base::Status setup_tray(const fw::AppHandle& app);

// The framework's callbacks of the icon and of the menu; main thread.
void on_tray_icon_event(const fw::AppHandle& app, const fw::TrayIconEvent& event);
void on_tray_menu_event(const fw::AppHandle& app, const fw::TrayMenuEvent& event);

// Body of the job that the `screenshot` item starts: the menu closes before the capture overlay
// grabs the screen. Nothing opens once the program is ending.
void tray_screenshot_thread(fw::AppHandle app, const std::stop_token& stop);

}  // namespace nv_screenshot_lib::setup::tray
