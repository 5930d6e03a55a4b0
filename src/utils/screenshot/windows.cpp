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

fw::Json list_capturable_windows(const fw::AppHandle& app, const helper::MonitorLayout& layout,
                                 double origin_x, double origin_y) {
    const std::int64_t ox = helper::saturating_i32(origin_x);
    const std::int64_t oy = helper::saturating_i32(origin_y);
    fw::Json out = fw::Json::array();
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
            out.push_back(
                fw::Json::array({w.title, clamp_i32(w.frame.x - ox), clamp_i32(w.frame.y - oy),
                                 clamp_i32(w.frame.width), clamp_i32(w.frame.height),
                                 clamp_i32(count - std::int64_t{w.level})}));
        }
    }
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const auto& m = layout.monitors[i];
        out.push_back(
            fw::Json::array({"桌面 - 显示器 " + layout.monitor_ids[i],
                             clamp_i32(m.x.value_or(0) - ox), clamp_i32(m.y.value_or(0) - oy),
                             clamp_i32(m.width.value_or(0)), clamp_i32(m.height.value_or(0)), 0}));
    }
    return out;
}

std::optional<base::ScreenArea> window_at(const fw::Json& windows, double x, double y) {
    std::optional<base::ScreenArea> best;
    double best_level = 0;
    if (!windows.is_array()) return best;
    for (const auto& w : windows) {
        if (!w.is_array() || w.size() < 6) continue;
        bool numbers = true;
        for (std::size_t i = 1; i < 6; ++i) numbers = numbers && w[i].is_number();
        if (!numbers) continue;
        const double wx = w[1].get<double>(), wy = w[2].get<double>();
        const double ww = w[3].get<double>(), wh = w[4].get<double>(), level = w[5].get<double>();
        if (ww < 0 || wh < 0 || x < wx || x > wx + ww || y < wy || y > wy + wh) continue;
        if (best && level < best_level) continue;
        best = base::ScreenArea{helper::saturating_i32(wx), helper::saturating_i32(wy),
                                saturating_u32(ww), saturating_u32(wh)};
        best_level = level;
    }
    return best;
}

// Main thread, before the panel shows a new frozen picture: the page highlights the window
// under the pointer once it has the capture, a frame or more after the panel shows; the panel

}  // namespace nv_screenshot_lib::utils::screenshot
