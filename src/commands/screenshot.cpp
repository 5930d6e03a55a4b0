// The capture overlay's commands: the capture opening with its hand-over to the overlay, crops
// with the annotation mask and the actions on them, QR reading, and the overlay's small signals.
//
// The capture opening answers at once and prepares the capture on a thread of its own: the
// monitors are captured there (each bounded by 5 s), and every window request hops to the main
// thread. No lock is held while it waits for the main thread. A trigger that comes while a
// capture is being prepared, or before the overlay's page has loaded, is kept (the latest one)
// and served as soon as that is over. Where the display server can copy the screen itself, the
// overlay shows that copy first and the monitors are read back from it.
//
// The page gets its data and the window list before the panel shows, and paints its mask over
// the frozen desktop at once: it reads no picture to do so. It reads pixels only where it shows
// them (read_screenshot_pixels: the magnifier), and those reads wait for the background.
#include "commands/screenshot.hpp"
#include "base/numbers.hpp"
#include "base/print.hpp"
#include "lib/events.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "commands/win.hpp"
#include "fw/runtime.hpp"
#include "image/qr.hpp"
#include "platform/image_files.hpp"
#include "setup/tray.hpp"
#include "utils/helper.hpp"
#include "utils/page_paths.hpp"
#include "utils/pin.hpp"
#include "utils/screenshot.hpp"
#include "utils/store.hpp"
#include "utils/transform.hpp"
#include "window/builder/init.hpp"
#include "window/control.hpp"
#include "window/focus.hpp"

namespace nv_screenshot_lib::commands::screenshot {

namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace shot = utils::screenshot;
namespace helper = utils::helper;
namespace control = window::control;
using Image = image::Image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::screenshot";
constexpr const char* kPanel = "screenshot_panel_all";
constexpr const char* kRecordingPanel = "screen_recording_panel_all";
constexpr const char* kBackgroundName = "screenshot_bg_all.png";
constexpr std::uint64_t kCaptureSeconds = 5;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Diagnostic lines of the capture opening go to standard output, not to the log.
using base::clamp_i32;
using base::print_line;
using base::saturating_u32;

std::string id_list(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        out += fmt::format("{}\"{}\"", i ? ", " : "", ids[i]);
    return out + "]";
}

// What the hand-over gives the overlay page; the desktop's extent in device pixels.
struct HandOver {
    std::string label;
    std::string file_name;
    std::uint32_t total_width = 0, total_height = 0;
    double origin_x = 0, origin_y = 0;
    double main_scale_factor = 1.0;
    std::string from;
    helper::MonitorLayout layout;
};

events::ScreenshotData screenshot_data(const HandOver& h) {
    return {h.file_name,
            h.label,
            static_cast<double>(h.total_width),
            static_cast<double>(h.total_height),
            h.main_scale_factor,
            h.from};
}

// Marks the end of a capture's preparation, however it ends, and serves a trigger that came
// meanwhile.
struct PreparationDone {
    fw::AppHandle app;
    ~PreparationDone();
};

}  // namespace

// ---- window list ------------------------------------------------------------------------------

