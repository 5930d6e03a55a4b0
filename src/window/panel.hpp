#pragma once
// Closing and hiding panels by their label, for the page commands and for features that end a
// panel's work.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::window::panel {

// Closes the window `label`. No such window is no failure (logged as a warning); a close the
// window layer refuses fails with "关闭窗口失败: <reason>".
base::Status close_panel(const fw::AppHandle& app, const std::string& label);

// Hides the full-screen overlay of `panel_type` ("screenshot", "scroll_screenshot", any other:
// the recording overlay) after telling its page to clear; fails with "未找到全屏窗口" when it
// does not exist. Then, when `fullscreen_closed_show_main_window` is true, shows `main` (unless
// `flag` is set) and stores the key as false. Failures after the lookup are logged only.
base::Status hide_fullscreen_panel(const fw::AppHandle& app, const std::string& panel_type,
                                   const std::string& flag);

}  // namespace nv_screenshot_lib::window::panel
