#pragma once
// Start-up work of the main window.
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace nv_screenshot_lib::setup::win {

// Shows and focuses `main` once its page has reported itself loaded (at the latest a few
// seconds on), unless an argument is exactly "--autostart" (a start at login). Call it once, at
// the start, before the loop runs.
void setup_main_window(const fw::AppHandle& app);
void setup_main_window(const fw::AppHandle& app, const std::vector<std::string>& args);

}  // namespace nv_screenshot_lib::setup::win