fw::Json list_capturable_windows(const fw::AppHandle& app, const helper::MonitorLayout& layout,
                                 double origin_x, double origin_y) {
    const std::int64_t ox = helper::saturating_i32(origin_x);
    const std::int64_t oy = helper::saturating_i32(origin_y);
    fw::Json out = fw::Json::array();
    auto listed = shot::capture_services(app)->list_windows();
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

// ---- hand-over ----------------------------------------------------------------------------------

namespace {

// Main thread: data first, then the window list, each only to the panel.
void send_hand_over(const fw::AppHandle& app, const HandOver& h, fw::Json windows) {
    fw::emit_to(app, h.label, events::kScreenshotData, screenshot_data(h));
    if (windows.is_null()) windows = list_capturable_windows(app, h.layout, h.origin_x, h.origin_y);
    app.emit_to(h.label, "screenshot_window_positions", windows);
}

// How long an overlay shown before its page loaded waits for the page before it closes (and
// at most holds the input for it): the user must not be left under a frozen desktop that
// takes no input.
constexpr std::chrono::seconds kPageLoadLimit{30};

// Main thread: the hand-over, at once when the page has loaded. An overlay shows before that
// (the window paints the frozen desktop itself): the page then takes the capture as soon as it
// has loaded, and the keys and the pointer's presses and moves of the meantime once it has set
// the capture (see activate_screenshot_window_by_cursor).
void hand_over(const fw::AppHandle& app, const HandOver& h, fw::Json windows) {
    if (app.state<system::SharedState>().lock()->screenshot_panel_loaded) {
        send_hand_over(app, h, std::move(windows));
        return;
    }
    base::log::info(kTarget,
                    "[截图][open_screenshot_event] 截图窗口页面未加载完成，加载完成后交给页面");
    if (auto panel = app.get_window(h.label)) (void)panel->hold_input(true);
    auto served = std::make_shared<std::atomic<bool>>(false);
    const fw::WeakApp weak(app);
    auto listener = control::once_page_event(
        app, h.label, "screenshot_panel_loaded_event", [weak, h, windows, served] {
            auto live = weak.lock();
            if (!live || served->exchange(true)) return;
            live->run_on_main_thread(
                [app = *live, h, windows] { send_hand_over(app, h, windows); });
        });
    fw::runtime().spawn([](fw::WeakApp owner, std::string label, fw::ListenerId id,
                           std::shared_ptr<std::atomic<bool>> done) -> fw::Task<void> {
        co_await fw::sleep_for(kPageLoadLimit);
        auto live = owner.lock();
        if (!live) co_return;
        const bool handed = done->exchange(true);
        fw::AppHandle a = *live;
        if (!handed) a.unlisten(id);
        a.run_on_main_thread([a, label, handed] {
            auto panel = a.get_window(label);
            if (!panel) return;
            // A page that took the capture but never set it (its hand-over failed) asks for
            // no focus: the input comes back to the window here all the same.
            (void)panel->hold_input(false);
            if (handed) return;
            base::log::error(kTarget,
                             "[截图][open_screenshot_event] 截图窗口页面加载超时，关闭截图窗口");
            (void)panel->hide();
        });
    }(weak, h.label, listener, served));
}

// The entry of a window list (list_capturable_windows) that the overlay's page highlights
// under a point of the panel (device pixels from its origin): of those holding it, edges
// included, the greatest level, the later among equals; none when no entry holds it.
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
// cuts the same hole with its frame now, so that the highlight is there from the first frame.
// The page's own request then finds it drawn.
void highlight_window_under_pointer(const fw::AppHandle& app, const HandOver& h,
                                    const fw::Json& windows) {
    auto panel = app.get_window(h.label);
    if (!panel) return;
    auto pointer = helper::monitor_provider(app)->cursor_position();
    if (!pointer) return;
    auto hole = window_at(windows, pointer->x - h.origin_x, pointer->y - h.origin_y);
    if (!hole) return;
    fw::BackdropMarks marks;
    marks.frame = true;
    marks.scale = h.main_scale_factor > 0 ? h.main_scale_factor : 1;
    (void)panel->set_backdrop_mask(hole, std::move(marks));
}

// Main thread: the frozen frame under the page, then the show-and-re-activate task (at once
// when `post` is false: the caller already runs it as a task of its own on the main thread).
// With the capture's window list, the window under the pointer is cut out of the dimming first.
void show_frozen_frame(const fw::AppHandle& app, const HandOver& h,
                       std::optional<fw::Backdrop> backdrop, bool post,
                       const fw::Json* windows = nullptr) {
    base::log::info(kTarget, "[截图][open_screenshot_event] 正在打开截图窗口 {}", h.label);
    if (backdrop) {
        if (auto panel = app.get_window(h.label)) {
            if (auto s = panel->set_backdrop(std::move(*backdrop)); !s)
                base::log::warn(kTarget, "[截图][open_screenshot_event] 设置冻结画面失败: {}",
                                s.error());
        }
    }
    if (windows) highlight_window_under_pointer(app, h, *windows);
    if (post)
        app.run_on_main_thread(
            [app, label = h.label] { control::show_and_reactivate_panel(app, label); });
    else
        control::show_and_reactivate_panel(app, h.label);
}

// Main thread, for a panel built anew whose page has just loaded: both events reach the page
// before the posted show does.
void open_screenshot_window(const fw::AppHandle& app, const HandOver& h) {
    send_hand_over(app, h, fw::Json());
    show_frozen_frame(app, h, std::nullopt, /*post=*/true);
}

enum class PanelCheck { Shown, Missing, Reused };

// Main thread: the panel test and, for a reused panel, its placement while still hidden.
PanelCheck check_and_place_panel(const fw::AppHandle& app, const HandOver& h) {
    if (!control::window_exists(app, h.label)) {
        base::log::info(kTarget, "[截图][open_screenshot_event] 截图窗口不存在");
        return PanelCheck::Missing;
    }
    if (control::is_window_visible(app, h.label) ||
        control::is_window_visible(app, kRecordingPanel)) {
        base::log::info(kTarget, "[截图][open_screenshot_event] 截图窗口已经显示，跳过");
        return PanelCheck::Shown;
    }
    print_line("total_width: {}", h.total_width);
    print_line("total_height: {}", h.total_height);
    print_line("min_x: {}", h.origin_x);
    print_line("min_y: {}", h.origin_y);
    helper::MonitorLayout placed = h.layout;
    placed.x = helper::saturating_i32(h.origin_x);
    placed.y = helper::saturating_i32(h.origin_y);
    placed.width = clamp_i32(h.total_width);
    placed.height = clamp_i32(h.total_height);
    auto placement = control::place_panel_over_desktop(app, h.label, placed);
    if (!placement.size)
        base::log::error(kTarget, "[截图] 设置窗口大小失败: {}", placement.size.error());
    if (!placement.position)
        base::log::error(kTarget, "[截图] 设置窗口位置失败: {}", placement.position.error());
    double panel_scale = 1.0;
    if (auto panel = app.get_window(h.label)) panel_scale = panel->scale_factor().value_or(1.0);
    print_line("主窗口main_scale_factor: {}", panel_scale);
    print_line("[截图][open_screenshot_event] 窗口width: {},窗口height: {},窗口x: {},窗口y: {}",
               h.total_width, h.total_height, h.origin_x, h.origin_y);
    return PanelCheck::Reused;
}

struct Captured {
    Image picture;
    double x = 0, y = 0;
};

// The frozen frame in the window layer's pixel layout, made straight from the captures (the
// canvas is made beside it): source-over in list order, gaps transparent.
std::optional<fw::Backdrop> frozen_frame(const HandOver& h, const std::vector<Captured>& captured) {
    const std::uint32_t w = h.total_width, ht = h.total_height;
    if (w == 0 || ht == 0 || w > 32767 || ht > 32767) return std::nullopt;
    auto pixels = shot::take_frame_pixels(std::size_t{w} * ht);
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

// The canvas that the monitors were read into, made whole: transparent where no monitor's
// picture arrived. A worker that timed out may still write its area, so then the areas that did
// arrive move to a picture of their own (an area that shares pixels with a missing one stays
// transparent too).
std::shared_ptr<Image> finish_canvas(std::shared_ptr<Image> canvas,
                                     const std::vector<base::ScreenArea>& arrived,
                                     const std::vector<base::ScreenArea>& missing) {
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
    if (!missing.empty()) return std::make_shared<Image>(image::copy_areas(*canvas, kept));
    image::clear_outside(*canvas, kept);
    return canvas;
}

// Main thread: the panel's backdrop frozen from the screen inside the display server, every
// monitor's area copied and the rest transparent; none where the server cannot do that.
std::optional<fw::FrozenScreen> freeze_panel(const fw::AppHandle& app, const HandOver& h) {
    auto panel = app.get_window(h.label);
    if (!panel) return std::nullopt;
    std::vector<base::ScreenArea> areas;
    for (const auto& m : h.layout.monitors)
        areas.push_back({helper::saturating_i32(m.x.value_or(0)),
                         helper::saturating_i32(m.y.value_or(0)), m.width.value_or(0),
                         m.height.value_or(0)});
    auto frozen =
        panel->freeze_screen(helper::saturating_i32(h.origin_x), helper::saturating_i32(h.origin_y),
                             h.total_width, h.total_height, std::move(areas));
    if (!frozen) {
        base::log::debug(kTarget, "[截图][open_screenshot_event] 冻结画面由截图生成: {}",
                         frozen.error());
        return std::nullopt;
    }
    return std::move(*frozen);
}

// The hand-over's desktop of a layout: the bounding box of its monitors, device pixels.
HandOver desktop_of(const std::string& label, const helper::MonitorLayout& layout) {
    HandOver h;
    double origin_x = std::numeric_limits<double>::max();
    double origin_y = std::numeric_limits<double>::max();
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
    h.layout = layout;
    return h;
}

// What the monitors gave: read back from a frozen screen straight into the background's canvas,
// or captured each into a picture of its own; and the areas (canvas pixels) that came and that
// gave nothing.
struct DesktopPixels {
    std::shared_ptr<Image> canvas;
    std::vector<Captured> captured;
    std::vector<base::ScreenArea> arrived, missing;
};

// Every monitor at once, each with its own 5 s: a hung one costs 5 s in all, not per monitor.
DesktopPixels read_desktop(const fw::AppHandle& app, const HandOver& h,
                           const std::optional<fw::FrozenScreen>& frozen) {
    const auto& layout = h.layout;
    DesktopPixels out;
    if (frozen) out.canvas = shot::take_canvas(h.total_width, h.total_height, /*clear=*/false);
    auto area_in_canvas = [&](const platform::Monitor& m) {
        return base::ScreenArea{helper::saturating_i32(m.x.value_or(0) - h.origin_x),
                                helper::saturating_i32(m.y.value_or(0) - h.origin_y),
                                m.width.value_or(0), m.height.value_or(0)};
    };
    std::vector<shot::PendingCapture> pending;
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const auto& m = layout.monitors[i];
        base::log::info(kTarget, "[截图][open_screenshot_event] 获取到的显示器: {}",
                        layout.monitor_ids[i]);
        if (out.canvas) {
            const auto at = area_in_canvas(m);
            pending.push_back(shot::start_capture_into(
                app, m,
                shot::FrozenSource{frozen->drawable, static_cast<std::int64_t>(h.origin_x),
                                   static_cast<std::int64_t>(h.origin_y)},
                out.canvas, static_cast<std::uint32_t>(std::max(at.x, 0)),
                static_cast<std::uint32_t>(std::max(at.y, 0))));
        } else {
            pending.push_back(shot::start_capture(app, m));
        }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(kCaptureSeconds);
    for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
        const auto& m = layout.monitors[i];
        auto picture = pending[i].wait(deadline, kCaptureSeconds);
        if (!picture) {
            base::log::error(kTarget, "[截图][open_screenshot_event] 屏幕 {} 的截图捕获超时",
                             layout.monitor_ids[i]);
            out.missing.push_back(area_in_canvas(m));
            continue;
        }
        out.arrived.push_back(area_in_canvas(m));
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
    app.run_on_main_thread([app, label, missing = std::move(missing)] {
        if (auto window = app.get_window(label))
            for (const auto& area : missing) (void)window->clear_backdrop_area(area);
    });
}

// read_desktop, with a canvas read from the frozen screen made whole (and matched on screen).
// The frozen screen is let go once read: the panel alone keeps it then.
DesktopPixels read_monitors(const fw::AppHandle& app, const HandOver& h,
                            std::optional<fw::FrozenScreen> frozen) {
    auto pixels = read_desktop(app, h, frozen);
    if (pixels.canvas) {
        pixels.canvas = finish_canvas(std::move(pixels.canvas), pixels.arrived, pixels.missing);
        clear_missing_on_screen(app, h.label, pixels.missing);
    }
    return pixels;
}

// The background from pictures captured each on its own: source-over in list order, gaps
// transparent.
std::shared_ptr<Image> compose_canvas(const HandOver& h, const std::vector<Captured>& captured) {
    auto canvas = shot::take_canvas(h.total_width, h.total_height);
    for (const auto& c : captured)
        image::overlay(*canvas, c.picture, static_cast<std::int64_t>(c.x - h.origin_x),
                       static_cast<std::int64_t>(c.y - h.origin_y));
    return canvas;
}

// How long one capture opening took, phase by phase (ms), printed once when it has shown the
// overlay and written its background.
struct CaptureTiming {
    Clock::time_point started = Clock::now();
    double layout = 0;   // monitors and their ids
    double windows = 0;  // the window list
    double place = 0;    // the panel's test and placement
    double frame = 0;    // the frozen frame: inside the server, or made from the captures
    double show = 0;     // hand-over and show
    double shown = 0;    // from the start until the overlay was shown
    double capture = 0;  // the monitors' pixels
    double compose = 0;  // the background from the captures
    double write = 0;    // the background file

    void print() const {
        print_line(
            "[截图] 耗时: 显示器 {:.1f} ms, 截图 {:.1f} ms, 合成 {:.1f} ms, 显示 {:.1f} ms, "
            "编码写入 {:.1f} ms, 窗口列表 {:.1f} ms, 共 {:.1f} ms (放置 {:.1f} ms, "
            "冻结画面 {:.1f} ms, 显示窗口 {:.1f} ms)",
            layout, capture, compose, shown, write, windows, ms_since(started), place, frame, show);
    }
};

// The monitors and the stored screen ids; none, after its log line, when a capture cannot go on.
std::optional<helper::MonitorLayout> read_layout(const fw::AppHandle& app) {
    auto layout = helper::get_all_monitors(app, false);
    if (!layout) {
        base::log::error(kTarget, "[截图][open_screenshot_event] 获取显示器列表失败: {}",
                         layout.error());
        return std::nullopt;
    }
    base::log::info(kTarget, "[截图][open_screenshot_event] 获取到的显示器ID列表: {}",
                    id_list(layout->monitor_ids));
    auto screen_ids = utils::store::get_store_value(app, "screen_ids", fw::Json::array());
    if (!screen_ids) {
        base::log::error(kTarget, "[截图][open_screenshot_event] 读取屏幕ID列表失败: {}",
                         screen_ids.error());
        return std::nullopt;
    }
    base::log::info(kTarget, "[截图][open_screenshot_event] 屏幕ID列表: {}",
                    fw::dump_json(*screen_ids));
    if (!screen_ids->is_array()) {
        base::log::error(kTarget, "[截图][open_screenshot_event] 屏幕ID列表不是数组");
        return std::nullopt;
    }
    if (layout->monitors.empty() || screen_ids->empty()) {
        base::log::warn(kTarget,
                        "[截图][open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空");
        return std::nullopt;
    }
    return std::move(*layout);
}

struct OpenedPanel {
    PanelCheck panel = PanelCheck::Missing;
    std::optional<fw::FrozenScreen> frozen;  // the frozen road: shown already
};

// Main thread, in one step: the panel is tested and placed, and where the display server can,
// frozen and shown: the server copies the screen into the panel's backdrop and paints it as the
// panel maps. The pixels for the background file are read back from that copy afterwards, so
// the file holds exactly what the user sees.
OpenedPanel open_panel(const fw::AppHandle& app, const HandOver& h, const fw::Json& window_list,
                       CaptureTiming& timing) {
    const auto started = Clock::now();
    OpenedPanel opened = app.run_on_main_sync([&] {
        OpenedPanel o;
        o.panel = check_and_place_panel(app, h);
        if (o.panel != PanelCheck::Reused) return o;
        const auto frame_started = Clock::now();
        o.frozen = freeze_panel(app, h);
        timing.frame = ms_since(frame_started);
        if (o.frozen) {
            const auto show_started = Clock::now();
            hand_over(app, h, window_list);
            show_frozen_frame(app, h, std::nullopt, /*post=*/false, &window_list);
            timing.show = ms_since(show_started);
        }
        return o;
    });
    timing.place = ms_since(started) - timing.frame - timing.show;
    if (opened.frozen) timing.shown = ms_since(timing.started);
    return opened;
}

// Without a frozen panel: shown at once with the frozen desktop painted natively, made from the
// captures here on this thread (the user waits for it); the page's pixel reads wait for the file.
void show_from_captures(const fw::AppHandle& app, const HandOver& h,
                        const std::vector<Captured>& captured, const fw::Json& window_list,
                        CaptureTiming& timing) {
    const auto frame_started = Clock::now();
    auto frame = frozen_frame(h, captured);
    timing.frame = ms_since(frame_started);
    const auto show_started = Clock::now();
    app.run_on_main_sync([&] {
        hand_over(app, h, window_list);
        show_frozen_frame(app, h, std::move(frame), /*post=*/false, &window_list);
    });
    timing.show = ms_since(show_started);
    timing.shown = ms_since(timing.started);
}

// The background file of a capture; on a thread of its own beside the show.
std::future<base::Result<std::filesystem::path>> write_background_async(const fw::AppHandle& app,
                                                                        const HandOver& h,
                                                                        DesktopPixels& pixels,
                                                                        CaptureTiming& timing) {
    return std::async(std::launch::async, [&app, &h, &pixels, &timing] {
        const auto started = Clock::now();
        auto canvas = pixels.canvas ? std::move(pixels.canvas) : compose_canvas(h, pixels.captured);
        timing.compose = ms_since(started);
        auto written = shot::write_background(app, std::move(canvas));
        timing.write = ms_since(started) - timing.compose;
        return written;
    });
}

// No panel: built again, handing over once its page has loaded.
void rebuild_panel_and_hand_over(const fw::AppHandle& app, const HandOver& h,
                                 const helper::MonitorLayout& layout) {
    base::log::info(kTarget, "[截图][open_screenshot_event] 截图窗口不存在，开始创建");
    auto handler = [app, h] {
        // on_screenshot_panel_loaded: runs once, on the main thread.
        open_screenshot_window(app, h);
    };
    auto listener = control::once_page_event(app, kPanel, "screenshot_panel_loaded_event", handler);
    // Rebuilt over the whole desktop (over one monitor it would leave the others uncovered).
    auto rebuilt = window::builder::init::rebuild_screenshot_panel(app, kPanel, layout);
    if (!rebuilt) {
        app.unlisten(listener);
        base::log::error(kTarget, "[截图][open_screenshot_event] 截图窗口创建失败: {}",
                         rebuilt.error());
        return;
    }
    base::log::info(kTarget, "[截图][open_screenshot_event] 截图窗口已创建");
}

// The body of a capture opening once its gates have passed; on a thread of its own.
void prepare_capture(fw::AppHandle app, std::string origin) {
    PreparationDone done{app};
    CaptureTiming timing;
    auto layout = read_layout(app);
    if (!layout) return;
    timing.layout = ms_since(timing.started);

    HandOver h = desktop_of(kPanel, *layout);
    h.from = std::move(origin);
    // Crops wait for this capture's background from here on (the overlay may show before it).
    auto making = std::make_optional<shot::BackgroundInMaking>();
    // The window list is read first: the panel is still hidden, so it is not in the list, and
    // both events reach the page before the panel shows.
    const auto windows_started = Clock::now();
    const fw::Json window_list = list_capturable_windows(app, h.layout, h.origin_x, h.origin_y);
    timing.windows = ms_since(windows_started);

    OpenedPanel opened = open_panel(app, h, window_list, timing);
    if (opened.panel == PanelCheck::Shown) return;
    const bool reused = opened.panel == PanelCheck::Reused;
    const bool frozen_road = opened.frozen.has_value();

    // On the frozen road every monitor is read back straight into the background's canvas;
    // otherwise each monitor is captured into a picture of its own and composed for the file.
    const auto capture_started = Clock::now();
    DesktopPixels pixels = read_monitors(app, h, std::move(opened.frozen));
    timing.capture = ms_since(capture_started);

    auto written = write_background_async(app, h, pixels, timing);
    if (reused && !frozen_road) show_from_captures(app, h, pixels.captured, window_list, timing);
    auto file = written.get();
    making.reset();
    if (!file) {
        base::log::error(kTarget, "[截图][open_screenshot_event] 全屏截图保存失败: {}",
                         file.error());
        if (reused)
            app.run_on_main_sync([&] {
                app.emit_to(h.label, "screenshot_clear", nullptr);
                if (auto w = app.get_window(h.label)) (void)w->hide();
            });
        return;
    }
    base::log::info(kTarget, "[截图][open_screenshot_event] 全屏截图已保存到临时文件: {}",
                    file->string());
    if (reused)
        timing.print();
    else
        rebuild_panel_and_hand_over(app, h, *layout);
}

// The background of an overlay that freeze_desktop_under_panel froze (or could not); on a
// thread of its own, with crops waiting for it until `making` goes.
void make_panel_background(fw::AppHandle app, HandOver h, std::optional<fw::FrozenScreen> frozen,
                           std::shared_ptr<shot::BackgroundInMaking> making) {
    auto pixels = read_monitors(app, h, std::move(frozen));
    std::shared_ptr<Image> canvas = std::move(pixels.canvas);
    if (!canvas) {
        auto frame = frozen_frame(h, pixels.captured);
        canvas = compose_canvas(h, pixels.captured);
        if (frame)
            app.run_on_main_thread([app, label = h.label, frame = std::move(*frame)]() mutable {
                auto window = app.get_window(label);
                if (window && control::is_window_visible(app, label))
                    (void)window->set_backdrop(std::move(frame));
            });
    }
    auto file = shot::write_background(app, std::move(canvas));
    making.reset();
    if (!file)
        base::log::error(kTarget, "[截图] 全屏截图保存失败: {}", file.error());
    else
        base::log::info(kTarget, "[截图] 全屏截图已保存到临时文件: {}", file->string());
}

}  // namespace

void freeze_desktop_under_panel(const fw::AppHandle& app, const std::string& label,
                                const helper::MonitorLayout& layout) {
    auto making = std::make_shared<shot::BackgroundInMaking>();
    HandOver h = desktop_of(label, layout);
    auto frozen = freeze_panel(app, h);
    try {
        std::thread(make_panel_background, app, std::move(h), std::move(frozen), std::move(making))
            .detach();
    } catch (const std::system_error& e) {
        base::log::error(kTarget, "[截图] 无法启动截图线程: {}", e.what());
    }
}

base::Status show_background_under_panel(const fw::AppHandle& app, const std::string& label) {
    auto window = app.get_window(label);
    if (!window) return base::err("未找到全屏窗口");
    auto background = shot::load_background(app, "all");
    if (!background) return base::err(background.error());
    const Image& picture = **background;
    auto backdrop = fw::Backdrop::from_rgba(picture.width, picture.height, picture.rgba);
    if (!backdrop) return base::err(backdrop.error());
    return window->set_backdrop(std::move(*backdrop));
}

// ---- commands of the opening
// ---------------------------------------------------------------------

namespace {

// Starts the preparation of a capture whose gates have passed (in_progress is set).
void start_preparation(const fw::AppHandle& app, std::string origin) {
    if (app.state<system::SharedState>().lock()->screenshot_panel_loaded)
        base::log::info(kTarget, "[截图][open_screenshot_event] 截图窗口已加载完成");
    try {
        std::thread(prepare_capture, app, std::move(origin)).detach();
    } catch (const std::system_error& e) {
        app.state<system::SharedState>().lock()->screenshot_in_progress = false;
        base::log::error(kTarget, "[截图][open_screenshot_event] 无法启动截图线程: {}", e.what());
    }
}

// Takes the queued trigger when a preparation may start now: the overlay can show (its page
// has loaded, or its window exists) and no other is under way.
std::optional<std::string> take_queued(system::SharedState& shared, bool panel_exists) {
    auto state = shared.lock();
    if (!state->screenshot_queued || !(state->screenshot_panel_loaded || panel_exists) ||
        state->screenshot_in_progress)
        return std::nullopt;
    auto origin = std::move(state->screenshot_queued);
    state->screenshot_queued.reset();
    state->screenshot_in_progress = true;
    return origin;
}

void serve_queued(const fw::AppHandle& app) {
    const bool panel_exists = control::window_exists(app, kPanel);
    if (auto origin = take_queued(app.state<system::SharedState>(), panel_exists)) {
        base::log::info(kTarget, "[截图][open_screenshot_event] 执行等待中的截图，来源: {}",
                        *origin);
        start_preparation(app, std::move(*origin));
    }
}

// The page says it has loaded right after the command that sets the flag: a trigger kept until
// then is served. The check after the listener is in place covers a page that loaded between
// the trigger's test and the listener.
void serve_queued_once_loaded(const fw::AppHandle& app) {
    control::once_page_event(app, kPanel, "screenshot_panel_loaded_event", [app] {
        app.state<system::SharedState>().lock()->screenshot_queue_listening = false;
        serve_queued(app);
    });
    serve_queued(app);
}

}  // namespace

PreparationDone::~PreparationDone() {
    app.state<system::SharedState>().lock()->screenshot_in_progress = false;
    serve_queued(app);
}

base::Status open_screenshot_event(const fw::AppHandle& app, std::optional<std::string> from) {
    std::string origin = from.value_or("screenshot");
    base::log::info(kTarget, "[截图][open_screenshot_event] 开始执行截图操作，来源: {}", origin);
    if (setup::tray::is_forbidden(app)) {
        base::log::warn(kTarget, "[截图][open_screenshot_event] 禁止操作");
        return {};
    }
    enum class Then { Start, Queued, Listen } then = Then::Start;
    // The overlay can show once its window exists, before its page has loaded (see hand_over).
    const bool panel_exists = control::window_exists(app, kPanel);
    {
        auto state = app.state<system::SharedState>().lock();
        if (!state->screenshot_panel_loaded && !panel_exists) {
            // Kept, not dropped: the capture opens as soon as the page can show it.
            base::log::warn(kTarget,
                            "[截图][open_screenshot_event] 截图窗口未加载完成，加载完成后截图");
            state->screenshot_queued = origin;
            then = state->screenshot_queue_listening ? Then::Queued : Then::Listen;
            state->screenshot_queue_listening = true;
        } else if (state->screenshot_in_progress) {
            base::log::info(kTarget, "[截图][open_screenshot_event] 截图正在准备中，完成后截图");
            state->screenshot_queued = origin;
            then = Then::Queued;
        } else {
            state->screenshot_in_progress = true;
        }
        ++state->screenshot_panel_uses;
    }
    if (then == Then::Listen) serve_queued_once_loaded(app);
    if (then == Then::Start) start_preparation(app, std::move(origin));
    return {};
}

base::Status screenshot_panel_loaded_event(system::SharedState& state) {
    state.lock()->screenshot_panel_loaded = true;
    return {};
}

namespace {

// The overlay stays hidden this long before it is built anew: long enough that a capture right
// after another finds its window as it left it, short enough that an idle program holds no
// capture's render targets for long.
constexpr std::chrono::seconds kPanelRecycleAfter{30};

// Main thread: the rebuild planned at the hiding counted `use`.
void recycle_panel(const fw::AppHandle& app, std::uint64_t use) {
    {
        auto state = app.state<system::SharedState>().lock();
        if (state->screenshot_panel_uses != use || state->screenshot_in_progress ||
            state->screenshot_queued)
            return;
        // A capture asked for from here waits, and is served once the new window exists.
        state->screenshot_in_progress = true;
    }
    PreparationDone done{app};
    auto panel = app.get_window(kPanel);
    if (!panel || control::is_window_visible(app, kPanel)) return;
    auto layout = helper::get_all_monitors(app, true);
    if (!layout) {
        base::log::warn(kTarget, "[截图] 获取显示器布局失败，截图窗口不重建: {}", layout.error());
        return;
    }
    base::log::info(kTarget, "[截图] 截图窗口已隐藏一段时间，重建窗口以释放其页面的渲染缓冲");
    app.state<system::SharedState>().lock()->screenshot_panel_loaded = false;
    if (auto s = panel->destroy(); !s) {
        base::log::error(kTarget, "[截图] 关闭截图窗口失败: {}", s.error());
        return;
    }
    if (auto rebuilt = window::builder::init::rebuild_screenshot_panel(app, kPanel, *layout);
        !rebuilt)
        base::log::error(kTarget, "[截图] 截图窗口重建失败: {}", rebuilt.error());
}

}  // namespace

std::chrono::milliseconds panel_recycle_delay() {
#if KELVO_TEST_HOOKS
    if (const char* v = std::getenv("KELVO_TEST_OVERLAY_RECYCLE_MS"); v && std::atoi(v) > 0)
        return std::chrono::milliseconds(std::atoi(v));
#endif
    return kPanelRecycleAfter;
}

void recycle_panel_later(const fw::AppHandle& app, std::chrono::milliseconds after) {
    const std::uint64_t use = ++app.state<system::SharedState>().lock()->screenshot_panel_uses;
    fw::runtime().spawn([](fw::WeakApp owner, std::uint64_t planned,
                           std::chrono::milliseconds wait) -> fw::Task<void> {
        co_await fw::sleep_for(wait);
        auto live = owner.lock();
        if (!live) co_return;
        fw::AppHandle a = *live;
        a.run_on_main_thread([a, planned] { recycle_panel(a, planned); });
    }(fw::WeakApp(app), use, after));
}

// The page asks for this once it has set a capture. An overlay that showed before its page had
// loaded gives the page the input it held from here: handed to the page before the focus
// moved, the input never reached it.
base::Status activate_screenshot_window_by_cursor(const fw::AppHandle& app) {
    auto focused = window::focus::refocus_capture_overlay(app);
    if (auto panel = app.get_window(kPanel)) (void)panel->hold_input(false);
    return focused;
}

fw::Task<base::Result<std::string>> read_screenshot_pixels(fw::AppHandle app,
                                                           std::string monitor_id, std::uint32_t x,
                                                           std::uint32_t y, std::uint32_t width,
                                                           std::uint32_t height) {
    constexpr std::uint64_t kMaxPixels = 256 * 256;
    if (std::uint64_t{width} * height > kMaxPixels)
        co_return base::Result<std::string>(base::err(fmt::format(
            "读取像素失败: 区域过大 ({}x{}，最多 {} 像素)", width, height, kMaxPixels)));
    struct Read {
        bool ok = false;
        std::string text;  // the pixels, or the reason
    };
    auto body = [=] {
        auto background = shot::load_background(app, monitor_id);
        if (!background) return Read{false, background.error()};
        return Read{true,
                    image::base64_encode(image::crop(**background, x, y, width, height).rgba)};
    };
    Read read = co_await fw::blocking(std::move(body));
    if (!read.ok)
        co_return base::Result<std::string>(base::err(fmt::format("读取像素失败: {}", read.text)));
    co_return std::move(read.text);
}

base::Status drawn_screenshot_event(const fw::AppHandle& app) {
    app.emit("screenshot_drawn", nullptr);
    return {};
}

base::Status switch_color_picker_mode(const fw::AppHandle& app, std::string mode) {
    if (auto s = utils::store::set_store_value(app, "color_picker_mode", mode); !s)
        base::log::error(kTarget, "[switch_color_picker_mode] 保存设置失败: {}", s.error());
    app.emit("switch_color_picker_mode", fw::Json(mode));
    return {};
}

// ---- crop and mask ---------------------------------------------------------------------------

namespace {

std::string crop_to_base64_png(const fw::AppHandle& app, const std::string& monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, const std::string& mask_data) {
    auto cut = shot::cut_background(app, monitor_id, x, y, width, height);
    if (!cut) {
        base::log::error(kTarget, "[crop_image_event] 裁剪图片失败: {}", cut.error());
        return std::string();
    }
    // Unmasked, the cut-out is encoded where it lies in the background; a mask needs a copy.
    std::optional<Image> masked;
    if (!mask_data.empty()) {
        base::log::info(kTarget, "[crop_image_event] 检测到 mask_data，开始叠图");
        auto mask = utils::transform::decode_base64_image(mask_data);
        if (!mask) {
            base::log::error(kTarget, "[crop_image_event] 读取 mask_data 失败: {}", mask.error());
            return std::string();
        }
        masked = image::copy_of(cut->view);
        image::overlay_mask(*masked, *mask);
    }
    auto text =
        utils::transform::image_to_base64_png(masked ? image::ImageView(*masked) : cut->view);
    if (!text) return std::string();
    return std::move(text.value());
}

}  // namespace

fw::Task<base::Result<std::string>> crop_image_event(fw::AppHandle app, std::string monitor_id,
                                                     std::uint32_t x, std::uint32_t y,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::string mask_data) {
    base::log::info(kTarget, "[截图][crop_image_event] 开始裁剪图片");
    // Off the main thread: the cut, the mask and the encoding take tens of milliseconds at 4K,
    // and a crop asked for while the capture is being made waits there for its background
    // (on the main thread it would read the previous capture's file, or none).
    auto body = [=] { return crop_to_base64_png(app, monitor_id, x, y, width, height, mask_data); };
    co_return co_await fw::blocking(std::move(body));
}

base::Result<std::string> overlay_image_event(const fw::AppHandle& app, std::string path,
                                              std::string mask_data) {
    auto file = utils::page_paths::checked(app, path);
    auto bytes = file ? platform::read_file(*file)
                      : base::Result<std::vector<std::uint8_t>>(base::err(file.error()));
    if (!bytes) {
        base::log::error(kTarget, "[overlay_image_event] 打开 path 图片文件失败: {}",
                         bytes.error());
        return std::string();
    }
    auto format = image::format_from_path(path);
    auto image = format ? image::decode_image(*bytes, *format)
                        : base::Result<Image>(base::err(format.error()));
    if (!image) {
        base::log::error(kTarget, "[overlay_image_event] 解码 path 图片失败: {}", image.error());
        return std::string();
    }
    auto mask = utils::transform::decode_base64_image(mask_data);
    if (!mask) {
        base::log::error(kTarget, "[overlay_image_event] 读取 mask_data 失败: {}", mask.error());
        return std::string();
    }
    image::overlay_mask(*image, *mask);
    auto text = utils::transform::image_to_base64_png(*image);
    if (!text) {
        base::log::error(kTarget, "[overlay_image_event] 图片转 base64 失败: {}", text.error());
        return std::string();
    }
    return std::move(text.value());
}

base::Status pin_screenshot_selection(const fw::AppHandle& app, const std::string& monitor_id,
                                      std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height, const Image& image,
                                      const std::string& auto_save_path) {
    return utils::pin::pin_screenshot_selection(app, monitor_id, x, y, width, height, image,
                                                auto_save_path);
}

namespace {

// The whole of screenshot_crop_event after its log line; blocks (decoding, encoding, files,
// clipboard retries) on the runtime's pool for blocking work.
void crop_and_act(const fw::AppHandle& app, const std::string& monitor_id, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height,
                  const std::string& mask_data, const std::string& action_type,
                  const std::string& file_path, const std::string& page_auto_save_path) {
    // The page's paths pass the pages' file-system scope before anything is written there; a
    // refused gallery path makes no gallery copy.
    std::string auto_save_path = page_auto_save_path;
    if (!auto_save_path.empty()) {
        if (auto ok = utils::page_paths::checked(app, auto_save_path); ok) {
            auto_save_path = ok->string();
        } else {
            base::log::error(kTarget, "[screenshot_crop_event] 自动保存图片失败: {}", ok.error());
            auto_save_path.clear();
        }
    }
    auto cut = shot::cut_background(app, monitor_id, x, y, width, height);
    if (!cut) {
        base::log::error(kTarget, "[screenshot_crop_event] 裁剪图片失败: {}", cut.error());
        return;
    }
    // Unmasked, the sinks read the cut-out where it lies in the background (a copy of a
    // desktop-sized picture costs more than encoding it); a mask is laid over a copy.
    std::optional<Image> masked;
    if (!mask_data.empty()) {
        base::log::info(kTarget, "[screenshot_crop_event] 开始叠图");
        auto mask = utils::transform::decode_base64_image(mask_data);
        if (!mask) {
            base::log::error(kTarget, "[screenshot_crop_event] 读取画板图片失败: {}", mask.error());
            return;
        }
        masked = image::copy_of(cut->view);
        image::overlay_mask(*masked, *mask);
    }
    const image::ImageView picture = masked ? image::ImageView(*masked) : cut->view;
    base::log::info(kTarget, "[screenshot_crop_event] 裁剪图片完成");

    auto toast_error = [&](const char* message) {
        auto shown = app.run_on_main_sync(
            [&] { return win::show_toast_window(app, "error", message, monitor_id); });
        if (!shown) base::log::warn(kTarget, "[toast] error {}: {}", message, shown.error());
    };
    if (action_type == "copy") {
        if (auto s = shot::copy_image(app, monitor_id, picture, auto_save_path); s) {
            base::log::info(kTarget, "[screenshot_crop_event] 复制图片到剪贴板成功");
        } else {
            base::log::error(kTarget, "[screenshot_crop_event] 复制图片到剪贴板失败: {}",
                             s.error());
            toast_error("复制失败");
        }
    } else if (action_type == "saveAs") {
        auto target = utils::page_paths::checked(app, file_path);
        if (auto s = target ? shot::save_image(app, monitor_id, picture, target->string(), "saveAs")
                            : base::Status(base::err(target.error()));
            s) {
            base::log::info(kTarget, "[screenshot_crop_event] 保存图片成功");
        } else {
            base::log::error(kTarget, "[screenshot_crop_event] 保存图片失败: {}", s.error());
            toast_error("保存失败");
        }
        shot::handle_auto_save(app, monitor_id, picture, auto_save_path);
    } else if (action_type == "pin") {
        shot::handle_auto_save(app, monitor_id, picture, auto_save_path);
        // The pin keeps its picture: a copy of its own.
        const Image pinned = masked ? std::move(*masked) : image::copy_of(picture);
        if (auto s = pin_screenshot_selection(app, monitor_id, x, y, width, height, pinned,
                                              auto_save_path);
            !s)
            base::log::error(kTarget, "[screenshot_crop_event] 打开贴图窗口失败: {}", s.error());
    }
}

}  // namespace

fw::Task<base::Status> screenshot_crop_event(fw::AppHandle app, std::string monitor_id,
                                             std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, std::string mask_data,
                                             std::string action_type, std::string file_path,
                                             std::string auto_save_path) {
    base::log::info(kTarget, "[截图][screenshot_crop_event] 截图完成，开始裁剪");
    // A named body: GCC 12 destroys a temporary argument of a co_await expression twice.
    auto body = [=] {
        crop_and_act(app, monitor_id, x, y, width, height, mask_data, action_type, file_path,
                     auto_save_path);
        return true;
    };
    co_await fw::blocking(std::move(body));
    co_return base::Status{};
}

// ---- QR codes ----------------------------------------------------------------------------------

std::vector<QrCodeResult> read_qr_codes(const fw::AppHandle& app, const std::string& monitor_id,
                                        std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height) {
    auto cut = shot::cut_luma(app, monitor_id, x, y, width, height);
    if (!cut) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 二维码识别裁剪图片失败: {}",
                         cut.error());
        return {};
    }
    if (cut->view.empty()) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 图像尺寸无效");
        return {};
    }
    auto codes = image::decode_qr_codes(cut->view);
    if (!codes) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 二维码识别失败: {}", codes.error());
        return {};
    }
    std::vector<QrCodeResult> out;
    for (const auto& code : *codes) {
        std::int32_t min_x = code.corners[0].x, max_x = min_x;
        std::int32_t min_y = code.corners[0].y, max_y = min_y;
        for (const auto& p : code.corners) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
        QrCodeResult r;
        r.x = min_x;
        r.y = min_y;
        r.width = max_x - min_x;
        r.height = max_y - min_y;
        r.content = code.text;
        r.code_type = code.text.compare(0, 4, "http") == 0 ? "url" : "text";
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// QR reads keep to one thread of their own (fw::Worker), not the blocking pool: the decoder's
// working memory, about 2.4 MB for a 1920x1080 selection, was faulted in afresh by whichever
// pool thread a read landed on (600 pages, about a tenth of the decoding's time), and each of
// those threads kept a copy. Never destroyed: a read may still run while statics go at exit.
fw::Worker& qr_reader() {
    static auto* worker = new fw::Worker();
    return *worker;
}

}  // namespace

fw::Task<base::Result<std::vector<QrCodeResult>>> screenshot_qr_code_event(
    fw::AppHandle app, std::string monitor_id, std::uint32_t x, std::uint32_t y,
    std::uint32_t width, std::uint32_t height) {
    base::log::info(kTarget, "[截图][screenshot_qr_code_event] 开始识别二维码");
    std::vector<QrCodeResult> codes;
    try {
        auto body = [=] { return read_qr_codes(app, monitor_id, x, y, width, height); };
        codes = co_await fw::blocking_on(qr_reader(), std::move(body));
    } catch (const std::exception& e) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 线程执行失败: {}", e.what());
        codes.clear();
    }
    co_return codes;
}

fw::Task<base::Status> show_pin_window(fw::AppHandle app, std::string label, std::string img_url) {
    return utils::pin::show_pin_window_impl(std::move(app), std::move(label), std::move(img_url));
}

}  // namespace nv_screenshot_lib::commands::screenshot
