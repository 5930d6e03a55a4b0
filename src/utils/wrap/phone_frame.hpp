#pragma once
// Phone and tablet frames: the see-through frame window that the user drags over the desktop,
// and the capture of what lies under its screen area, across monitors where it straddles them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"
#include "platform/monitors.hpp"
#include "utils/wrap/frames.hpp"

namespace nv_screenshot_lib::utils::wrap {

// ---- the frame window -----------------------------------------------------------------------

// Opens `mobile_wrap_window_<millis>` at the frame's logical size, centred on the monitor under
// the cursor (the monitor argument is not used). Once its page reports itself loaded, the window
// is shown, centred and focused, and 100 ms later it receives `mobile_wrap_path`
// {wrapName, wrapPath}. Fails with "未找到对应的模型配置" before any window exists when the name
// is not in the table.
base::Status open_mobile_wrap_window(const fw::AppHandle& app, const std::string& wrap_name,
                                     const std::filesystem::path& frame_path,
                                     const kelvo::platform::Monitor& monitor);

// ---- the capture ----------------------------------------------------------------------------

// How the cross-monitor capture ended. Only a failure before the copy lets the caller fall back
// to a fresh capture of one monitor: a picture that could not be copied is not captured again.
struct CrossScreenOutcome {
    enum class Kind { Copied, NotCaptured, CopyFailed };
    Kind kind = Kind::NotCaptured;
    std::string error;
};

// Captures every monitor that the frame at logical (left, top) overlaps (5 s each), assembles
// them into one canvas at the scale of the monitor holding the frame's centre (logical units of
// utils/desktop_area.hpp), cuts the frame out, rounds its screen area, lays the frame image over
// it and copies the result with the monitor tag "cross_screen". NotCaptured with "单显示器环境",
// "未跨屏", "无法获取任何显示器截图" or the monitor listing's error.
CrossScreenOutcome capture_phone_frame_cross_screen(const fw::AppHandle& app,
                                                    const DeviceFrameModel& model,
                                                    std::int32_t left, std::int32_t top,
                                                    kelvo::image::Image frame);

// The command behind the frame window's capture button: closes the window `label`, waits until
// it has left the screen, then captures across monitors or, when that captured nothing, the
// monitor under the window's centre. The error texts are "未找到手机模型窗口",
// "未找到对应的模型配置" (both leave the window open), "未找到对应的显示器" or a capture or
// copy failure's own.
base::Status mobile_wrap_screenshot(const fw::AppHandle& app, const std::string& wrap_name,
                                    const std::string& label);

}  // namespace nv_screenshot_lib::utils::wrap
