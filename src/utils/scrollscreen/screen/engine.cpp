// The long capture's engine: start, stop, pause and continue, the wheel hook's decision, the
// wheel listener and the auto-scroll thread.
//
// On X11 the hook is a grab of the wheel buttons that each long capture takes at its start and
// releases at its stop (the listener thread ends then, and so does the auto-scroll thread): the
// wheel presses of the desktop never wait for us while no long capture runs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>

#include "fw/log.hpp"
#include "fw/runtime.hpp"
#include "lib/events.hpp"
#include "utils/helper.hpp"
#include "utils/screenshot/capture.hpp"
#include "utils/scrollscreen/screen/detail.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
using platform::WheelDirection;
using platform::WheelVerdict;

namespace {

constexpr auto kAutoScrollIdle = std::chrono::milliseconds(50);
constexpr auto kAutoScrollAfterNotch = std::chrono::milliseconds(20);
constexpr auto kTipShown = std::chrono::seconds(2);
constexpr auto kTipToResume = std::chrono::milliseconds(200);
// An injected replacement notch comes back to the hook within milliseconds; one that has not
// come by then is not waited for.
constexpr auto kReplacementWindow = std::chrono::seconds(1);
constexpr auto kAnswerPoll = std::chrono::milliseconds(1);
// For a stopped capture's listener to release its grab, and for a new hook to answer.
constexpr auto kListenerGone = std::chrono::seconds(3);
constexpr auto kInstallAnswer = std::chrono::seconds(10);
// How often the work image's writer looks whether the picture is due to be written.
constexpr auto kWriterPoll = std::chrono::milliseconds(100);
// Steps in a row whose content stood still before the end of the content counts as reached.
constexpr int kStillStepsAtEnd = 3;
// The preview beside the region is at most this many page pixels wide.
constexpr double kPreviewWidth = 300;

// The scale times 100, truncated; negative or not a number gives 0, beyond the range the most.
std::uint64_t scale_percent(double scale) {
    const double v = scale * 100.0;
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::int32_t saturating_sum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
}

// ---- the replacement marker -------------------------------------------------------------------

int marker_of(WheelDirection d) {
    return d == WheelDirection::Up ? 1 : 2;
}

void expect_replacement(WheelDirection d) {
    auto& s = shared();
    s.REPLACEMENT_DEADLINE.store((Clock::now() + kReplacementWindow).time_since_epoch().count());
    s.REPLACEMENT_PENDING.store(marker_of(d));
}

// True once for the press of the notch that replaced the user's: it goes on to its window.
bool is_replacement(WheelDirection d) {
    auto& s = shared();
    int pending = s.REPLACEMENT_PENDING.load();
    if (pending == 0) return false;
    if (Clock::now().time_since_epoch().count() > s.REPLACEMENT_DEADLINE.load()) {
        s.REPLACEMENT_PENDING.compare_exchange_strong(pending, 0);
        return false;
    }
    if (platform::is_horizontal(d) || pending != marker_of(d)) return false;
    return s.REPLACEMENT_PENDING.compare_exchange_strong(pending, 0);
}

// The press of the automatic notch on its way: claimed once, by the first press down.
bool claim_auto_notch(WheelDirection d) {
    return d == WheelDirection::Down && shared().AUTO_NOTCH_PENDING.exchange(false);
}

// ---- threads ------------------------------------------------------------------------------------

void listener_ended() {
    auto& s = shared();
    {
        std::lock_guard l(s.listeners_m);
        --s.listeners_alive;
    }
    s.listeners_cv.notify_all();
}

void wheel_listener_thread(std::shared_ptr<ListenerRun> run) {
    auto& s = shared();
    auto installed = run->hook->install(scroll_wheel_hook_proc);
    if (!installed) {
        print_line("安装鼠标钩子失败");
        s.LISTENER_RUNNING.store(false);
        run->installed.set_value(base::err(installed.error()));
        listener_ended();
        return;
    }
    print_line("鼠标钩子安装成功");
    s.LISTENER_RUNNING.store(true);
    run->installed.set_value({});
    if (run->run.load()) run->hook->pump();
    if (auto removed = run->hook->remove(); removed)
        print_line("鼠标钩子已卸载");
    else
        print("卸载鼠标钩子失败: {}", removed.error());
    print_line("滚轮监听线程已结束");
    s.LISTENER_RUNNING.store(false);
    listener_ended();
}

// Whether the pointer is inside the capture region (also when it cannot be told): only then do
// the automatic notches reach the content.
bool pointer_in_region() {
    auto app = read_scroll_app_handle();
    if (!app) return true;
    auto at = helper::monitor_provider(*app)->cursor_position();
    if (!at) return true;
    const auto& r = shared().CAPTURE_REGION;
    const double x0 = r.x.load(), y0 = r.y.load();
    return at->x >= x0 && at->x < x0 + r.width.load() && at->y >= y0 &&
           at->y < y0 + r.height.load();
}

// Shows or hides the overlay's tip that asks for the pointer in the region, when it is not so
// already.
void show_pointer_tip(bool show) {
    auto& s = shared();
    if (s.TIP_SHOWN.exchange(show) == show) return;
    print_line(show ? "[长截图] 鼠标不在选区内，移入选区后开始滚动" : "[长截图] 鼠标已在选区内");
    if (auto app = read_scroll_app_handle()) fw::emit(*app, events::kShowScrollTip, show);
}

void auto_scroll_thread(std::shared_ptr<ListenerRun> run) {
    auto& s = shared();
    while (run->run.load()) {
        bool injected = false;
        {
            std::lock_guard l(s.auto_scroll_m);
            if (!s.SHOULD_STOP_ALL_THREADS.load() && !s.AUTO_SCROLL_PAUSED.load()) {
                // At the end of the content nothing is injected and no tip asks for the pointer.
                const bool ended = s.END_REACHED.load();
                const bool inside = ended || pointer_in_region();
                show_pointer_tip(!inside);
                if (inside && !ended && !s.IS_COMPUTING.load()) {
                    s.AUTO_NOTCH_PENDING.store(true);
                    scroll_wheel_notches(10);
                    injected = true;
                    const auto give_up = Clock::now() + kReplacementWindow;
                    while (s.AUTO_NOTCH_PENDING.load() && run->run.load() && Clock::now() < give_up)
                        std::this_thread::sleep_for(kAnswerPoll);
                    s.AUTO_NOTCH_PENDING.store(false);
                }
            }
        }
        std::this_thread::sleep_for(injected ? kAutoScrollAfterNotch : kAutoScrollIdle);
    }
}

void work_writer_thread(std::shared_ptr<ListenerRun> run) {
    while (run->run.load()) {
        std::this_thread::sleep_for(kWriterPoll);
        if (run->run.load()) write_idle_work_image();
    }
}

void scroll_tip_thread(fw::WeakApp app, std::uint64_t epoch, const std::stop_token& stop) {
    if (!fw::pause_for(stop, kTipShown)) return;
    shared().TIP_SHOWN.store(false);
    if (auto live = app.lock()) fw::emit(*live, events::kShowScrollTip, false);
    if (!fw::pause_for(stop, kTipToResume)) return;
    // A pause (or another continue, or the end of the capture) meanwhile has the last word.
    if (shared().PAUSE_EPOCH.load() == epoch) shared().AUTO_SCROLL_PAUSED.store(false);
}

// Joins the thread in a job of the runtime's, so that the program's end waits for it. `line`
// (if any) is printed once it has ended.
void start_joiner(std::thread thread, const char* line) {
    if (!thread.joinable()) return;
    try {
        fw::runtime().start([t = std::move(thread), line](const std::stop_token&) mutable {
            t.join();
            if (line) print_line(line);
        });
    } catch (const std::system_error& e) {
        base::log::error(kLogTarget, "[长截图] 无法启动等待线程: {}", e.what());
    }
}

// Puts a thread into a slot; one found there is joined in the background.
void keep(Guarded<std::optional<std::thread>>& slot, std::thread thread) {
    std::lock_guard l(slot.m);
    if (slot.value) start_joiner(std::move(*slot.value), nullptr);
    slot.value = std::move(thread);
}

struct Listener {
    std::shared_ptr<ListenerRun> run;
    std::thread thread;

