/*
 * Places the long capture's control bar beside the selected region and builds its panel there.
 * Opening first computes the placement, then passes the position to the panel builder, and returns
 * that same placement once the build succeeds. Focus is left to a callback that gets the finished
 * window, so it is no part of the returned result.
 */
#include "utils/scrollscreen/helper/helper.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/helper.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::helper {

namespace control = window::control;

BarPlacement scroll_control_bar_placement(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                          std::uint32_t width, std::uint32_t height,
                                          std::int32_t origin_x, std::int32_t origin_y,
                                          std::uint32_t desktop_width, std::uint32_t desktop_height,
                                          double main_scale) {
    double scale = main_scale;
    if (auto m = utils::helper::monitor_under_cursor(app); m && m->scale_factor)
        scale = static_cast<double>(*m->scale_factor);
    // Written as a negated test so that NaN falls back to 1.0 too, along with zero and negative
    // factors.
    if (!(scale > 0)) scale = 1.0;
    // The selection stays relative to the desktop origin; the origin travels in this box, so don't
    // add it to x and y as well.
    const control::DesktopBox desktop{origin_x, origin_y, desktop_width, desktop_height};
    // The bar's size is passed in logical pixels with the scale beside it: at 1.5, 240 by 44
    // covers 360 by 66 device pixels.
    const auto position = control::bar_beside_region(
        {x, y, width, height}, desktop, scale, kBarWidth, kBarHeight, control::EdgeLines::Printed);
    return {position, scale};
}

base::Result<BarPlacement> open_scroll_control_bar(
    const fw::AppHandle& app, std::int32_t x, std::int32_t y, std::uint32_t width,
    std::uint32_t height, std::int32_t origin_x, std::int32_t origin_y, std::uint32_t desktop_width,
    std::uint32_t desktop_height, double main_scale) {
    base::log::info(kLogTarget, "[长截图] 打开控制条，选区: x={}，y={}，宽度={}，高度={}", x, y,
                    width, height);
    const auto placed = scroll_control_bar_placement(app, x, y, width, height, origin_x, origin_y,
                                                     desktop_width, desktop_height, main_scale);
    base::log::info(kLogTarget, "[长截图] 构建控制条（物理像素），位置: x={}, y={}",
                    placed.position.x, placed.position.y);
    // The callback captures nothing, so it may run after this call has returned.
    auto built = window::builder::runtime::build_scroll_renderbar_panel(
        app, placed.position, [](fw::Window bar) {
            base::log::info(kLogTarget, "[长截图] 长截图控制条加载完成");
            if (auto s = bar.set_focus(); !s)
                base::log::warn(kLogTarget, "[长截图] 控制条获取焦点失败: {}", s.error());
        });
    if (!built) return base::err(built.error());
    return placed;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::helper
