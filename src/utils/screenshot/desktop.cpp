/*
 * Turns a monitor layout into one desktop-sized picture, on one of two roads. Where the panel can
 * freeze the screen, one worker per monitor reads its area of the frozen copy into a shared
 * canvas; otherwise each monitor is captured by itself, and the pictures are laid together once
 * for the panel and once for the file. desktop_of comes first, because its origin turns screen
 * positions into canvas positions. Workers share the canvas, so it is finished or copied before it
 * is passed on. Backdrop changes that follow from the background thread are posted to the main
 * thread.
 */
#include "utils/screenshot/desktop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "fw/runtime.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/capture.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace control = window::control;
using base::saturating_u32;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";
constexpr const char* kBackgroundName = "screenshot_bg_all.png";
// Used twice for each reading: it sets the common deadline, and it is the number that the time-out
// message names.
constexpr std::uint64_t kCaptureSeconds = 5;

using Clock = std::chrono::steady_clock;

// The canvas that the monitors were read into, made whole: transparent where no monitor's
// picture arrived. A worker that timed out may still write its area, so then the areas that did
// arrive move to a picture of their own (an area that shares pixels with a missing one stays
// transparent too).
std::shared_ptr<Image> finish_canvas(std::shared_ptr<Image> canvas,
                                     const std::vector<base::ScreenArea>& arrived,
                                     const std::vector<base::ScreenArea>& missing) {
    // Edges that only touch do not overlap: with one area at x 0, 1920 wide, and the next at x
    // 1920, the test 1920 < 1920 fails. The sums are made in 64 bits because a position plus a
    // width can pass the 32-bit range.
    auto overlaps = [](const base::ScreenArea& a, const base::ScreenArea& b) {
        return std::int64_t{a.x} < std::int64_t{b.x} + b.width &&
               std::int64_t{b.x} < std::int64_t{a.x} + a.width &&
               std::int64_t{a.y} < std::int64_t{b.y} + b.height &&
               std::int64_t{b.y} < std::int64_t{a.y} + a.height;
    };
    std::vector<base::ScreenArea> kept;
    for (const auto& a : arrived)
        if (std::none_of(missing.begin(), missing.end(),
                         [&](const base::ScreenArea& m) { return overlaps(a, m); }))
            kept.push_back(a);
    // A late worker still holds the old canvas and writes there, out of reach of the new picture.
    // Areas that overlap a missing one are left out because their pixels could change during the
    // copy.
    if (!missing.empty()) return std::make_shared<Image>(image::copy_areas(*canvas, kept));
    // Every worker has reported here, so the canvas can be finished in place. It was taken
    // uncleared, so whatever no monitor covered has to be wiped now.
    image::clear_outside(*canvas, kept);
    return canvas;
}

// Every monitor at once, each with its own 5 s: a hung one costs 5 s in all, not per monitor.
DesktopPixels read_desktop(const fw::AppHandle& app, const HandOver& h,
                           const std::optional<fw::FrozenScreen>& frozen) {
    const auto& layout = h.layout;
    DesktopPixels out;
    if (frozen) out.canvas = take_canvas(h.total_width, h.total_height, /*clear=*/false);
    // From screen to canvas: with the origin at x -1920, a monitor at x 0 lands at 0 - (-1920) =
    // 1920. A missing position or size counts as 0.
    auto area_in_canvas = [&](const platform::Monitor& m) {
        return base::ScreenArea{helper::saturating_i32(m.x.value_or(0) - h.origin_x),
                                helper::saturating_i32(m.y.value_or(0) - h.origin_y),
                                m.width.value_or(0), m.height.value_or(0)};
    };
    std::vector<PendingCapture> pending;
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const auto& m = layout.monitors[i];
        base::log::info(kTarget, "[截图][open_screenshot_event] 获取到的显示器: {}",
                        layout.monitor_ids[i]);
        if (out.canvas) {
            // The origin is the smallest x and y of the layout, so these offsets are not expected
            // below 0. The max guards the cast to unsigned, which would turn -1 into 4294967295.
            const auto at = area_in_canvas(m);
            pending.push_back(start_capture_into(
                app, m,
                FrozenSource{frozen->drawable, static_cast<std::int64_t>(h.origin_x),
                             static_cast<std::int64_t>(h.origin_y)},
                out.canvas, static_cast<std::uint32_t>(std::max(at.x, 0)),
                static_cast<std::uint32_t>(std::max(at.y, 0))));
        } else {
            pending.push_back(start_capture(app, m));
        }
    }
    // A point in time and not a duration, so the waits share it: if the first takes 4 s, about 1 s
    // is left for the second.
    const auto deadline = Clock::now() + std::chrono::seconds(kCaptureSeconds);
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const auto& m = layout.monitors[i];
        auto picture = pending[i].wait(deadline, kCaptureSeconds);
        if (!picture) {
            base::log::error(kTarget, "[截图][open_screenshot_event] 屏幕 {} 的截图捕获超时",
                             layout.monitor_ids[i]);
            // A capture that failed lands here as well as one that timed out.
            out.missing.push_back(area_in_canvas(m));
            continue;
        }
        out.arrived.push_back(area_in_canvas(m));
        // On the canvas road the picture is empty and its pixels are already in place. Otherwise
        // it is kept with its screen position; the origin is subtracted when the pictures are laid
        // together.
        if (!out.canvas)
            out.captured.push_back({std::move(*picture), static_cast<double>(m.x.value_or(0)),
                                    static_cast<double>(m.y.value_or(0))});
    }
    return out;
}

