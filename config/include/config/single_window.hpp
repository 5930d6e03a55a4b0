#pragma once
// What the installer and the uninstall feedback tool share in their built-in configuration:
// both are one frameless page in a window `main`, whose page may call the same framework
// operations (the dialogs aside), with the suite's icon, and whose service addresses a test
// build may take from the environment.
#include <initializer_list>
#include <string>
#include <string_view>

#include "config/setting.hpp"
#include "fw/config.hpp"

namespace kelvo::config::single_window {

// `main` (logical pixels): frameless, transparent with a shadow, not resizable, created hidden
// (its page shows it once loaded) and centred.
fw::WindowConfig main_window(std::string title, double width, double height);

// The grants of the page of `main`: the framework's default sets of app, event, menu, path,
// resources and tray, its window set with dragging, four OS facts, and the dialog operations
// named here. Nothing that shows, hides, moves or closes the window, and no file system.
fw::Permissions permissions(std::initializer_list<std::string_view> dialog_operations);

// The suite's window icon, 48 x 48 RGBA.
void set_suite_icon(fw::Context& ctx);

// The build settings, as the main program reads them.
using kelvo::config::setting;

}  // namespace kelvo::config::single_window
