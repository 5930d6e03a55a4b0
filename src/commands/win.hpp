#pragma once
// Page commands of windows and panels.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "fw/window.hpp"

namespace nv_screenshot_lib::commands::win {

base::Status close_ai_dialog_window(const fw::AppHandle& app, std::string label);
base::Status close_panel(const fw::AppHandle& app, std::string label);
fw::Task<base::Status> create_window(fw::AppHandle app, std::string label);
// Acts on the window that called: "minimize" minimises it, "maximize" maximises or restores it;
// any other action (also "close": the page closes its window itself) fails with "Invalid action".
fw::Task<base::Status> handle_window_action(fw::Window window, std::string action);
base::Status hide_fullscreen_panel(const fw::AppHandle& app, std::string panel_type,
                                   std::string flag);
base::Status hide_panel(const fw::AppHandle& app, std::string label);
base::Status refresh_pin_window(const fw::AppHandle& app, std::string label);
base::Status set_feedback_device_info(const fw::AppHandle& app);
base::Status show_modal_window(const fw::AppHandle& app, std::string modal_type, std::string title,
                               std::string message, std::string monitor_id, std::string label);
base::Status show_toast_window(const fw::AppHandle& app, std::string toast_type,
                               std::string message, std::string monitor_id);
base::Status show_window(const fw::AppHandle& app, std::string label);

}  // namespace nv_screenshot_lib::commands::win
