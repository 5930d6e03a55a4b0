#pragma once
// Giving the keyboard focus back to an overlay that is on screen: the capture overlay and the
// recording overlay ask for it from their pages, and a panel that was just shown gets it once
// more after the window manager has settled.
#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::window::focus {

// Focuses `screenshot_panel_all` when it exists and is visible; the test and the focus are one
// step on the main thread. Nothing happens otherwise. Never fails.
base::Status refocus_capture_overlay(const fw::AppHandle& app);
// Focuses `screen_recording_panel_all` when it exists and is visible. Never fails.
base::Status refocus_recording_overlay(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::window::focus