// The screen shows what the file holds: a monitor that could not be read is transparent on the
// panel's frozen backdrop too.
void clear_missing_on_screen(const fw::AppHandle& app, const std::string& label,
                             std::vector<base::ScreenArea> missing) {
    if (missing.empty()) return;
    // The task runs after this function may have returned, so it owns its data and looks the
    // window up again by its label, in case it has closed.
    app.run_on_main_thread([app, label, missing = std::move(missing)] {
        if (auto window = app.get_window(label))
            for (const auto& area : missing) (void)window->clear_backdrop_area(area);
    });
}

}  // namespace

std::optional<fw::Backdrop> frozen_frame(const HandOver& h, const std::vector<Captured>& captured) {
    const std::uint32_t w = h.total_width, ht = h.total_height;
    // An empty desktop, or one with a side above 32767, gets no frame; the background can still be
    // made without it.
    if (w == 0 || ht == 0 || w > 32767 || ht > 32767) return std::nullopt;
    auto pixels = take_frame_pixels(std::size_t{w} * ht);
    // compose_canvas goes through the same list in the same order with the same offsets, so the
    // panel and the file agree where monitors overlap.
    for (const auto& c : captured)
        image::overlay_argb32(*pixels, w, ht, c.picture,
                              static_cast<std::int64_t>(c.x - h.origin_x),
                              static_cast<std::int64_t>(c.y - h.origin_y));
    fw::Backdrop frame;
    frame.width = w;
    frame.height = ht;
    frame.pixels = std::move(pixels);
    return frame;
}

std::optional<fw::FrozenScreen> freeze_panel(const fw::AppHandle& app, const HandOver& h) {
    auto panel = app.get_window(h.label);
    if (!panel) return std::nullopt;
    // These areas stay in screen coordinates, with no origin subtracted, unlike the ones that
    // read_desktop works out.
    std::vector<base::ScreenArea> areas;
    for (const auto& m : h.layout.monitors)
        areas.push_back({helper::saturating_i32(m.x.value_or(0)),
                         helper::saturating_i32(m.y.value_or(0)), m.width.value_or(0),
                         m.height.value_or(0)});
    auto frozen =
        panel->freeze_screen(helper::saturating_i32(h.origin_x), helper::saturating_i32(h.origin_y),
                             h.total_width, h.total_height, std::move(areas));
    // Only a debug line, since the caller goes on without it: none makes read_monitors capture
    // each monitor separately.
    if (!frozen) {
        base::log::debug(kTarget, "[截图][open_screenshot_event] 冻结画面由截图生成: {}",
                         frozen.error());
        return std::nullopt;
    }
    return std::move(*frozen);
}

HandOver desktop_of(const std::string& label, const helper::MonitorLayout& layout) {
    HandOver h;
    // The start values give way to the first monitor. Monitors at (-1920, 0) sized 1920x1080 and
    // at (0, 0) sized 2560x1440 give the origin (-1920, 0), right 2560 and bottom 1440, so
    // 4480x1440 in total.
    double origin_x = std::numeric_limits<double>::max();
    double origin_y = std::numeric_limits<double>::max();
    // lowest() and not min(), which for a double is the smallest positive value and would win over
    // the right edge of a desktop that lies wholly at negative positions.
    double right = std::numeric_limits<double>::lowest();
    double bottom = std::numeric_limits<double>::lowest();
    for (const auto& m : layout.monitors) {
        const double x = m.x.value_or(0), y = m.y.value_or(0);
        origin_x = std::min(origin_x, x);
        origin_y = std::min(origin_y, y);
        right = std::max(right, x + m.width.value_or(0));
        bottom = std::max(bottom, y + m.height.value_or(0));
    }
    h.label = label;
    h.file_name = kBackgroundName;
    h.total_width = saturating_u32(right - origin_x);
    h.total_height = saturating_u32(bottom - origin_y);
    h.origin_x = origin_x;
    h.origin_y = origin_y;
    h.main_scale_factor = layout.main_scale_factor;
    // `from` stays empty here; a caller that hands the capture to the page fills it in.
    h.layout = layout;
    return h;
}

