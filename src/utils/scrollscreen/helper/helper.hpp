#pragma once
// The long capture's control bar beside the selection: its place on the desktop and its
// loaded handshake.
#include <cstdint>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::helper {

inline constexpr const char* kLogTarget = "nv_screenshot_lib::utils::scrollscreen::helper";
inline constexpr const char* kBarLabel = "scroll_renderbar_panel";
// Logical pixels.
inline constexpr double kBarWidth = 240, kBarHeight = 44;

// Where the bar goes for a selection (device pixels relative to the desktop origin) on the
// virtual desktop, measured with the scale factor of the monitor under the cursor (the main
// scale factor when the cursor's monitor cannot be found): an absolute physical position, and
// the scale it was measured with.
struct BarPlacement {
    base::PhysicalPosition position;
    double scale = 1.0;
};
BarPlacement scroll_control_bar_placement(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                          std::uint32_t width, std::uint32_t height,
                                          std::int32_t origin_x, std::int32_t origin_y,
                                          std::uint32_t desktop_width, std::uint32_t desktop_height,
                                          double main_scale);

// Builds the bar `scroll_renderbar_panel` at that place (a bar left from an earlier long
// capture goes first). Once its page reports itself loaded the bar takes the keyboard focus.
// Returns where it was put.
base::Result<BarPlacement> open_scroll_control_bar(const fw::AppHandle& app, std::int32_t x,
                                                   std::int32_t y, std::uint32_t width,
                                                   std::uint32_t height, std::int32_t origin_x,
                                                   std::int32_t origin_y,
                                                   std::uint32_t desktop_width,
                                                   std::uint32_t desktop_height, double main_scale);

}  // namespace nv_screenshot_lib::utils::scrollscreen::helper