    // Ends the listener and waits until its grab is released.
    void release() {
        if (!run) return;
        run->run.store(false);
        run->hook->interrupt();
        if (thread.joinable()) thread.join();
        run.reset();
    }
};

// A new wheel listener with its hook installed, or why there is none.
base::Result<Listener> install_hook(const LongCaptureDevices& devices) {
    auto& s = shared();
    {
        // A stopped capture's listener may still hold its grab for a moment.
        std::unique_lock l(s.listeners_m);
        s.listeners_cv.wait_for(l, kListenerGone, [&] { return s.listeners_alive == 0; });
    }
    if (!devices.open_hook) return base::err(std::string("没有滚轮钩子"));
    auto hook = devices.open_hook();
    if (!hook) return base::err(hook.error());
    Listener listener;
    listener.run = std::make_shared<ListenerRun>();
    listener.run->hook = std::move(*hook);
    auto installed = listener.run->installed.get_future();
    {
        std::lock_guard l(s.listeners_m);
        ++s.listeners_alive;
    }
    try {
        listener.thread = std::thread(wheel_listener_thread, listener.run);
    } catch (const std::system_error& e) {
        listener_ended();
        return base::err(std::string(e.what()));
    }
    if (installed.wait_for(kInstallAnswer) != std::future_status::ready) {
        listener.run->run.store(false);
        listener.run->hook->interrupt();
        start_joiner(std::move(listener.thread), nullptr);
        return base::err(std::string("滚轮钩子没有应答"));
    }
    if (auto done = installed.get(); !done) {
        listener.thread.join();
        return base::err(done.error());
    }
    return listener;
}

// Whether a long capture runs with its listener, whose hook a new start keeps.
bool listener_in_use() {
    auto& s = shared();
    auto run = s.LISTENER_RUN_FLAG.get();
    return s.LISTENER_RUNNING.load() && run && run->run.load();
}

void print_diagnostics(const fw::AppHandle& app, const std::string& screen_id) {
    auto windows = screenshot::capture_services(app)->list_windows();
    print("screen_id: {}", screen_id);
    if (windows) {
        std::string text;
        for (const auto& w : *windows) {
            if (!text.empty()) text += ", ";
            text += fmt::format(
                "{{id: {}, title: {:?}, app: {:?}, x: {}, y: {}, width: {}, "
                "height: {}}}",
                w.id, w.title, w.app_name, w.frame.x, w.frame.y, w.frame.width, w.frame.height);
        }
        print("windows: [{}]", text);
    } else {
        print("windows: {}", windows.error());
    }
    auto monitors = helper::monitor_provider(app)->monitors();
    print_line("=== 所有显示器信息 ===");
    if (monitors) {
        for (std::size_t i = 0; i < monitors->size(); ++i) {
            const auto& m = (*monitors)[i];
            auto id = helper::monitor_id(m);
            // The primary monitor's top-left corner is the origin of the virtual desktop.
            const bool primary = m.x.value_or(1) == 0 && m.y.value_or(1) == 0;
            print("显示器 {}: ID={}, 位置=({}, {}), 尺寸={}x{}, 是否主显示器={}", i,
                  id ? *id : std::string(), m.x.value_or(0), m.y.value_or(0), m.width.value_or(0),
                  m.height.value_or(0), primary);
        }
    }
    print_line("=====================");
}

}  // namespace

