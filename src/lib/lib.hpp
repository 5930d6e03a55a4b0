#pragma once
// Start-up of kelvo-screenshot and the rules it installs.
#include <ctime>
#include <string>

#include "base/log.hpp"
#include "fw/app.hpp"
#include "fw/window.hpp"

namespace nv_screenshot_lib {

// Assembles the application and runs its event loop; returns the exit code once the program
// has exited and its background work has ended.
int run();

// Everything run() installs that does not depend on the real desktop: the managed AppState, the
// window-event rule, the command dispatcher and the set-up hook. The plug-ins, the
// configuration and the window backend are the caller's.
void install_shell(fw::Builder& builder);

// "[%Y-%m-%d %H:%M:%S] [LEVEL] message"
std::string log_line_format(const base::log::Record& record, const std::tm& local_time);

// Builds the built-in configuration on a thread with an 8 MiB stack and waits for it.
fw::Context build_context_thread();

// The set-up sequence, once, on the main thread, after `main` exists. Each step logs its own
// failures and the next one runs, except the start-at-login plug-in that cannot be added and a
// tray menu that cannot be built: these fail the set-up, which ends the program.
base::Status setup_app(const fw::AppHandle& app);

// Window-close rule: a close request on `main` or on a whole-desktop panel (a label beginning
// "screenshot_panel_", "screen_recording_panel_" or "scroll_screenshot_panel_") hides the
// window and keeps it; every other window closes.
void on_window_event(const fw::Window& window, fw::WindowEvent& event);
// Whether the close rule keeps a window of that label (hidden).
bool hides_on_close(const std::string& label);

// Exit rule: cancels a recording in progress, keeps the program running while a local model
// install really runs, else stops the local model server and lets the exit go ahead.
void on_run_event(const fw::AppHandle& app, fw::RunEvent& event);

}  // namespace nv_screenshot_lib
