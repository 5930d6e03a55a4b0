#pragma once
// Page commands of windows and panels.
#include <string>

#include "fw/app.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"
#include "fw/window.hpp"

namespace nv_screenshot_lib::commands::win {

fw::Status close_ai_dialog_window(const fw::AppHandle& app, std::string label);
fw::Status close_panel(const fw::AppHandle& app, std::string label);
fw::Task<fw::Status> create_window(fw::AppHandle app, std::string label);
// Acts on the window that called: "minimize" minimises it, "maximize" maximises or restores it;
// any other action (also "close": the page closes its window itself) fails with "Invalid action".
fw::Task<fw::Status> handle_window_action(fw::Window window, std::string action);
fw::Status hide_fullscreen_panel(const fw::AppHandle& app, std::string panel_type,
                                 std::string flag);
fw::Status hide_panel(const fw::AppHandle& app, std::string label);
fw::Status refresh_pin_window(const fw::AppHandle& app, std::string label);
fw::Status set_feedback_device_info(const fw::AppHandle& app);
fw::Status show_modal_window(const fw::AppHandle& app, std::string modal_type, std::string title,
                             std::string message, std::string monitor_id, std::string label);
fw::Status show_toast_window(const fw::AppHandle& app, std::string toast_type, std::string message,
                             std::string monitor_id);
fw::Status show_window(const fw::AppHandle& app, std::string label);

}  // namespace nv_screenshot_lib::commands::win
