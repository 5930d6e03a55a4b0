#pragma once
// Page commands of the long capture.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "commands/system.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::scroll_screenshot {

base::Status adjust_window_position(const fw::AppHandle& app, std::int32_t x, std::int32_t y);
base::Status cancel_scroll_screenshot_event(const fw::AppHandle& app, bool is_cancel_scroll);
base::Status drawn_scroll_screenshot_event(const fw::AppHandle& app);
base::Status hide_scroll_screenshot_panel(const fw::AppHandle& app);
// Coordinates as floats in device pixels; monitor_ids is one text, not a list.
base::Status open_scroll_screenshot_event(const fw::AppHandle& app, double x, double y,
                                          double bounds_width, double bounds_height,
                                          std::string monitor_ids);
base::Status save_scroll_screenshot(const fw::AppHandle& app, std::string monitor_id,
                                    std::string action_type, std::string file_path,
                                    std::string auto_save_path);
// Records that the long-capture overlay's page has loaded.
base::Status scroll_screenshot_panel_loaded_event(system::SharedState& state);
fw::Task<base::Status> start_scroll_screenshot_event(fw::AppHandle app, std::string label,
                                                     std::string screen_id, std::int32_t x,
                                                     std::int32_t y, std::uint32_t width,
                                                     std::uint32_t height, double scale_factor);
base::Status stop_scroll_screenshot_event(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::commands::scroll_screenshot