DesktopPixels read_monitors(const fw::AppHandle& app, const HandOver& h,
                            std::optional<fw::FrozenScreen> frozen) {
    auto pixels = read_desktop(app, h, frozen);
    // Without a canvas there is nothing to finish: the separate pictures leave their gaps
    // transparent when they are laid together.
    if (pixels.canvas) {
        pixels.canvas = finish_canvas(std::move(pixels.canvas), pixels.arrived, pixels.missing);
        clear_missing_on_screen(app, h.label, pixels.missing);
    }
    return pixels;
}

std::shared_ptr<Image> compose_canvas(const HandOver& h, const std::vector<Captured>& captured) {
    // The canvas has to start transparent here, unlike in read_desktop: the pictures are blended
    // onto it and nothing wipes the gaps afterwards.
    auto canvas = take_canvas(h.total_width, h.total_height);
    for (const auto& c : captured)
        image::overlay(*canvas, c.picture, static_cast<std::int64_t>(c.x - h.origin_x),
                       static_cast<std::int64_t>(c.y - h.origin_y));
    return canvas;
}

namespace {

// The background of an overlay that freeze_desktop_under_panel froze (or could not); on a
// thread of its own, with crops waiting for it until `making` goes.
void make_panel_background(fw::AppHandle app, HandOver h, std::optional<fw::FrozenScreen> frozen,
                           std::shared_ptr<BackgroundInMaking> making) {
    auto pixels = read_monitors(app, h, std::move(frozen));
    std::shared_ptr<Image> canvas = std::move(pixels.canvas);
    if (!canvas) {
        auto frame = frozen_frame(h, pixels.captured);
        canvas = compose_canvas(h, pixels.captured);
        // Posted before the file is written, so the panel does not wait for the encoding.
        if (frame)
            app.run_on_main_thread([app, label = h.label, frame = std::move(*frame)]() mutable {
                auto window = app.get_window(label);
                // The captures can take seconds, and the panel may have closed or been hidden
                // meanwhile; the late frame is then dropped.
                if (window && control::is_window_visible(app, label))
                    (void)window->set_backdrop(std::move(frame));
            });
    }
    auto file = write_background(app, std::move(canvas));
    // Let go only after the write, so that waiting crops do not cut an earlier background, and
    // before the result is tested, so that a failed write releases them too.
    making.reset();
    if (!file)
        base::log::error(kTarget, "[截图] 全屏截图保存失败: {}", file.error());
    else
        base::log::info(kTarget, "[截图] 全屏截图已保存到临时文件: {}", file->string());
}

}  // namespace

void freeze_desktop_under_panel(const fw::AppHandle& app, const std::string& label,
                                const helper::MonitorLayout& layout) {
    // Made before the thread starts: a crop asked for between this call and the thread's first
    // step would otherwise find nothing to wait for.
    auto making = std::make_shared<BackgroundInMaking>();
    HandOver h = desktop_of(label, layout);
    // Done here because it needs the main thread, and before `h` is moved into the task below.
    auto frozen = freeze_panel(app, h);
    try {
        fw::runtime().start([app, h = std::move(h), frozen = std::move(frozen),
                             making = std::move(making)](const std::stop_token&) mutable {
            make_panel_background(app, std::move(h), std::move(frozen), std::move(making));
        });
    } catch (const std::system_error& e) {
        // The task that held `making` is gone by now, so crops do not wait for a background that
        // no thread is making.
        base::log::error(kTarget, "[截图] 无法启动截图线程: {}", e.what());
    }
}

base::Status show_background_under_panel(const fw::AppHandle& app, const std::string& label) {
    auto window = app.get_window(label);
    if (!window) return base::err("未找到全屏窗口");
    auto background = load_background(app, "all");
    if (!background) return base::err(background.error());
    // A reference into what `background` holds, which therefore has to stay in scope until
    // from_rgba is done.
    const Image& picture = **background;
    auto backdrop = fw::Backdrop::from_rgba(picture.width, picture.height, picture.rgba);
    if (!backdrop) return base::err(backdrop.error());
    return window->set_backdrop(std::move(*backdrop));
}

}  // namespace nv_screenshot_lib::utils::screenshot