// ---- the end of the content ------------------------------------------------------------------

void set_end_reached(bool reached) {
    auto& s = shared();
    if (!reached) s.STILL_STEPS.store(0);
    if (s.END_REACHED.exchange(reached) == reached) return;
    print_line(reached ? "[长截图] 内容已停止移动，已到达末尾，停止自动滚动"
                       : "[长截图] 继续自动滚动");
    if (auto app = read_scroll_app_handle())
        fw::emit(*app, events::kScrollScreenshotEndReached, reached);
}

void note_motion(image_stitcher::PairOutcome outcome) {
    auto& s = shared();
    if (outcome == image_stitcher::PairOutcome::Stitched) {
        s.STILL_STEPS.store(0);
        set_end_reached(false);
        return;
    }
    if (outcome != image_stitcher::PairOutcome::NoMovement) return;
    if (s.STILL_STEPS.fetch_add(1) + 1 >= kStillStepsAtEnd && !s.AUTO_SCROLL_PAUSED.load())
        set_end_reached(true);
}

// ---- notches and the hook -----------------------------------------------------------------------

void scroll_wheel_notches(std::int32_t amount) {
    std::int32_t n = amount / 10;
    if (amount > 0 && n == 0) n = 1;
    if (amount < 0 && n == 0) n = -1;
    // A notch of no wheel units is no event on X11.
    if (n == 0) return;
    auto devices = current_devices();
    if (!devices->injector) return;
    const WheelDirection direction = n > 0 ? WheelDirection::Down : WheelDirection::Up;
    for (std::int64_t i = 0; i < std::abs(std::int64_t{n}); ++i)
        (void)devices->injector->notch(direction);
}

