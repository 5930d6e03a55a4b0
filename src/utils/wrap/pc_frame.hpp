#pragma once
// Computer frames: a fresh capture of a whole monitor laid into a laptop or monitor picture,
// copied to the clipboard and, while automatic saving is on, into the gallery.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "platform/monitors.hpp"

namespace nv_screenshot_lib::utils::wrap {

// How long a frame capture waits for one monitor's picture.
inline constexpr std::uint64_t kCaptureTimeoutSeconds = 5;

// Milliseconds since the Unix epoch; an error for a clock set before 1970.
base::Result<std::int64_t> current_time_millis();

// Where a framed capture goes into the gallery: "<millis>.png" directly in the folder that
// `custom_screenshots_path` names when it holds non-empty text, else in `Screenshots` of the
// local application data. The milliseconds are read now.
base::Result<std::filesystem::path> frame_output_path(const fw::AppHandle& app);

// Captures the monitor (after a 100 ms pause that lets the chooser leave the screen), lays the
// capture into the frame image at the monitor's scale factor and hands the picture to
// copy_image. The error texts are the lookup's "未找到对应的模型配置", the capture's, the frame
// file's or the copy's.
base::Status capture_pc_frame(const fw::AppHandle& app, std::string wrap_name,
                              const std::filesystem::path& frame_path,
                              const kelvo::platform::Monitor& monitor);

}  // namespace nv_screenshot_lib::utils::wrap
