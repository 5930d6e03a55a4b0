/*
 * Answers questions about the monitors by asking a provider afresh on each call and working on the
 * returned list. The overloads that take an application pick the provider through monitor_provider
 * and forward to the ones that take a provider, where the work is done. A failed enumeration is
 * logged and then treated like an empty list, and unreadable geometry counts as 0, so an
 * unreadable name is what stops an id from being made. The cursor lookup skips the list and leaves
 * the match to the provider. The state kept between calls is the X server's provider, created
 * under a lock.
 */
#include "utils/helper.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"

namespace nv_screenshot_lib::utils::helper {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::helper";
constexpr const char* kNoMonitorInfo = "无法获取显示器信息";

// The X server's provider, made once on first use and shared by every application.
std::shared_ptr<kelvo::platform::MonitorProvider> x11_provider() {
    // The lock covers both the test and the creation, so two threads cannot each make a provider.
    // Callers get their own shared_ptr, which stays valid after the lock is gone.
    static std::mutex m;
    static std::shared_ptr<kelvo::platform::MonitorProvider> provider;
    std::lock_guard l(m);
    if (!provider) provider = kelvo::platform::x11_monitor_provider();
    return provider;
}

// The enumerated list, or empty after logging the failure.
std::vector<Monitor> enumerate(kelvo::platform::MonitorProvider& provider,
                               std::string_view failure_text) {
    auto list = provider.monitors();
    if (!list) {
        base::log::error(kTarget, "{}{}", failure_text, list.error());
        return {};
    }
    return std::move(list.value());
}

// Shortest decimal form: 1.0 prints as 1, 1.25 as 1.25.
std::string scale_text(double scale) {
    return fmt::format("{}", scale);
}

}  // namespace

// The caller gets a reference without ownership: nothing here keeps a managed launcher alive.
kelvo::platform::process::Launcher& process_launcher(const fw::AppHandle& app) {
    if (auto* managed = app.try_state<kelvo::platform::process::Launcher>()) return *managed;
    return kelvo::platform::process::system_launcher();
}

std::shared_ptr<kelvo::platform::MonitorProvider> monitor_provider(const fw::AppHandle& app) {
    // A managed MonitorService whose provider is empty falls through to the X server's.
    if (auto* own = app.try_state<MonitorService>(); own && own->provider) return own->provider;
    return x11_provider();
}

std::int32_t saturating_i32(double v) {
    // NaN compares false with both limits and would otherwise reach the cast, which is undefined
    // for it.
    if (std::isnan(v)) return 0;
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    // The limits come before the cast because casting an out-of-range double is undefined. Thus
    // 3e9 gives 2147483647 and -3.7 gives -3.
    if (v <= kMin) return std::numeric_limits<std::int32_t>::min();
    if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);  // truncates toward zero
}

base::Result<std::string> monitor_id(const Monitor& monitor) {
    if (!monitor.name)
        return base::err(fmt::format("无法读取显示器名称: {}", monitor.name.error()));
    // A monitor named "DP 1" at (1920, 0) with 1920 x 1080 hashes "DP11920019201080". Position and
    // size are part of the text, so moving a monitor or changing its resolution changes its id.
    std::string text;
    for (char c : monitor.name.value())
        if (c != ' ') text.push_back(c);
    text += fmt::format("{}{}{}{}", monitor.x.value_or(0), monitor.y.value_or(0),
                        monitor.width.value_or(0), monitor.height.value_or(0));
    // GLib allocates the hex string and the caller owns it, hence the copy before g_free.
    gchar* hex = g_compute_checksum_for_data(
        G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(text.data()), text.size());
    std::string id(hex);
    g_free(hex);
    return id;
}

base::Result<MonitorLayout> get_all_monitors(const fw::AppHandle& app, bool is_setup) {
    // The temporary shared_ptr lives until the full expression ends, which keeps the provider
    // alive during the call.
    return get_all_monitors(*monitor_provider(app), is_setup);
}

