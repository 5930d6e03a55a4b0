#pragma once
// Page commands of the device frames (captures laid into phone and computer mock-ups).
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::wrap {

// cursor_x and cursor_y: the pointer position divided by the page's device-pixel ratio.
fw::Task<base::Status> choose_wrap_event(fw::AppHandle app, std::string wrap_name, bool is_mobile,
                                         std::int32_t cursor_x, std::int32_t cursor_y);
fw::Task<base::Status> mobile_wrap_screenshot_event(fw::AppHandle app, std::string wrap_name,
                                                    std::string label);
fw::Task<base::Status> open_choose_wrap_event(fw::AppHandle app);

}  // namespace nv_screenshot_lib::commands::wrap
