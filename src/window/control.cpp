/*
 * Computes where windows, toasts, modals and control bars go, and applies show, focus, size and
 * position requests to windows looked up by label. The arithmetic functions touch no window:
 * monitor data is first reduced to a MonitorGeometry, positions are worked out in double, and only
 * the last step rounds or truncates to 32 bits. The window functions fetch a handle for the label
 * on each call and turn a missing window into an error, false or a no-op. Page events connect to
 * this through one-shot listeners, which have to be registered before the page can send its event.
 */
#include "window/control.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/print.hpp"
#include "lib/clock.hpp"
#include "window/focus.hpp"

namespace nv_screenshot_lib::window::control {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::window::control";

// Searching backwards from index 0 can only match at the very start, so a long label is not
// scanned for the prefix further in.
bool starts_with(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::int64_t now_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- placement arithmetic -------------------------------------------------------------------

MonitorGeometry geometry_of(const utils::helper::Monitor& m) {
    MonitorGeometry g;
    // The fallback must not be zero, because toast_position and modal_position divide by the
    // scale.
    g.scale_factor = m.scale_factor ? static_cast<double>(*m.scale_factor) : 1.0;
    g.x = m.x.value_or(0);
    g.y = m.y.value_or(0);
    g.width = m.width.value_or(0);
    g.height = m.height.value_or(0);
    return g;
}

MonitorGeometry geometry_of(const base::MonitorInfo& m) {
    return {m.scale_factor, m.position.x, m.position.y, m.size.width, m.size.height};
}

std::int32_t round_to_i32(double v) {
    // std::round rounds halves away from zero.
    return utils::helper::saturating_i32(std::isnan(v) ? v : std::round(v));
}

base::PhysicalPosition to_physical(base::LogicalPosition p, double scale) {
    return {round_to_i32(p.x * scale), round_to_i32(p.y * scale)};
}

// Both sizes become double before the subtraction; as unsigned values, a window larger than the
// monitor would wrap instead of giving a negative margin. For a 1920 x 1080 monitor at (0, 0), a
// 401 x 300 window and an offset of 50, x is 759.5, rounded to 760, and y is 390 - 50 = 340.
base::PhysicalPosition centered_on_monitor(const MonitorGeometry& m, base::PhysicalSize window,
                                           double upward_offset) {
    double x = (double(m.width) - double(window.width)) * 0.5 + m.x;
    double y = (double(m.height) - double(window.height)) * 0.5 + m.y - upward_offset;
    return {round_to_i32(x), round_to_i32(y)};
}

// The window's size is scaled up while the monitor's is already physical. At scale 1.5 a 420 x 440
// window covers 630 x 660 pixels, so on a 1920 x 1080 monitor at (0, 0) it goes to (645, 210).
base::PhysicalPosition centered_in_screen(const MonitorGeometry& m, double width, double height) {
    double s = m.scale_factor;
    double x = (double(m.width) - width * s) / 2 + m.x;
    double y = (double(m.height) - height * s) / 2 + m.y;
    return {round_to_i32(x), round_to_i32(y)};
}

// The monitor's origin is divided by the scale along with its width, so the result must be turned
// back to physical with this same scale. A 3840-wide monitor at x = 3840, y = 0 with scale 2 gives
// 1920 + (1920 - 300) / 2 = 2730 logical, which is 5460 physical.
base::LogicalPosition toast_position(const MonitorGeometry& m) {
    double s = m.scale_factor;
    return {m.x / s + (m.width / s - kToastWidth) * 0.5, m.y / s + kToastTopOffset};
}

base::LogicalPosition modal_position(const MonitorGeometry& m) {
    double s = m.scale_factor;
    return {m.x / s + (m.width / s - kModalWidth) / 2, m.y / s + (m.height / s - kModalHeight) / 2};
}

// Works in absolute physical pixels. On a 1920 x 1080 desktop at (0, 0) with scale 1, a 256 x 44
// bar for an 800 x 600 region at (100, 100) goes to (644, 710). With a region height of 950 it
// would start at 1060 and end at 1104, past the limit of 1070, so it moves above the region to y =
// 46.
BarPlace bar_place_beside_region(const DesktopBox& region, const DesktopBox& desktop,
                                 double scale_factor, double bar_width, double bar_height,
                                 EdgeLines edge_lines) {
    const double scale = scale_factor > 0 ? scale_factor : 1.0;
    const double w = bar_width * scale, h = bar_height * scale, gap = 10 * scale;
    const double left = desktop.x, top = desktop.y;
    const double right = left + desktop.width, bottom = top + desktop.height;
    const auto held = [edge_lines](const char* line) {
        if (edge_lines == EdgeLines::Printed) base::print_line(std::string_view(line));
    };
    double x = left + region.x + static_cast<double>(region.width) - w;
    double y = top + region.y + static_cast<double>(region.height) + gap;
    // Below needs room for the gap under the bar as well.
    if (y + h > bottom - gap) y = top + region.y - gap - h;
    if (x + w > right) {
        x = right - w;
        held("超出右边界");
    }
    // Runs after the right-edge test so that the left edge has the last word. It applies, for
    // instance, to a region near the left edge that is narrower than the bar.
    if (left > x) {
        x = left;
        held("超出左边界");
    }
    // After the move above, this can only hold for a region that starts more than a gap below the
    // desktop's bottom edge; a bar left below its region already passed the stricter test.
    if (y + h > bottom) {
        y = bottom - h - gap;
        held("超出下边界");
    }
    // A region covering the whole desktop ends here: there is no room below, the place above is
    // negative, and the bar is put at the top edge, over the region.
    if (top > y) {
        y = top;
        held("超出上边界");
    }
    return {x, y};
}

base::PhysicalPosition truncated_position(BarPlace place) {
    // Toward zero: the bar never starts a fraction of a pixel further out than computed.
    return {utils::helper::saturating_i32(std::trunc(place.x)),
            utils::helper::saturating_i32(std::trunc(place.y))};
}

base::PhysicalPosition bar_beside_region(const DesktopBox& region, const DesktopBox& desktop,
                                         double scale_factor, double bar_width, double bar_height,
                                         EdgeLines edge_lines) {
    return truncated_position(
        bar_place_beside_region(region, desktop, scale_factor, bar_width, bar_height, edge_lines));
}

// ---- window tests -----------------------------------------------------------------------------

bool window_exists(const fw::AppHandle& app, const std::string& label) {
    // A handle may still be returned for a window that is gone, so the handle is asked as well.
    auto w = app.get_window(label);
    return w && w->exists();
}

bool is_window_visible(const fw::AppHandle& app, const std::string& label) {
    auto w = app.get_window(label);
    if (!w) return false;
    auto v = w->is_visible();
    return v && *v;
}

// ---- show and place ---------------------------------------------------------------------------

base::Status show_fullscreen_panel(const fw::AppHandle& app, const std::string& label) {
    base::log::info(kTarget, "[show_fullscreen_panel] 显示全屏面板: {}", label);
    auto w = app.get_window(label);
    if (!w) return base::err("未找到窗口");
    if (auto s = w->show(); !s) return s;
    return w->set_focus();
}

void center_window_on_monitor(const fw::Window& window, double upward_offset) {
    auto monitor = window.current_monitor();
    // Two separate cases end here: the query failed, or it succeeded but found no monitor.
    if (!monitor || !monitor->has_value()) return;
    auto size = window.outer_size();
    if (!size) return;
    auto pos = centered_on_monitor(geometry_of(**monitor), *size, upward_offset);
    if (auto s = window.set_position(pos); !s)
        base::log::error(kTarget, "[center_window_on_monitor] 设置窗口位置失败: {}", s.error());
}

bool center_window_in_cursor_screen(const fw::AppHandle& app, const fw::Window& window,
                                    double width, double height) {
    auto monitor = utils::helper::monitor_under_cursor(app);
    if (!monitor) {
        base::log::warn(kTarget, "[center_window_in_cursor_screen] 未找到鼠标所在屏幕");
        return false;
    }
    auto g = geometry_of(*monitor);
    fmt::print(
        "scale_factor: {}, monitor_x: {}, monitor_y: {}, monitor_width: {}, monitor_height: {}, "
        "win_width: {}, win_height: {}",
        g.scale_factor, g.x, g.y, g.width, g.height, width, height);
    // The text has no newline, so a buffered standard output could hold it back without the flush.
    std::fflush(stdout);
    if (auto s = window.set_position(centered_in_screen(g, width, height)); !s) {
        base::log::error(kTarget, "[center_window_in_cursor_screen] 设置窗口位置失败: {}",
                         s.error());
        return false;
    }
    return true;
}

base::Status set_logical_position(const fw::Window& window, base::LogicalPosition position,
                                  double scale_factor) {
    // The negated comparison also catches NaN, which a plain `<= 0` test would let through.
    if (!(scale_factor > 0) || !std::isfinite(scale_factor)) scale_factor = 1.0;
    return window.set_position(to_physical(position, scale_factor));
}

// ---- whole-desktop panels ---------------------------------------------------------------------

PanelPlacement place_panel_over_desktop(const fw::AppHandle& app, const std::string& label,
                                        const utils::helper::MonitorLayout& layout) {
    auto w = app.get_window(label);
    if (!w) return {base::err("未找到全屏窗口"), base::err("未找到全屏窗口")};
    PanelPlacement out;
    // The device-pixel extent is given as a logical size on purpose: the panel's page receives
    // the desktop in device pixels and lays its picture out one CSS pixel per device pixel.
    out.size = w->set_size({double(layout.width), double(layout.height)});
    // Attempted even when the resize failed, so each step's outcome is reported independently.
    out.position = w->set_position({layout.x, layout.y});
    return out;
}

// The delayed focus is scheduled even when the first show fails. The label is copied into the
// callback, since the caller's string may be gone by the time it runs.
void show_and_reactivate_panel(const fw::AppHandle& app, const std::string& label) {
    if (auto s = show_fullscreen_panel(app, label); !s)
        base::log::error(kTarget, "[show_fullscreen_panel] 显示全屏面板失败: {}: {}", label,
                         s.error());
    // Held weakly: a program that ends within the delay is not kept for the focus.
    clock_of(app)->after(kReactivateDelay, [weak = fw::WeakApp(app), label] {
        auto owner = weak.lock();
        if (!owner) return;
        if (starts_with(label, "screenshot_panel_")) {
            if (auto s = focus::refocus_capture_overlay(*owner); !s)
                base::log::warn(kTarget, "[show_and_reactivate_panel] {}: {}", label, s.error());
        } else if (starts_with(label, "screen_recording_panel_")) {
            // The general branch tests visibility first, so a window hidden during the delay is
            // not given the focus.
            if (auto s = focus::refocus_recording_overlay(*owner); !s)
                base::log::warn(kTarget, "[show_and_reactivate_panel] {}: {}", label, s.error());
        } else if (is_window_visible(*owner, label)) {
            if (auto w = owner->get_window(label)) (void)w->set_focus();
        }
    });
}

// ---- page-loaded handshake ----------------------------------------------------------------------

fw::ListenerId once_page_loaded(const fw::AppHandle& app, const std::string& label,
                                std::function<void()> handler) {
    return once_page_event(app, label, "page_loaded", std::move(handler));
}

fw::ListenerId once_page_event(const fw::AppHandle& app, const std::string& label,
                               const std::string& event, std::function<void()> handler) {
    // Shared by the listener and the registering call, because the id is known only once listen()
    // has returned while the event may arrive earlier.
    struct Slot {
        std::atomic<bool> fired{false};
        std::atomic<fw::ListenerId> id{0};
        std::function<void()> fn;
    };
    auto slot = std::make_shared<Slot>();
    slot->fn = std::move(handler);
    // The listener lives in the application: it holds the application weakly.
    fw::WeakApp weak(app);
    auto id = app.listen(event, [weak, label, slot](const fw::Event& e) {
        // The source is tested first, so another page's event does not use up the single firing.
        // The exchange lets just one delivery through, even if two arrive at once.
        if (e.source != label || slot->fired.exchange(true)) return;
        if (auto live = weak.lock()) live->unlisten(slot->id.load());
        // Moved out of the slot so that whatever the handler captured is released when it has run,
        // not when the listener is finally dropped.
        auto fn = std::move(slot->fn);
        if (fn) fn();
    });
    // The id is stored before `fired` is read, while the listener sets `fired` before it reads the
    // id. With that order at least one side sees the other's write and removes the listener;
    // swapping either pair could leave it registered.
    slot->id = id;
    // Delivered on the main thread before the id was stored: remove it now.
    if (slot->fired) app.unlisten(id);
    return id;
}

std::string unique_millis_label(const std::string& prefix) {
    static std::mutex m;
    static std::int64_t last = 0;
    std::lock_guard l(m);
    // Taking at least last + 1 also covers a system clock that is set back: with last = 1000 and a
    // clock reading of 998 the label ends in 1001. The counter is shared by all prefixes, and the
    // lock keeps two threads from taking the same value.
    std::int64_t ms = std::max(now_millis(), last + 1);
    last = ms;
    return prefix + std::to_string(ms);
}

}  // namespace nv_screenshot_lib::window::control