base::Result<MonitorLayout> get_all_monitors(kelvo::platform::MonitorProvider& provider,
                                             bool is_setup) {
    const std::string_view prefix = is_setup ? "[Setup] " : "";
    auto monitors = enumerate(provider, "[显示器] 获取显示器列表失败: ");
    MonitorLayout layout;
    // The layout returned here has a default size but empty lists, so callers must not index them.
    if (monitors.empty()) {
        base::log::error(kTarget, "[显示器] 没有找到任何显示器");
        return layout;
    }
    // The extremes start inverted so that the first monitor replaces all four; the return above
    // guarantees there is one.
    std::int32_t left = std::numeric_limits<std::int32_t>::max();
    std::int32_t top = std::numeric_limits<std::int32_t>::max();
    std::int32_t right = std::numeric_limits<std::int32_t>::min();
    std::int32_t bottom = std::numeric_limits<std::int32_t>::min();
    double main_scale = 1.0;
    for (const auto& m : monitors) {
        auto id = monitor_id(m);
        // One unreadable name fails the whole layout rather than skipping the monitor, which keeps
        // the ids parallel to the monitors.
        if (!id) return base::err(id.error());
        double scale = m.scale_factor ? static_cast<double>(*m.scale_factor) : 1.0;
        std::int32_t x = m.x.value_or(0), y = m.y.value_or(0);
        std::uint32_t w = m.width.value_or(0), h = m.height.value_or(0);
        // With several monitors at the origin the last one wins; with none the scale stays 1.0.
        if (x == 0 && y == 0) main_scale = scale;
        // Edges in 64 bits, kept within 32: a monitor's far edge cannot lie beyond them.
        auto clamp32 = [](std::int64_t v) {
            return static_cast<std::int32_t>(
                std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
        };
        left = std::min(left, x);
        top = std::min(top, y);
        // Widening x first also keeps the sum signed: in 32 bits, x = -1920 plus an unsigned width
        // of 1000 would wrap to 4294966376 instead of -920.
        right = std::max(right, clamp32(std::int64_t{x} + w));
        bottom = std::max(bottom, clamp32(std::int64_t{y} + h));
        layout.monitor_ids.push_back(*id);
        base::log::info(kTarget,
                        "{}[get_all_monitors] 显示器 {} 信息: scale_factor {}, x {} {}, y {} {}, "
                        "width {} {}, height {} {}",
                        prefix, *id, scale_text(scale), x, x, y, y, w, w, h, h);
    }
    // The distance can exceed 32 bits even when both edges fit. Two 1920-wide monitors at -1920
    // and 0 give 1920 - (-1920) = 3840.
    auto span = [](std::int32_t lo, std::int32_t hi) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(
            std::int64_t{hi} - lo, 0, std::numeric_limits<std::int32_t>::max()));
    };
    layout.x = left;
    layout.y = top;
    layout.width = span(left, right);
    layout.height = span(top, bottom);
    layout.main_scale_factor = main_scale;
    base::log::info(kTarget,
                    "{}[get_all_monitors] 所有显示器计算结果: 起始点: x:{}, y:{}, 宽度: {}, 高度: "
                    "{}, 主缩放比例: {}",
                    prefix, layout.x, layout.y, layout.width, layout.height,
                    scale_text(main_scale));
    // Moved last, since the loop above still reads the list.
    layout.monitors = std::move(monitors);
    return layout;
}

base::Result<MonitorAtPoint> monitor_at_point(const fw::AppHandle& app, std::int32_t x,
                                              std::int32_t y) {
    return monitor_at_point(*monitor_provider(app), x, y);
}

