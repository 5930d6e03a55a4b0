// The long capture's page commands: the overlay's opening over the frozen desktop, the start
// with its control bar, pause and continue, the end, and the copy or save of the stitched image.
//
// While the user draws, the overlay shows the desktop frozen at its opening; while the capture
// runs, the selection and the bar are holes in the overlay's shape, so the live content shows
// through, takes the wheel and is what the engine captures.
#include "commands/scroll_screenshot.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "fw/runtime.hpp"
#include "image/image.hpp"
#include "lib/events.hpp"
#include "platform/image_files.hpp"
#include "utils/helper.hpp"
#include "utils/live_desktop.hpp"
#include "utils/page_paths.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/desktop.hpp"
#include "utils/screenshot/sinks.hpp"
#include "utils/scrollscreen/helper/helper.hpp"
#include "utils/scrollscreen/screen/screen.hpp"
#include "utils/store.hpp"
#include "window/control.hpp"
#include "window/panel.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::commands::scroll_screenshot {

namespace {

namespace helper = utils::helper;
namespace screen = utils::scrollscreen::screen;
namespace shot = utils::screenshot;
namespace control = window::control;
namespace platform = kelvo::platform;
namespace image = kelvo::image;

constexpr const char* kTarget = "nv_screenshot_lib::commands::scroll_screenshot";
constexpr const char* kPanel = "scroll_screenshot_panel_all";
constexpr const char* kCapturePanel = "screenshot_panel_all";
constexpr const char* kImagePanel = "scroll_screenshot_image_panel";

// Diagnostic lines of these commands go to standard output, not to the log.
template <class... A>
void print_line(fmt::format_string<A...> f, A&&... args) {
    std::fputs((fmt::format(f, std::forward<A>(args)...) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// A side divided by the scale: clamped to 0 ... 4294967295 and truncated toward zero.
std::uint32_t scaled_side(std::uint32_t side, double scale) {
    const double v = side / scale;
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

fw::Json store_value(const fw::AppHandle& app, const char* key, fw::Json fallback) {
    auto v = utils::store::get_store_value(app, key, fallback);
    return v ? *v : fallback;
}

// The overlay's page while the user draws: the preset selection, and which overlay may draw.
events::ScrollScreenshotData scroll_screenshot_data(const helper::MonitorLayout& layout, double x,
                                                    double y, double bounds_width,
                                                    double bounds_height,
                                                    const std::string& monitor_ids) {
    const double scale = layout.main_scale_factor > 0 ? layout.main_scale_factor : 1.0;
    return {kPanel, layout.width / scale, layout.height / scale, x,
            y,      bounds_width,         bounds_height,         monitor_ids};
}

// The copy or save once the work image is read; on a thread of its own (encoding a long image
// takes a while and the user interface need not wait for it).
void act_on_image(fw::AppHandle app, std::string monitor_id, std::string action_type,
                  std::string file_path, std::string auto_save_path, image::Image picture) {
    auto toast = [&](const char* message) {
        app.run_on_main_sync([&] { window::toast::show_toast(app, "error", message); });
    };
    if (action_type == "copy") {
        if (auto s = shot::copy_image(app, monitor_id, picture, auto_save_path); !s) {
            base::log::error(kTarget, "[screenshot_crop_event][copy] Error copying image: {}",
                             s.error());
            toast("复制失败");
        }
        return;
    }
    auto target = utils::page_paths::checked(app, file_path);
    if (auto s = target ? shot::save_image(app, monitor_id, picture, target->string(), "saveAs")
                        : base::Status(base::err(target.error()));
        !s) {
        base::log::error(kTarget, "[screenshot_crop_event][save] Error copying image: {}",
                         s.error());
        toast("保存失败");
    }
    auto on = shot::copy_auto_save_on(app);
    if (!on || !*on) return;
    auto gallery = utils::page_paths::checked(app, auto_save_path);
    if (auto s = gallery ? shot::save_image(app, monitor_id, picture, gallery->string(), "save")
                         : base::Status(base::err(gallery.error()));
        !s)
        base::log::error(kTarget, "[screenshot_crop_event][save] Error copy_auto_save image: {}",
                         s.error());
}

// The selection (x, y relative to the desktop's origin) as the frozen desktop under the overlay
// shows it; none when there is no such picture.
std::optional<image::Image> frozen_selection(const fw::AppHandle& app, std::int32_t x,
                                             std::int32_t y, std::uint32_t width,
                                             std::uint32_t height) {
    auto background = shot::load_background(app, "all");
    if (!background || x < 0 || y < 0) return std::nullopt;
    const image::Image& all = **background;
    if (std::uint64_t{static_cast<std::uint32_t>(x)} + width > all.width ||
        std::uint64_t{static_cast<std::uint32_t>(y)} + height > all.height)
        return std::nullopt;
    return image::crop(all, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), width,
                       height);
}

}  // namespace

base::Status adjust_window_position(const fw::AppHandle& app, std::int32_t x, std::int32_t y) {
    base::log::info(kTarget, "adjust_window_position: x:{} y:{}", x, y);
    auto layout = helper::get_all_monitors(app, false);
    const helper::MonitorLayout l = layout ? *layout : helper::MonitorLayout{};
    const std::int32_t ax = clamp_i32(std::int64_t{x} + l.x);
    const std::int32_t ay = clamp_i32(std::int64_t{y} + l.y);
    print_line("adjusted_x: {}", ax);
    print_line("adjusted_y: {}", ay);
    if (auto w = app.get_window(kImagePanel)) (void)w->set_position({ax, ay});
    return {};
}

base::Status cancel_scroll_screenshot_event(const fw::AppHandle& app, bool is_cancel_scroll) {
    print_line("暂停自动滚动{}", is_cancel_scroll);
    screen::set_auto_scroll_paused(app, is_cancel_scroll);
    return {};
}

base::Status drawn_scroll_screenshot_event(const fw::AppHandle& app) {
    fw::emit(app, events::kScrollScreenshotDrawn);
    return {};
}

base::Status hide_scroll_screenshot_panel(const fw::AppHandle& app) {
    base::log::info(kTarget, "[长截图] hide_scroll_screenshot_panel");
    // hide_scroll_panel_on_main_thread: the overlay hears of the end before the engine stops.
    app.run_on_main_thread([app] {
        (void)window::panel::close_panel(app, kImagePanel);
        fw::emit(app, events::kScrollScreenClear);
        (void)screen::stop_scroll_capture(app);
    });
    return {};
}

base::Status open_scroll_screenshot_event(const fw::AppHandle& app, double x, double y,
                                          double bounds_width, double bounds_height,
                                          std::string monitor_ids) {
    if (store_value(app, "forbidden", false) == fw::Json(true)) {
        base::log::warn(kTarget, "[长截图][open_scroll_screenshot_event] 禁止操作");
        return {};
    }
    auto state = app.state<SharedState>().lock();
    if (!state->scroll_panel_loaded) {
        base::log::warn(kTarget, "[open_scroll_screenshot_event] 长截图窗口未创建");
        return {};
    }
    auto layout = helper::get_all_monitors(app, false);
    const fw::Json ids = store_value(app, "screen_ids", fw::Json::array());
    if (!layout) {
        base::log::error(kTarget, "[open_scroll_screenshot_event] 获取显示器列表失败: {}",
                         layout.error());
        return {};
    }
    if (layout->monitors.empty() || !ids.is_array() || ids.empty()) {
        base::log::warn(
            kTarget,
            "[open_scroll_screenshot_event] monitors.len() == 0) || screen_ids.len() == 0");
        return {};
    }
    if (control::is_window_visible(app, kPanel) || control::is_window_visible(app, kCapturePanel)) {
        base::log::info(kTarget, "[open_scroll_screenshot_event] 长截图窗口已经显示: {}", kPanel);
        return {};
    }
    auto panel = app.get_window(kPanel);
    if (!panel) {
        base::log::error(kTarget, "[长截图][open_scroll_screenshot_event] 获取窗口 {} 失败",
                         kPanel);
        return {};
    }
    auto placement = control::place_panel_over_desktop(app, kPanel, *layout);
    if (!placement.size)
        base::log::error(kTarget, "[长截图] 设置窗口大小失败: {}", placement.size.error());
    if (!placement.position)
        base::log::error(kTarget, "[长截图] 设置窗口位置失败: {}", placement.position.error());
    // The whole window again (a capture before cut holes in it), over the desktop frozen for this
    // opening. Opened from the capture overlay, it shows that capture's desktop, which the
    // selection was made on and which its crops cut; opened on its own, the capture's road makes
    // a frozen desktop and its background now.
    (void)panel->set_shape_holes({});
    bool shown_background = false;
    if (monitor_ids != "None") {
        auto s = shot::show_background_under_panel(app, kPanel);
        shown_background = s.ok();
        if (!s)
            base::log::warn(kTarget, "[长截图][open_scroll_screenshot_event] 读取截图背景失败: {}",
                            s.error());
    }
    if (!shown_background) shot::freeze_desktop_under_panel(app, kPanel, *layout);
    fw::emit_to(app, kPanel, events::kScrollScreenshotData,
                scroll_screenshot_data(*layout, x, y, bounds_width, bounds_height, monitor_ids));
    if (auto s = control::show_fullscreen_panel(app, kPanel); !s)
        base::log::error(kTarget, "未找到{}窗口", kPanel);
    return {};
}

base::Result<std::optional<ScrollPreview>> get_scroll_screenshot_preview(std::uint64_t since) {
    auto band = screen::scroll_preview_since(since);
    if (!band) return std::optional<ScrollPreview>();
    return std::optional<ScrollPreview>(
        ScrollPreview{band->revision, band->width, band->height, band->preview_width,
                      band->preview_height, band->y, band->rows, image::base64_encode(band->rgba)});
}

base::Status save_scroll_screenshot(const fw::AppHandle& app, std::string monitor_id,
                                    std::string action_type, std::string file_path,
                                    std::string auto_save_path) {
    print_line("save_scroll_screenshot");
    const auto path = screen::work_image_path(app);
    double scale = 1.0;
    if (auto layout = helper::get_all_monitors(app, false)) {
        for (std::size_t i = 0; i < layout->monitors.size(); ++i) {
            if (layout->monitor_ids[i] != monitor_id) continue;
            if (const auto& s = layout->monitors[i].scale_factor) scale = static_cast<double>(*s);
            break;
        }
    }
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    // The running capture's picture from memory; the work image file when none runs.
    base::Result<image::Image> picture = base::err(std::string());
    if (auto kept = screen::long_picture_copy())
        picture = std::move(*kept);
    else
        picture = platform::read_image_file(path);
    if (!picture) {
        print_line("读取图片失败: {}", picture.error());
        return {};
    }
    const std::uint32_t w = scaled_side(picture->width, scale),
                        h = scaled_side(picture->height, scale);
    if (w != picture->width || h != picture->height) {
        auto resized = image::resize_lanczos3(*picture, w, h);
        if (!resized) {
            print_line("读取图片失败: {}", resized.error());
            return {};
        }
        picture = std::move(resized);
    }
    if (action_type != "copy" && action_type != "saveAs") return {};
    // The picture is copied: the capture may end (and drop it) as soon as this replies.
    try {
        fw::runtime().start([app, monitor_id = std::move(monitor_id),
                             action_type = std::move(action_type), file_path = std::move(file_path),
                             auto_save_path = std::move(auto_save_path),
                             picture = std::move(*picture)](const std::stop_token&) mutable {
            act_on_image(app, std::move(monitor_id), std::move(action_type), std::move(file_path),
                         std::move(auto_save_path), std::move(picture));
        });
    } catch (const std::system_error& e) {
        base::log::error(kTarget, "[长截图] 无法启动保存线程: {}", e.what());
    }
    return {};
}

base::Status scroll_screenshot_panel_loaded_event(SharedState& state) {
    state.lock()->scroll_panel_loaded = true;
    return {};
}

fw::Task<base::Status> start_scroll_screenshot_event(fw::AppHandle app, std::string label,
                                                     std::string, std::int32_t x, std::int32_t y,
                                                     std::uint32_t width, std::uint32_t height,
                                                     double) {
    auto work = [app, label = std::move(label), x, y, width, height]() -> base::Status {
        auto layout = helper::get_all_monitors(app, false);
        const helper::MonitorLayout l = layout ? *layout : helper::MonitorLayout{};
        const std::int32_t ax = clamp_i32(std::int64_t{l.x} + x);
        const std::int32_t ay = clamp_i32(std::int64_t{l.y} + y);
        auto at = helper::monitor_at_point(app, ax, ay);
        const std::string monitor = at ? at->id : std::string("default");
        print_line("start_scroll_screenshot_event:x:{} y:{}", ax, ay);
        const auto dw = static_cast<std::uint32_t>(std::max(0, l.width));
        const auto dh = static_cast<std::uint32_t>(std::max(0, l.height));
        auto bar = utils::scrollscreen::helper::open_scroll_control_bar(
            app, x, y, width, height, l.x, l.y, dw, dh, l.main_scale_factor);
        if (!bar) base::log::error(kTarget, "[长截图] 创建长截图控制条失败: {}", bar.error());
        // The selection and the bar cut out of the overlay, the live desktop around them; the
        // first frame waits for the selection to show the desktop the user selected on.
        std::vector<base::ScreenArea> holes{{x, y, width, height}};
        if (bar) {
            using utils::scrollscreen::helper::kBarHeight;
            using utils::scrollscreen::helper::kBarWidth;
            holes.push_back({bar->position.x - l.x, bar->position.y - l.y,
                             static_cast<std::uint32_t>(std::ceil(kBarWidth * bar->scale)),
                             static_cast<std::uint32_t>(std::ceil(kBarHeight * bar->scale))});
        }
        utils::live_desktop::show_live_desktop(app, label, std::move(holes),
                                               {l.x + x, l.y + y, width, height},
                                               {frozen_selection(app, x, y, width, height), {}});
        auto started = screen::start_scroll_capture(app, x, y, width, height, l.main_scale_factor,
                                                    monitor, label);
        if (!started) return base::err(fmt::format("启动监听失败: {}", started.error()));
        return {};
    };
    co_return co_await fw::blocking(std::move(work));
}

base::Status stop_scroll_screenshot_event(const fw::AppHandle& app) {
    // A failed stop has said so in its own lines.
    (void)screen::stop_scroll_capture(app);
    return {};
}

}  // namespace nv_screenshot_lib::commands::scroll_screenshot