WheelVerdict scroll_wheel_hook_proc(WheelDirection direction) {
    auto& s = shared();
    // The notch that replaced the user's comes back here after the user's press has been
    // answered (a hook procedure of another system would see it within that answer, with the
    // worker count raised and nothing computing yet): it scrolls the content.
    if (is_replacement(direction)) return WheelVerdict::Pass;
    const bool automatic = claim_auto_notch(direction);
    if (s.SHOULD_STOP_ALL_THREADS.load()) return WheelVerdict::Pass;
    s.LISTENER_RUNNING.store(true);
    const std::int32_t d = platform::wheel_delta(direction);
    auto pass_on = [&] {
        return s.SHOULD_STOP_ALL_THREADS.load() ? WheelVerdict::Swallow : WheelVerdict::Pass;
    };
    if (s.IS_COMPUTING.load()) {
        print_line("计算进行中，阻止所有滚动事件");
        return WheelVerdict::Swallow;
    }
    if (s.ACTIVE_WORKERS.load() != 0) return pass_on();
    print_line("当前活动线程+1");
    s.ACTIVE_WORKERS.fetch_add(1);
    auto app = read_scroll_app_handle();
    if (!app) {
        release_worker();
        return pass_on();
    }
    print_line("执行向上滚动截图");
    if (s.IS_COMPUTING.load()) {
        print_line("已有拼接计算正在进行，跳过当前滚动和截图");
        release_worker();
        return WheelVerdict::Swallow;
    }
    // The user turned the wheel at the end of the content: the scrolling goes on from there.
    if (!automatic) set_end_reached(false);
    const bool paused = !automatic && s.AUTO_SCROLL_PAUSED.load();
    StepTicket ticket{s.CAPTURE_GENERATION.load(), Clock::now()};
    if (paused) {
        // One notch in place of whatever the user turned (a horizontal tilt included); the
        // worker injects it once this press has been answered.
        if (d > 0) {
            expect_replacement(WheelDirection::Up);
            ticket.replacement = -10;
        } else {
            expect_replacement(WheelDirection::Down);
            ticket.replacement = 10;
            print_line("向下滚动10像素");
        }
    }
    s.IS_COMPUTING.store(true);
    try {
        fw::runtime().start([app = *app, up = d > 0, ticket](const std::stop_token&) {
            scroll_capture_worker(app, up, ticket);
        });
    } catch (const std::system_error& e) {
        base::log::error(kLogTarget, "[长截图] 无法启动截图线程: {}", e.what());
        release_worker();
        s.IS_COMPUTING.store(false);
        return WheelVerdict::Pass;
    }
    return paused ? WheelVerdict::Swallow : WheelVerdict::Pass;
}

// ---- start, stop, pause -------------------------------------------------------------------------

// The program's end stops a capture that runs as its stop button does, so that its threads end
// and are joined before the program returns.
void stop_at_program_end(const fw::AppHandle& app) {
    static std::mutex m;
    static std::optional<std::stop_callback<std::function<void()>>> registered;
    std::lock_guard l(m);
    if (registered) return;
    registered.emplace(fw::runtime().stop_token(), std::function<void()>([weak = fw::WeakApp(app)] {
                           if (!listener_in_use()) return;
                           if (auto live = weak.lock()) (void)stop_scroll_capture(*live);
                       }));
}

