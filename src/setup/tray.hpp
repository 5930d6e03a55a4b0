#pragma once
// The tray icon and its menu.
#include "fw/app.hpp"
#include "fw/tray.hpp"

namespace nv_screenshot_lib::setup::tray {

// A menu item of the tray whose text or shortcut label changes while the program runs: the same
// shared object that sits in the menu. Set at every start, also while the icon is hidden; a
// change through it then has no visible effect.
using TrayMenuItem = fw::MenuItemHandle;

// Builds the tray icon and menu unless `hide_status_bar_icon` is true, and stores the six item
// handles in AppState. Main thread, once, inside the set-up sequence.
void setup_tray(const fw::AppHandle& app);

// The framework's callbacks of the icon and of the menu; main thread.
void on_tray_icon_event(const fw::AppHandle& app, const fw::TrayIconEvent& event);
void on_tray_menu_event(const fw::AppHandle& app, const fw::TrayMenuEvent& event);

// True only while the settings key `forbidden` holds the boolean true (a forced update, or the
// update page downloading).
bool is_forbidden(const fw::AppHandle& app);

// Body of the thread that the `screenshot` item starts: the menu closes before the capture
// overlay grabs the screen.
void tray_screenshot_thread(fw::AppHandle app);

}  // namespace nv_screenshot_lib::setup::tray
