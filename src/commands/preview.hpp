#pragma once
// Page commands of the preview window.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::preview {

base::Status show_other_image(const fw::AppHandle& app, std::string op_type, std::string image_url);
// real_path is read last: a call lacking both mode and realPath names mode.
fw::Task<base::Status> show_preview_window(fw::AppHandle app, std::string img_url,
                                           std::string image_name, std::string mode,
                                           std::optional<bool> from_pin, std::string real_path);

}  // namespace nv_screenshot_lib::commands::preview
