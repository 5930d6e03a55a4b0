#pragma once
// Closing a panel by its label, for the page command and for features that end a panel's work.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::window::panel {

// Closes the window `label`. No such window is no failure (logged as a warning); a close the
// window layer refuses fails with "关闭窗口失败: <reason>".
base::Status close_panel(const fw::AppHandle& app, const std::string& label);

}  // namespace nv_screenshot_lib::window::panel
