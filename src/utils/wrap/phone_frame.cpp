#include "utils/wrap/phone_frame.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "base/print.hpp"
#include "fw/log.hpp"
#include "fw/runtime.hpp"
#include "lib/events.hpp"
#include "platform/image_files.hpp"
#include "utils/desktop_area.hpp"
#include "utils/helper.hpp"
#include "utils/screenshot/capture.hpp"
#include "utils/screenshot/sinks.hpp"
#include "utils/wrap/compose.hpp"
#include "utils/wrap/download.hpp"
#include "utils/wrap/pc_frame.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"
#include "window/panel.hpp"

namespace nv_screenshot_lib::utils::wrap {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace area = utils::desktop_area;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::wrap";
constexpr std::chrono::milliseconds kPathDelay{100};
// The frame window must be off the screen before anything is captured: at least this long
// after the close was posted...
constexpr std::chrono::milliseconds kCloseMinimum{200};
// ...and at least this long after the window was really gone, for the windows under it to
// repaint the area it covered.
constexpr std::chrono::milliseconds kRepaintGrace{50};
constexpr std::chrono::milliseconds kCloseWaitLimit{2000};

using base::print_line;

// ---- the frame window's handshake --------------------------------------------------------------

// The page reports itself twice: once from the page shell when it first renders, and once from
// the frame view when its `mobile_wrap_path` listener is in place (with an object payload). The
// first shows the window; the path is sent after each, so that the view's own report, which
// follows its listener, always gets it. The view's report ends the handshake.
struct Handshake {
    fw::WeakApp app;
    std::string label;
    std::string wrap_name;
    std::string wrap_path;
    std::mutex m;
    fw::ListenerId listener = 0;
    bool shown = false;
    bool done = false;
};

void emit_mobile_wrap_path(const std::shared_ptr<Handshake>& hs, const std::stop_token& stop) {
    if (!fw::pause_for(stop, kPathDelay)) return;  // the program is ending
    auto live = hs->app.lock();
    if (!live) return;
    print_line("emitting mobile_wrap_path event...");
    // A window closed meanwhile (Escape) has no listener left: the event reaches nobody.
    fw::emit_to(*live, hs->label, events::kMobileWrapPath, {hs->wrap_name, hs->wrap_path});
    print_line("mobile_wrap_path event emitted successfully");
}

// Centres the window on the monitor that holds its centre now: the one under the cursor when
// it was built. The framework's own centring takes the primary monitor, which would pull a frame
// opened on another monitor over to it; it is the fallback when no monitor holds the window.
base::Status center_on_own_monitor(const fw::AppHandle& app, const fw::Window& w) {
    auto position = w.outer_position();
    auto size = w.outer_size();
    if (!position || !size) return w.center();
    const std::int64_t cx = std::int64_t{position->x} + size->width / 2;
    const std::int64_t cy = std::int64_t{position->y} + size->height / 2;
    auto monitor = helper::monitor_provider(app)->monitor_at(static_cast<std::int32_t>(cx),
                                                             static_cast<std::int32_t>(cy));
    if (!monitor || !monitor->width || !monitor->height) return w.center();
    const auto half = [](std::uint32_t outer, std::uint32_t inner) {
        return static_cast<std::int32_t>((std::int64_t{outer} - std::int64_t{inner}) / 2);
    };
    return w.set_position({monitor->x.value_or(0) + half(*monitor->width, size->width),
                           monitor->y.value_or(0) + half(*monitor->height, size->height)});
}

void on_mobile_wrap_page_loaded(const std::shared_ptr<Handshake>& hs, const fw::Event& e) {
    if (e.source != hs->label) return;
    bool first = false;
    bool own = e.payload.is_object();
    fw::ListenerId listener = 0;
    {
        std::lock_guard l(hs->m);
        if (hs->done) return;
        first = !hs->shown;
        hs->shown = true;
        if (own) hs->done = true;
        listener = hs->listener;
    }
    auto live = hs->app.lock();
    if (!live) return;
    fw::AppHandle app = *live;
    if (own && listener != 0) app.unlisten(listener);
    if (first) {
        print_line("page_loaded received, showing window...");
        if (auto w = app.get_window(hs->label)) {
            if (auto s = w->show(); !s)
                base::log::error(kTarget, "手机带壳窗口显示失败: {}", s.error());
            if (auto s = center_on_own_monitor(app, *w); !s)
                base::log::error(kTarget, "手机带壳窗口居中失败: {}", s.error());
            if (auto s = w->set_focus(); !s)
                base::log::error(kTarget, "手机带壳窗口获取焦点失败: {}", s.error());
        }
    }
    try {
        fw::runtime().start([hs](const std::stop_token& stop) { emit_mobile_wrap_path(hs, stop); });
    } catch (const std::system_error& err) {
        base::log::error(kTarget, "手机带壳窗口发送模型图片失败: {}", err.what());
    }
}

// Handshakes whose window went before its view reported itself: their listeners are removed
// whenever another frame window opens.
std::mutex g_pending_mutex;
std::vector<std::shared_ptr<Handshake>> g_pending;

void track(const fw::AppHandle& app, std::shared_ptr<Handshake> hs) {
    std::lock_guard l(g_pending_mutex);
    std::erase_if(g_pending, [&](const std::shared_ptr<Handshake>& p) {
        bool finished;
        fw::ListenerId id;
        {
            std::lock_guard pl(p->m);
            finished = p->done;
            id = p->listener;
        }
        if (finished) return true;
        if (!p->app.refers_to(app)) return false;
        if (app.get_window(p->label)) return false;
        app.unlisten(id);
        return true;
    });
    g_pending.push_back(std::move(hs));
}

// ---- geometry -----------------------------------------------------------------------------------

// Whether the display server still shows a window of this process with exactly that
// rectangle (the frame window is undecorated: its frame is its client area). A lister that
// cannot answer counts as "gone": the minimum wait still applies.
bool still_listed(const fw::AppHandle& app, const platform::ScreenRect& rect) {
    auto listed = screenshot::capture_services(app)->list_windows();
    if (!listed) return false;
    const auto pid = static_cast<std::uint32_t>(::getpid());
    return std::any_of(listed->begin(), listed->end(), [&](const platform::WindowInfo& w) {
        return w.pid == pid && w.frame == rect;
    });
}

// Frame windows close on the main thread; the capture waits until the window object is gone,
// then until the display server no longer lists it as viewable (our own connection may still
// hold the unmap in its buffer), then for the desktop under it to repaint.
void close_and_wait(const fw::AppHandle& app, const fw::Window& window, const std::string& label,
                    const platform::ScreenRect& rect) {
    fw::WeakApp weak(app);
    const auto posted = std::chrono::steady_clock::now();
    const auto limit = posted + kCloseWaitLimit;
    app.run_on_main_thread([weak, label] {
        if (auto live = weak.lock()) (void)window::panel::close_panel(*live, label);
    });
    while (window.exists() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool gone = !window.exists();
    if (gone) {
        // One turn of the main loop: the toolkit hands the unmap to the display server.
        app.run_on_main_sync([] {});
        while (still_listed(app, rect)) {
            if (std::chrono::steady_clock::now() >= limit) {
                gone = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!gone) base::log::warn(kTarget, "[手机带壳截图] 手机模型窗口未关闭: {}", label);
    const auto earliest =
        std::max(posted + kCloseMinimum, std::chrono::steady_clock::now() + kRepaintGrace);
    std::this_thread::sleep_until(earliest);
}

// The single-monitor path: the monitor under the window's centre, at its own scale.
base::Status capture_single(const fw::AppHandle& app, const DeviceFrameModel& model,
                            const Image& frame, std::int32_t x, std::int32_t y, std::int32_t half_w,
                            std::int32_t half_h) {
    const std::int64_t cx = std::int64_t{x} + half_w;
    const std::int64_t cy = std::int64_t{y} + half_h;
    auto list = helper::monitor_provider(app)->monitors();
    if (!list) return base::err(list.error());
    std::optional<area::AreaMonitor> found;
    for (const auto& m : *list) {
        auto r = area::measure(m, area::Units::Logical);
        if (r && r->contains(cx, cy)) {
            found = std::move(r);
            break;
        }
    }
    if (!found) {
        base::log::error(kTarget, "未找到对应的显示器");
        return base::err("未找到对应的显示器");
    }
    base::log::info(kTarget, "monitor: {}", found->id);
    const double s = found->scale;
    const auto layout = phone_single_layout(model, s, x, y, found->left, found->top);
    auto capture = screenshot::capture_with_timeout(app, found->monitor, kCaptureTimeoutSeconds);
    if (!capture) return base::err("显示器截图失败");
    auto picture = compose_phone_single(*capture, frame, layout);
    if (!picture) return base::err(picture.error());
    auto path = frame_output_path(app);
    if (!path) return base::err(path.error());
    return screenshot::copy_image(app, found->id, *picture, path->string());
}

}  // namespace

// ---- the frame window -----------------------------------------------------------------------

base::Status open_mobile_wrap_window(const fw::AppHandle& app, const std::string& wrap_name,
                                     const fs::path& frame_path, const platform::Monitor&) {
    base::log::info(kTarget, "手机带壳截图: {}", wrap_name);
    auto model = find_device_frame_model(wrap_name);
    if (!model) return base::err(model.error());
    auto hs = std::make_shared<Handshake>();
    hs->app = fw::WeakApp(app);
    hs->label = window::control::unique_millis_label("mobile_wrap_window_");
    hs->wrap_name = wrap_name;
    hs->wrap_path = frame_path.string();
    {
        // Listening before the window exists: its page cannot report itself before anyone
        // listens.
        std::lock_guard l(hs->m);
        hs->listener = app.listen("page_loaded",
                                  [hs](const fw::Event& e) { on_mobile_wrap_page_loaded(hs, e); });
    }
    auto w = window::builder::runtime::build_mobile_wrap_window(app, hs->label, model->frame_width,
                                                                model->frame_height);
    if (!w) {
        app.unlisten(hs->listener);
        return base::err(w.error());
    }
    track(app, hs);
    return {};
}

// ---- the capture ----------------------------------------------------------------------------

CrossScreenOutcome capture_phone_frame_cross_screen(const fw::AppHandle& app,
                                                    const DeviceFrameModel& model,
                                                    std::int32_t left, std::int32_t top,
                                                    Image frame) {
    using Kind = CrossScreenOutcome::Kind;
    auto not_captured = [](std::string e) {
        return CrossScreenOutcome{Kind::NotCaptured, std::move(e)};
    };
    base::log::info(kTarget, "[手机带壳截图] 开始检测跨屏情况");
    auto list = helper::monitor_provider(app)->monitors();
    if (!list) return not_captured(list.error());
    if (list->size() < 2) {
        base::log::info(kTarget, "[手机带壳截图] 只有一个显示器，无需跨屏处理");
        return not_captured("单显示器环境");
    }
    const FrameBounds bounds = frame_bounds(model, left, top);
    base::log::info(kTarget, "[手机带壳截图] 手机壳边界: left={}, top={}, right={}, bottom={}",
                    bounds.left, bounds.top, bounds.right, bounds.bottom);

    const auto overlapping = area::overlapping(*list, area::Units::Logical, bounds.left, bounds.top,
                                               bounds.right, bounds.bottom);
    for (const auto& r : overlapping)
        base::log::info(kTarget,
                        "[手机带壳截图] 发现交集显示器: {}，边界: left={}, top={}, right={}, "
                        "bottom={}, 缩放比: {}",
                        r.id, r.left, r.top, r.right(), r.bottom(), r.scale);
    if (overlapping.size() < 2) {
        base::log::info(kTarget, "[手机带壳截图] 手机壳未跨越多个显示器");
        return not_captured("未跨屏");
    }
    base::log::info(kTarget, "[手机带壳截图] 检测到跨屏情况，涉及 {} 个显示器", overlapping.size());

    // Signed division truncating toward zero, as the centre is defined.
    const std::int64_t cx = (std::int64_t{bounds.left} + bounds.right) / 2;
    const std::int64_t cy = (std::int64_t{bounds.top} + bounds.bottom) / 2;
    const area::AreaMonitor* centre = &overlapping.front();
    for (const auto& r : overlapping)
        if (r.contains(cx, cy)) {
            centre = &r;
            break;
        }
    const double s = centre->scale;
    base::log::info(kTarget, "[手机带壳截图] 使用中心显示器 {} 的缩放比: {}", centre->id, s);

    std::size_t captured = 0;
    area::Observer log;
    log.captured = [&](const area::AreaMonitor& r, const Image& picture) {
        ++captured;
        base::log::info(
            kTarget,
            "[手机带壳截图] 显示器 {} - 逻辑: ({}, {}, {}, {}), 缩放比: {}, 截图尺寸: {}x{}", r.id,
            r.left, r.top, r.width, r.height, r.scale, picture.width, picture.height);
    };
    log.failed = [](const area::AreaMonitor& r, const std::string&) {
        base::log::error(kTarget, "[手机带壳截图] 显示器 {} 截图超时", r.id);
    };
    log.canvas = [&](const area::CanvasGeometry& g) {
        if (captured == 0) return;
        base::log::info(
            kTarget,
            "[手机带壳截图] 创建统一画布: 逻辑尺寸{}x{}, 物理尺寸{}x{}, 逻辑起始点: ({}, {}), "
            "缩放比: {}",
            g.unit_width, g.unit_height, g.width, g.height, g.left, g.top, s);
    };
    log.resizing = [&](const area::AreaMonitor& r, const Image& picture, const area::Placement& p) {
        base::log::info(kTarget, "[手机带壳截图] 调整显示器图像: {}x{} -> {}x{}, 缩放比: {} -> {}",
                        picture.width, picture.height, p.width, p.height, r.scale, s);
    };
    log.resize_failed = [](const area::AreaMonitor&, const std::string& error) {
        base::log::error(kTarget, "[手机带壳截图] 调整显示器图像失败: {}", error);
    };
    log.pasted = [](const area::AreaMonitor&, const Image& piece, const area::Placement& p) {
        base::log::info(
            kTarget, "[手机带壳截图] 拼接显示器图像: 逻辑位置({}, {}), 物理位置({}, {}), 尺寸{}x{}",
            p.unit_x, p.unit_y, p.x, p.y, piece.width, piece.height);
    };
    auto canvas = area::capture_canvas(app, overlapping, s, log);
    if (!canvas) return not_captured(canvas.error());
    if (captured == 0) return not_captured("无法获取任何显示器截图");

    const auto& g = canvas->geometry;
    const auto origin_left = static_cast<std::int32_t>(g.left);
    const auto origin_top = static_cast<std::int32_t>(g.top);
    const auto layout =
        phone_cross_layout(model, s, bounds, origin_left, origin_top, g.width, g.height);
    base::log::info(
        kTarget,
        "[手机带壳截图] 坐标转换: 手机壳逻辑({}, {}), 逻辑画布起始({}, {}), 相对位置({}, "
        "{}), 物理位置({}, {}), 尺寸({}x{})",
        bounds.left, bounds.top, origin_left, origin_top, layout.relative_x, layout.relative_y,
        layout.physical_x, layout.physical_y, layout.frame_width, layout.frame_height);
    auto picture = compose_phone_cross(canvas->image, frame, layout);
    if (!picture) return not_captured(picture.error());

    auto path = frame_output_path(app);
    if (!path) return not_captured(path.error());
    if (auto copied = screenshot::copy_image(app, "cross_screen", *picture, path->string());
        !copied)
        return {Kind::CopyFailed, copied.error()};
    base::log::info(kTarget, "[手机带壳截图] 跨屏截图完成");
    return {Kind::Copied, {}};
}

base::Status mobile_wrap_screenshot(const fw::AppHandle& app, const std::string& wrap_name,
                                    const std::string& label) {
    base::log::info(kTarget, "手机带壳截图确认: {}", wrap_name);
    auto window = app.get_window(label);
    if (!window) return base::err("未找到手机模型窗口");
    auto position = window->inner_position();
    auto size = window->inner_size();
    auto scale = window->scale_factor();
    if (!position || !size || !scale) {
        const std::string reason = !position ? position.error()
                                   : !size   ? size.error()
                                             : scale.error();
        return base::err(fmt::format("读取手机模型窗口位置失败: {}", reason));
    }
    const double ws = std::isfinite(*scale) && *scale > 0 ? *scale : 1.0;
    const std::int32_t x = as_coordinate(position->x / ws);
    const std::int32_t y = as_coordinate(position->y / ws);
    const std::int32_t half_w = as_coordinate(size->width / ws * 0.5);
    const std::int32_t half_h = as_coordinate(size->height / ws * 0.5);
    base::log::info(kTarget, "inner_position: ({}, {})", x, y);
    auto model = find_device_frame_model(wrap_name);
    if (!model) return base::err(model.error());

    const platform::ScreenRect rect{position->x, position->y, size->width, size->height};
    close_and_wait(app, *window, label, rect);

    auto folder = wrappers_dir(app);
    if (!folder) return base::err(folder.error());
    auto bytes = platform::read_file(*folder / wrap_name);
    if (!bytes) return base::err(fmt::format("读取手机模型图片失败: {}", bytes.error()));
    auto frame = image::decode_image(*bytes);
    if (!frame) return base::err(fmt::format("读取手机模型图片失败: {}", frame.error()));

    auto cross = capture_phone_frame_cross_screen(app, *model, x, y, *frame);
    switch (cross.kind) {
        case CrossScreenOutcome::Kind::Copied:
            return {};
        case CrossScreenOutcome::Kind::CopyFailed:
            // The capture itself worked; capturing the desktop again would not mend the copy.
            return base::err(cross.error);
        case CrossScreenOutcome::Kind::NotCaptured:
            break;
    }
    base::log::warn(kTarget, "跨屏截图失败，回退到单屏截图: {}", cross.error);
    return capture_single(app, *model, *frame, x, y, half_w, half_h);
}

}  // namespace nv_screenshot_lib::utils::wrap