base::Status start_scroll_capture(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                  std::uint32_t width, std::uint32_t height, double scale,
                                  const std::string& screen_id, const std::string& panel_label) {
    auto& s = shared();
    auto layout = helper::get_all_monitors(app, false);
    if (!layout) {
        base::log::error(kLogTarget, "[长截图] 获取显示器布局失败: {}", layout.error());
        layout = helper::MonitorLayout{};
    }
    const std::int32_t ax = saturating_sum(x, layout->x);
    const std::int32_t ay = saturating_sum(y, layout->y);
    auto devices = devices_of(app);
    std::uint64_t generation = 0;
    bool reuse = false;
    {
        std::lock_guard control(s.control_m);
        generation = s.CAPTURE_GENERATION.fetch_add(1) + 1;
        s.PAUSE_EPOCH.fetch_add(1);
        s.REPLACEMENT_PENDING.store(0);
        s.DEVICES.set(devices);
        s.CAPTURE_REGION.x.store(ax);
        s.CAPTURE_REGION.y.store(ay);
        s.CAPTURE_REGION.width.store(width);
        s.CAPTURE_REGION.height.store(height);
        s.CAPTURE_SCALE_PERCENT.store(scale_percent(scale));
        s.CAPTURE_SCREEN_ID.set(screen_id);
        s.CAPTURE_PANEL_LABEL.set(panel_label);
        s.SCROLL_APP_HANDLE.set(fw::WeakApp(app));
        reuse = listener_in_use();
        // A capture that does not run yet: its hook passes every press and nothing scrolls
        // until its first frame is on disk.
        if (!reuse) s.SHOULD_STOP_ALL_THREADS.store(true);
    }
    clear_scroll_images();
    const fs::path folder = app.path().app_local_data_dir() / kWorkFolder;
    print_diagnostics(app, screen_id);
    std::error_code ec;
    if (!fs::exists(folder, ec) && !fs::create_directories(folder, ec) && ec)
        return base::err(fmt::format("无法创建 ScrollScreenshot 目录: {}", ec.message()));
    print("绘制选区x:{},y:{},width:{},height:{}", ax, ay, width, height);

    Listener listener;
    if (!reuse) {
        auto installed = install_hook(*devices);
        if (!installed) return base::err(fmt::format("安装鼠标钩子失败: {}", installed.error()));
        listener = std::move(*installed);
    }

    auto frame = capture_screen_by_area(app, ax, ay, width, height, scale, screen_id);
    if (!frame) {
        print("截图失败: {}", frame.error());
        listener.release();
        return base::err(fmt::format("截图失败: {}", frame.error()));
    }
    update_latest_image(*frame);
    const fs::path path = folder / kWorkImage;
    print("输出文件路径: {}", path.string());
    // The preview is shown beside the region, at most kPreviewWidth page pixels wide and as
    // tall as the desktop.
    auto saved = begin_work_image(path, std::move(*frame), generation,
                                  kPreviewWidth * (scale > 0 && std::isfinite(scale) ? scale : 1),
                                  layout->height > 0 ? layout->height : 1080.0);
    if (!saved || !*saved) {
        listener.release();
        if (!saved) return base::err(fmt::format("保存截图失败: {}", saved.error()));
        return base::err(std::string("长截图已结束"));
    }
    print("label: {}", panel_label);
    fw::emit_to(app, panel_label, events::kScrollScreenshotImageUpdate);

    std::unique_lock control(s.control_m);
    if (s.CAPTURE_GENERATION.load() != generation) {
        // Stopped (or started anew) while the first frame was taken.
        control.unlock();
        listener.release();
        return base::err(std::string("长截图已结束"));
    }
    auto reset = [&] {
        s.IS_COMPUTING.store(false);
        s.END_REACHED.store(false);
        s.STILL_STEPS.store(0);
        // The overlay shows its tip from its start button on, until told otherwise.
        s.TIP_SHOWN.store(true);
        s.SHOULD_STOP_ALL_THREADS.store(false);
        s.ACTIVE_WORKERS.store(0);
        s.AUTO_SCROLL_PAUSED.store(false);
    };
    if (reuse) {
        print_line("滚动监听器已经在运行中，继续使用现有监听器");
        reset();
        print_line("状态已重置");
        return {};
    }
    stop_at_program_end(app);
    std::thread scroller, writer;
    try {
        scroller = std::thread(auto_scroll_thread, listener.run);
        writer = std::thread(work_writer_thread, listener.run);
    } catch (const std::system_error& e) {
        control.unlock();
        listener.release();
        if (scroller.joinable()) scroller.join();
        return base::err(fmt::format("无法启动自动滚动线程: {}", e.what()));
    }
    reset();
    keep(s.LISTENER_THREAD, std::move(listener.thread));
    s.LISTENER_RUN_FLAG.set(std::move(listener.run));
    keep(s.AUTO_SCROLL_THREAD, std::move(scroller));
    keep(s.WRITER_THREAD, std::move(writer));
    print_line("滚动监听器已启动");
    return {};
}