base::Result<MonitorAtPoint> monitor_at_point(kelvo::platform::MonitorProvider& provider,
                                              std::int32_t x, std::int32_t y) {
    auto monitors = enumerate(provider, "[显示器] 获取显示器列表失败: ");
    if (monitors.empty()) {
        base::log::error(kTarget, "[显示器] 没有找到任何显示器，返回默认值");
        return MonitorAtPoint{};
    }
    const Monitor* hit = nullptr;
    for (const auto& m : monitors) {
        // In 64 bits the far edge mx + mw can neither overflow nor turn unsigned when mx is
        // negative.
        std::int64_t mx = m.x.value_or(0), my = m.y.value_or(0);
        std::int64_t mw = m.width.value_or(0), mh = m.height.value_or(0);
        if (mx <= x && x <= mx + mw && my <= y && y <= my + mh) {
            hit = &m;
            break;
        }
    }
    if (!hit) {
        base::log::error(kTarget, "[显示器] 未找到包含坐标({}, {})的显示器，使用第一个显示器", x,
                         y);
        // The pointer refers into the local list, so the values needed are copied out before
        // returning.
        hit = &monitors.front();
    }
    auto id = monitor_id(*hit);
    if (!id) return base::err(id.error());
    MonitorAtPoint out;
    out.scale_factor = hit->scale_factor ? static_cast<double>(*hit->scale_factor) : 1.0;
    out.x = hit->x.value_or(0);
    out.y = hit->y.value_or(0);
    out.id = *id;
    return out;
}

base::Result<Monitor> monitor_at_point_retry(const fw::AppHandle& app, std::int32_t x,
                                             std::int32_t y) {
    return monitor_at_point_retry(*monitor_provider(app), x, y);
}

base::Result<Monitor> monitor_at_point_retry(kelvo::platform::MonitorProvider& provider,
                                             std::int32_t x, std::int32_t y) {
    auto monitors = enumerate(provider, "[显示器] 获取显示器列表失败: ");
    if (!monitors.empty()) {
        for (auto& m : monitors) {
            std::int64_t mx = m.x.value_or(0), my = m.y.value_or(0);
            std::int64_t mw = m.width.value_or(0), mh = m.height.value_or(0);
            // With monitors 1920 wide at 0 and 1920, x = 1920 belongs to the second one here. A
            // monitor of zero width or height never matches.
            if (mx <= x && x < mx + mw && my <= y && y < my + mh) return std::move(m);
        }
        base::log::error(kTarget, "[显示器] 未找到包含坐标({}, {})的显示器", x, y);
        return std::move(monitors.front());
    }
    base::log::error(kTarget, "[显示器] 没有找到任何显示器，返回默认显示器");
    // This second try takes the first monitor without testing the point. The provider's own error
    // goes to the log, while the caller gets the same fixed text for a failure and for an empty
    // list.
    auto again = provider.monitors();
    if (!again) {
        base::log::error(kTarget, "[显示器] 重新获取显示器列表失败: {}", again.error());
        return base::err(kNoMonitorInfo);
    }
    if (again->empty()) {
        base::log::error(kTarget, "[显示器] 重新获取显示器列表仍然为空");
        return base::err(kNoMonitorInfo);
    }
    return std::move(again->front());
}

// The X server gives the cursor in the same coordinates as the monitors; the window layer's
// answer would need a round trip through the main thread.
base::Result<Monitor> monitor_under_cursor(const fw::AppHandle& app) {
    return monitor_under_cursor(*monitor_provider(app));
}

base::Result<Monitor> monitor_under_cursor(kelvo::platform::MonitorProvider& provider) {
    auto* p = &provider;
    auto pos = p->cursor_position();
    if (!pos) return base::err(fmt::format("获取鼠标位置失败: {}", pos.error()));
    // The provider decides which monitor holds the point, so the edge rules of the functions above
    // do not apply here.
    auto m = p->monitor_at(saturating_i32(pos->x), saturating_i32(pos->y));
    if (!m) return base::err(fmt::format("获取鼠标所在显示器失败: {}", m.error()));
    return std::move(m.value());
}

}  // namespace nv_screenshot_lib::utils::helper
