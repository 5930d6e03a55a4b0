#pragma once
// The window list that a capture's overlay page highlights windows from.
#include <optional>

#include "base/geometry.hpp"
#include "fw/app.hpp"
#include "lib/events.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::utils::screenshot {

// The `screenshot_window_positions` payload: [title, x, y, width, height, level] per window, top
// of the stack first, positions relative to the desktop origin (device pixels), a greater level
// nearer the top; then one desktop entry per monitor at level 0.
events::WindowPositions list_capturable_windows(const fw::AppHandle& app,
                                                const utils::helper::MonitorLayout& layout,
                                                double origin_x, double origin_y);

// The entry of a window list (list_capturable_windows) that the overlay's page highlights
// under a point of the panel (device pixels from its origin): of those holding it, edges
// included, the greatest level, the later among equals; none when no entry holds it.
std::optional<base::ScreenArea> window_at(const events::WindowPositions& windows, double x,
                                          double y);

}  // namespace nv_screenshot_lib::utils::screenshot