base::Status stop_scroll_capture(const fw::AppHandle& app) {
    auto& s = shared();
    std::lock_guard control(s.control_m);
    fw::emit(app, events::kScrollScreenshotClickStop);
    print_line("开始停止所有截图线程...");
    print_line("已重置最佳重叠高度缓存");
    s.STITCH_SHIFT_CACHE.store(0);
    clear_scroll_images();
    // From here on no step of this capture writes the work image again.
    s.CAPTURE_GENERATION.fetch_add(1);
    s.PAUSE_EPOCH.fetch_add(1);
    s.REPLACEMENT_PENDING.store(0);
    if (auto ec = delete_work_image(work_image_path(app)); !ec)
        print_line("screen_scroll.png 已删除");
    else
        print("删除 screen_scroll.png 失败: {}", ec.message());
    s.SHOULD_STOP_ALL_THREADS.store(true);
    print_line("SHOULD_STOP_ALL_THREADS 已设置为 true");
    s.IS_COMPUTING.store(false);
    if (auto run = s.LISTENER_RUN_FLAG.take()) {
        run->run.store(false);
        run->hook->interrupt();
    }
    if (auto t = s.LISTENER_THREAD.take()) start_joiner(std::move(*t), "监听线程已结束");
    if (auto t = s.AUTO_SCROLL_THREAD.take()) start_joiner(std::move(*t), "自动滚动线程已结束");
    if (auto t = s.WRITER_THREAD.take()) start_joiner(std::move(*t), "长图写入线程已结束");
    if (const auto n = s.ACTIVE_WORKERS.load(); n != 0)
        print("还有{}个处理线程未完成,但不再等待", n);
    s.ACTIVE_WORKERS.store(0);
    s.IS_COMPUTING.store(false);
    s.AUTO_SCROLL_PAUSED.store(false);
    s.END_REACHED.store(false);
    s.STILL_STEPS.store(0);
    print_line("已停止滚动监听");
    return {};
}

void set_auto_scroll_paused(const fw::AppHandle& app, bool pause) {
    auto& s = shared();
    const std::uint64_t epoch = s.PAUSE_EPOCH.fetch_add(1) + 1;
    // Paused or continued, the end of the content is the user's call again.
    set_end_reached(false);
    if (pause) {
        print_line("暂停自动滚动");
        s.AUTO_SCROLL_PAUSED.store(true);
        // Waits out a notch being injected.
        std::lock_guard l(s.auto_scroll_m);
        return;
    }
    print_line("继续自动滚动");
    fw::emit(app, events::kShowScrollTip, true);
    try {
        fw::runtime().start([weak = fw::WeakApp(app), epoch](const std::stop_token& stop) {
            scroll_tip_thread(weak, epoch, stop);
        });
    } catch (const std::system_error& e) {
        base::log::error(kLogTarget, "[长截图] 无法启动提示线程: {}", e.what());
        s.AUTO_SCROLL_PAUSED.store(false);
    }
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
