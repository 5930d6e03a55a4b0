#include "utils/screenshot/windows.hpp"

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "utils/screenshot/capture.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace platform = kelvo::platform;
using base::clamp_i32;
using base::saturating_u32;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";

}  // namespace

events::WindowPositions list_capturable_windows(const fw::AppHandle& app,
                                                const helper::MonitorLayout& layout,
                                                double origin_x, double origin_y) {
    const std::int64_t ox = helper::saturating_i32(origin_x);
    const std::int64_t oy = helper::saturating_i32(origin_y);
    events::WindowPositions out;
    auto listed = capture_services(app)->list_windows();
    if (!listed) {
        base::log::error(kTarget, "枚举窗口失败");
        base::log::error(kTarget, "[list_capturable_windows] {}", listed.error());
    } else {
        // The lister counts from the top (0); here a greater level is nearer the top, and every
        // window stands above the desktop entries (level 0).
        const std::int64_t count = static_cast<std::int64_t>(listed->size());
        for (const auto& w : *listed) {
            if (w.title.empty() || w.type == platform::WindowType::Desktop) continue;
            out.push_back({w.title, double(clamp_i32(w.frame.x - ox)),
                           double(clamp_i32(w.frame.y - oy)), double(clamp_i32(w.frame.width)),
                           double(clamp_i32(w.frame.height)),
                           double(clamp_i32(count - std::int64_t{w.level}))});
        }
    }
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const auto& m = layout.monitors[i];
        out.push_back(
            {"桌面 - 显示器 " + layout.monitor_ids[i], double(clamp_i32(m.x.value_or(0) - ox)),
             double(clamp_i32(m.y.value_or(0) - oy)), double(clamp_i32(m.width.value_or(0))),
             double(clamp_i32(m.height.value_or(0))), 0});
    }
    return out;
}

std::optional<base::ScreenArea> window_at(const events::WindowPositions& windows, double x,
                                          double y) {
    std::optional<base::ScreenArea> best;
    double best_level = 0;
    for (const auto& w : windows) {
        if (w.width < 0 || w.height < 0 || x < w.x || x > w.x + w.width || y < w.y ||
            y > w.y + w.height)
            continue;
        if (best && w.level < best_level) continue;
        best = base::ScreenArea{helper::saturating_i32(w.x), helper::saturating_i32(w.y),
                                saturating_u32(w.width), saturating_u32(w.height)};
        best_level = w.level;
    }
    return best;
}

// Main thread, before the panel shows a new frozen picture: the page highlights the window
// under the pointer once it has the capture, a frame or more after the panel shows; the panel

}  // namespace nv_screenshot_lib::utils::screenshot
