#include "utils/screenshot/opening.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "base/print.hpp"
#include "fw/contract.hpp"
#include "fw/runtime.hpp"
#include "lib/events.hpp"
#include "lib/state.hpp"
#include "utils/helper.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/desktop.hpp"
#include "utils/screenshot/windows.hpp"
#include "utils/store.hpp"
#include "window/builder/init.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace control = window::control;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";
constexpr const char* kPanel = kCapturePanel;
constexpr const char* kRecordingPanel = "screen_recording_panel_all";

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

using base::clamp_i32;
// Diagnostic lines of the capture opening go to standard output, not to the log.
using base::print_line;

std::string id_list(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        out += fmt::format("{}\"{}\"", i ? ", " : "", ids[i]);
    return out + "]";
}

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

// Main thread: data first, then the window list (listed now when none is given), each only to
// the panel.
void send_hand_over(const fw::AppHandle& app, const HandOver& h,
                    std::optional<events::WindowPositions> windows) {
    fw::emit_to(app, h.label, events::kScreenshotData, screenshot_data(h));
    if (!windows) windows = list_capturable_windows(app, h.layout, h.origin_x, h.origin_y);
    fw::emit_to(app, h.label, events::kScreenshotWindowPositions, *windows);
}

// How long an overlay shown before its page loaded waits for the page before it closes (and
// at most holds the input for it): the user must not be left under a frozen desktop that
// takes no input.
constexpr std::chrono::seconds kPageLoadLimit{30};

// Main thread: the hand-over, at once when the page has loaded. An overlay shows before that
// (the window paints the frozen desktop itself): the page then takes the capture as soon as it
// has loaded, and the keys and the pointer's presses and moves of the meantime once it has set
// the capture (see activate_screenshot_window_by_cursor).
void hand_over(const fw::AppHandle& app, const HandOver& h, events::WindowPositions windows) {
    if (app.state<SharedState>().lock()->screenshot_panel_loaded) {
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

// Main thread, before the panel shows a new frozen picture: the page highlights the window
// under the pointer once it has the capture, a frame or more after the panel shows; the panel
// cuts the same hole with its frame now, so that the highlight is there from the first frame.
// The page's own request then finds it drawn.
void highlight_window_under_pointer(const fw::AppHandle& app, const HandOver& h,
                                    const events::WindowPositions& windows) {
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
                       const events::WindowPositions* windows = nullptr) {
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
    send_hand_over(app, h, std::nullopt);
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
OpenedPanel open_panel(const fw::AppHandle& app, const HandOver& h,
                       const events::WindowPositions& window_list, CaptureTiming& timing) {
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
                        const std::vector<Captured>& captured,
                        const events::WindowPositions& window_list, CaptureTiming& timing) {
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
        auto written = write_background(app, std::move(canvas));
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
    auto making = std::make_optional<BackgroundInMaking>();
    // The window list is read first: the panel is still hidden, so it is not in the list, and
    // both events reach the page before the panel shows.
    const auto windows_started = Clock::now();
    const events::WindowPositions window_list =
        list_capturable_windows(app, h.layout, h.origin_x, h.origin_y);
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
                fw::emit_to(app, h.label, events::kScreenshotClear);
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

// Starts the preparation of a capture whose gates have passed (in_progress is set).
void start_preparation(const fw::AppHandle& app, std::string origin) {
    if (app.state<SharedState>().lock()->screenshot_panel_loaded)
        base::log::info(kTarget, "[截图][open_screenshot_event] 截图窗口已加载完成");
    try {
        fw::runtime().start([app, origin = std::move(origin)](const std::stop_token&) mutable {
            prepare_capture(app, std::move(origin));
        });
    } catch (const std::system_error& e) {
        app.state<SharedState>().lock()->screenshot_in_progress = false;
        base::log::error(kTarget, "[截图][open_screenshot_event] 无法启动截图线程: {}", e.what());
    }
}

// Takes the queued trigger when a preparation may start now: the overlay can show (its page
// has loaded, or its window exists) and no other is under way.
std::optional<std::string> take_queued(SharedState& shared, bool panel_exists) {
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
    if (auto origin = take_queued(app.state<SharedState>(), panel_exists)) {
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
        app.state<SharedState>().lock()->screenshot_queue_listening = false;
        serve_queued(app);
    });
    serve_queued(app);
}

}  // namespace

PreparationDone::~PreparationDone() {
    app.state<SharedState>().lock()->screenshot_in_progress = false;
    serve_queued(app);
}

void open_capture(const fw::AppHandle& app, std::string origin) {
    enum class Then { Start, Queued, Listen } then = Then::Start;
    // The overlay can show once its window exists, before its page has loaded (see hand_over).
    const bool panel_exists = control::window_exists(app, kPanel);
    {
        auto state = app.state<SharedState>().lock();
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
}

namespace {

// The overlay stays hidden this long before it is built anew: long enough that a capture right
// after another finds its window as it left it, short enough that an idle program holds no
// capture's render targets for long.
constexpr std::chrono::seconds kPanelRecycleAfter{30};

// Main thread: the rebuild planned at the hiding counted `use`.
void recycle_panel(const fw::AppHandle& app, std::uint64_t use) {
    {
        auto state = app.state<SharedState>().lock();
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
    app.state<SharedState>().lock()->screenshot_panel_loaded = false;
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
    const std::uint64_t use = ++app.state<SharedState>().lock()->screenshot_panel_uses;
    fw::runtime().spawn([](fw::WeakApp owner, std::uint64_t planned,
                           std::chrono::milliseconds wait) -> fw::Task<void> {
        co_await fw::sleep_for(wait);
        auto live = owner.lock();
        if (!live) co_return;
        fw::AppHandle a = *live;
        a.run_on_main_thread([a, planned] { recycle_panel(a, planned); });
    }(fw::WeakApp(app), use, after));
}

}  // namespace nv_screenshot_lib::utils::screenshot
