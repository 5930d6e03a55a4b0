#pragma once
// The tray icon and its menu.
#include "fw/app.hpp"

namespace nv_screenshot_lib::setup::tray {

// A menu item of the tray whose text or shortcut label changes while the menu exists. Stands in
// for the framework's shared menu-item handle until the tray is built.
struct TrayMenuItem {};

// Builds the tray icon and menu unless `hide_status_bar_icon` is true, and stores the six item
// handles in AppState.
void setup_tray(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::tray
