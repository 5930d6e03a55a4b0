#include "commands/screen_recording.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/numbers.hpp"
#include "lib/events.hpp"
#include "utils/helper.hpp"
#include "utils/live_desktop.hpp"
#include "utils/recording/recording.hpp"
#include "utils/screenshot/windows.hpp"
#include "utils/shortcuts.hpp"
#include "utils/store.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"
#include "window/focus.hpp"
#include "window/panel.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::commands::screen_recording {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::screen_recording";
constexpr const char* kPanel = "screen_recording_panel_all";
constexpr const char* kBar = "recorder_bar_panel";
constexpr const char* kNoRecording = "没有正在进行的录制";

namespace rec = utils::recording::recording;
namespace helper = utils::helper;
namespace control = window::control;

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::int64_t unix_seconds() {
    return std::max<std::int64_t>(0, unix_millis() / 1000);
}

using Held = std::shared_ptr<rec::SharedRecorder>;

// Ends a recorder that no controller reaches any more: its FFmpeg process and sound captures
// stop and its segments go. Blocks for up to a few seconds.
void discard_recorder(const Held& held, const char* why) {
    base::log::warn(kTarget, "[录屏] 结束无人控制的录制: {}", why);
    std::lock_guard l(held->lock);
    (void)rec::cancel_recording(held->recorder);
}

void discard_later(Held held, const char* why) {
    asio::post(fw::runtime().blocking_executor(),
               [held = std::move(held), why] { discard_recorder(held, why); });
}

// The recording that runs, for one command: none (and the start serial counted, so that a start
// still on its way is cancelled when it arrives) when there is none.
Held held_recorder(SharedState& state, bool count_missing) {
    auto locked = state.lock();
    if (!locked->recorder && count_missing) ++locked->recording_start_serial;
    return locked->recorder;
}

// The opener's steps 7 to 16, once its gates have passed.
void open_recording_overlay(const fw::AppHandle& app) {
    auto layout = helper::get_all_monitors(app, false);
    auto ids = utils::store::get_store_value(app, "screen_ids", fw::Json::array());
    const bool no_ids = !ids || !ids->is_array() || ids->empty();
    if (!layout || layout->monitors.empty() || no_ids) {
        base::log::warn(kTarget,
                        "[open_screen_recording_event] 未检测到可用显示器或屏幕ID列表为空");
        return;
    }
    if (control::is_window_visible(app, kPanel) ||
        control::is_window_visible(app, "screenshot_panel_all")) {
        base::log::info(kTarget, "[open_screen_recording_event] 录屏窗口已经显示，跳过");
        return;
    }
    if (!app.get_window(kPanel)) {
        base::log::error(kTarget, "[录屏][open_screen_recording_event] 获取窗口 {} 失败", kPanel);
        return;
    }
    auto placement = control::place_panel_over_desktop(app, kPanel, *layout);
    if (!placement.size)
        base::log::error(kTarget, "[录屏] 设置窗口大小失败: {}", placement.size.error());
    if (!placement.position)
        base::log::error(kTarget, "[录屏] 设置窗口位置失败: {}", placement.position.error());
    const double scale = layout->main_scale_factor > 0 ? layout->main_scale_factor : 1.0;
    fw::emit_to(app, kPanel, events::kScreenRecordingData,
                {kPanel, layout->width / scale, layout->height / scale});
    fw::emit_to(app, kPanel, events::kScreenRecordingWindowPositions,
                utils::screenshot::list_capturable_windows(app, *layout, layout->x, layout->y));
    app.run_on_main_thread([app, layout = *layout] {
        // The desktop as it is now lies under the page while the user draws: without a
        // compositor the window's transparent areas would show black.
        if (auto panel = app.get_window(kPanel)) {
            std::vector<base::ScreenArea> areas;
            for (const auto& m : layout.monitors)
                areas.push_back({helper::saturating_i32(m.x.value_or(0)),
                                 helper::saturating_i32(m.y.value_or(0)), m.width.value_or(0),
                                 m.height.value_or(0)});
            (void)panel->set_shape_holes({});
            if (auto frozen = panel->freeze_screen(
                    layout.x, layout.y, static_cast<std::uint32_t>(layout.width),
                    static_cast<std::uint32_t>(layout.height), std::move(areas));
                !frozen)
                base::log::warn(kTarget, "[录屏][open_screen_recording_event] 冻结画面失败: {}",
                                frozen.error());
        }
        control::show_and_reactivate_panel(app, kPanel);
    });
    base::log::info(kTarget, "[录屏][open_screen_recording_event] 录屏窗口打开");
}

// What a start hands to its background task.
struct StartParameters {
    std::string microphone, folder, clarity, format, screen_id;
    rec::RecordingRegion region;
    bool speaker = false;
    std::uint64_t serial = 0;
};

void start_recording_task(fw::AppHandle app, StartParameters p) {
    auto started = rec::start_recording(app, 0, p.speaker, p.microphone, p.region, p.folder,
                                        p.clarity, p.format);
    if (!started) {
        base::log::error(kTarget, "[录屏] 启动录制失败: {}", started.error());
        window::toast::show_toast(app, "error", "启动录制失败");
        // The overlay and a bar already up would wait for a recording that never comes.
        bool latest = false;
        {
            auto state = app.state<SharedState>().lock();
            latest = state->recording_start_serial == p.serial && !state->recorder;
        }
        if (latest) {
            (void)window::panel::hide_fullscreen_panel(app, "screen_recording", "");
            if (auto bar = app.get_window(kBar)) (void)bar->close();
        }
        return;
    }
    auto held = std::make_shared<rec::SharedRecorder>(std::move(*started));
    Held late;
    {
        auto state = app.state<SharedState>().lock();
        if (state->recording_start_serial != p.serial) {
            late = std::move(held);
        } else {
            state->recorder = std::move(held);
            base::log::info(
                kTarget,
                "[录屏] 录制已成功启动，区域: x={}, y={}, 宽度={}, 高度={}, 清晰度: {}, "
                "格式: {}",
                p.region.x, p.region.y, p.region.width, p.region.height, p.clarity, p.format);
        }
    }
    // Cancelled (or started again) before this start was done.
    if (late) discard_recorder(late, "启动完成前已取消");
}

events::VideoCropData recording_result(const base::Result<rec::FinishedRecording>& done) {
    // Why, for the page to say.
    if (!done) return {.error = done.error()};
    const double d = std::floor(done->duration);
    const std::uint32_t duration = !(d > 0)            ? 0u
                                   : d >= 4294967295.0 ? 4294967295u
                                                       : static_cast<std::uint32_t>(d);
    return {.success = true,
            .output_path = done->output_dir,
            .format = done->format,
            .duration = duration,
            .width = done->width,
            .height = done->height};
}

// A stopped recording between the stop and its editor: finished at once (its last segment has
// been asked to quit at the stop), the result sent when both the finish is done and the editor's
// page has loaded, in whichever order they come; while it runs, its progress goes to the page.
struct HandOver {
    std::mutex m;
    Held recorder;
    std::optional<events::VideoCropData> result;
    bool loaded = false, sent = false;
    int last_percent = -1;
};

void finish_recording_task(fw::AppHandle app, std::shared_ptr<HandOver> h, std::string label) {
    Held held;
    {
        std::lock_guard l(h->m);
        std::swap(held, h->recorder);
    }
    if (!held) return;
    auto progress = [&app, &h, &label](double share) {
        const int percent = static_cast<int>(share * 100);
        {
            std::lock_guard l(h->m);
            if (percent == h->last_percent) return;
            h->last_percent = percent;
        }
        fw::emit_to(app, label, events::kVideoCropProgress, {.percent = percent});
    };
    base::Result<rec::FinishedRecording> done = base::err("");
    {
        std::lock_guard l(held->lock);
        done = rec::stop_recording(held->recorder, progress);
        held->recorder = rec::ScreenRecorder{};
    }
    if (done)
        base::log::info(kTarget,
                        "[录屏] 录制已停止，总时长: {}秒，格式: {}, 输出路径: {}, 宽: {}, 高: {}",
                        done->duration, done->format, done->output_dir, done->width, done->height);
    else
        base::log::error(kTarget, "[录屏] 停止录制失败: {}", done.error());
    bool send = false;
    events::VideoCropData result = recording_result(done);
    {
        std::lock_guard l(h->m);
        h->result = result;
        send = h->loaded && !h->sent;
        h->sent = h->sent || send;
    }
    if (send) fw::emit_to(app, label, events::kVideoCropData, result);
}

}  // namespace

base::Status activate_screen_recording_window_by_cursor(const fw::AppHandle& app) {
    return window::focus::refocus_recording_overlay(app);
}

fw::Task<base::Result<AudioDeviceList>> get_audio_devices_event(fw::AppHandle) {
    auto list = [] { return utils::recording::ffmpeg::get_pulse_audio_devices(); };
    auto devices = co_await fw::blocking(std::move(list));
    if (!devices) co_return base::err(devices.error());
    co_return AudioDeviceList{std::move(*devices)};
}

base::Status open_screen_recording_event(const fw::AppHandle& app) {
    base::log::info(kTarget, "[录屏][open_screen_recording_event] 打开录屏窗口");
    auto read = [&](const char* key, fw::Json fallback) {
        auto v = utils::store::get_store_value(app, key, fallback);
        return v ? *v : fallback;
    };
    if (read("forbidden", false) == fw::Json(true)) {
        base::log::warn(kTarget, "[录屏][open_screen_recording_event] 禁止操作");
        return {};
    }
    {
        auto state = app.state<SharedState>().lock();
        if (!state->recording_panel_loaded) {
            const fw::Json ids = read("screen_ids", fw::Json::array());
            if (ids.is_array() && !ids.empty()) {
                base::log::warn(kTarget,
                                "[open_screen_recording_event] 录屏窗口未创建，无法继续操作");
                return {};
            }
        }
        if (read("ffmpeg_installed", false) != fw::Json(true)) {
            base::log::warn(kTarget,
                            "[open_screen_recording_event] FFmpeg 未安装，录屏功能无法使用");
            window::toast::show_modal(app, "modal_window_init", "RECORDING_INIT", "组件正在初始化",
                                      "录屏组件正在初始化中，请稍后...");
            state->awaiting_ffmpeg_install = true;
            return {};
        }
    }
    open_recording_overlay(app);
    return {};
}

fw::Task<base::Status> cancel_screen_recording_event(fw::AppHandle, SharedState& state) {
    Held held;
    {
        auto locked = state.lock();
        if (!locked->recorder) {
            // A start still on its way is cancelled when it arrives.
            ++locked->recording_start_serial;
            co_return base::err(kNoRecording);
        }
        held = std::move(locked->recorder);
    }
    auto work = [held]() -> base::Status {
        std::lock_guard l(held->lock);
        auto s = rec::cancel_recording(held->recorder);
        if (!s) {
            base::log::error(kTarget, "[录屏] 取消录制失败: {}", s.error());
            return base::err(fmt::format("取消录制失败: {}", s.error()));
        }
        base::log::info(kTarget, "[录屏] 录制已取消，当前时间: {}秒", unix_seconds());
        return {};
    };
    co_return co_await fw::blocking(std::move(work));
}

base::Status drawn_screen_recording_event(const fw::AppHandle& app) {
    fw::emit(app, events::kScreenRecordingDrawn);
    return {};
}

// Pause and resume wait for FFmpeg off the main loop, under the recording's own lock: a second
// click waits for the first to be done, and each asks for the state it names (pausing a paused
// recording does nothing), so that no click is read as its opposite.
fw::Task<base::Status> pause_screen_recording_event(fw::AppHandle, SharedState& state) {
    Held held = held_recorder(state, false);
    if (!held) co_return base::err(kNoRecording);
    auto work = [held]() -> base::Status {
        std::lock_guard l(held->lock);
        if (auto s = rec::pause_recording(held->recorder); !s) return s;
        base::log::info(kTarget, "[录屏] 录制已暂停，当前时间: {}秒", unix_seconds());
        return {};
    };
    co_return co_await fw::blocking(std::move(work));
}

fw::Task<base::Status> resume_screen_recording_event(fw::AppHandle, SharedState& state) {
    Held held = held_recorder(state, false);
    if (!held) co_return base::err(kNoRecording);
    auto work = [held]() -> base::Status {
        std::lock_guard l(held->lock);
        if (auto s = rec::resume_recording(held->recorder); !s) return s;
        base::log::info(kTarget, "[录屏] 录制已继续，当前时间: {}秒", unix_seconds());
        return {};
    };
    co_return co_await fw::blocking(std::move(work));
}

base::Status screen_recording_panel_loaded_event(SharedState& state) {
    state.lock()->recording_panel_loaded = true;
    return {};
}

fw::Task<base::Status> set_recording_start_time_event(fw::AppHandle app, SharedState& state,
                                                      float seconds, std::string, std::int32_t x,
                                                      std::int32_t y, std::uint32_t width,
                                                      std::uint32_t height) {
    auto work = [app, &state, seconds, x, y, width, height]() -> base::Status {
        auto layout = helper::get_all_monitors(app, false);
        helper::MonitorLayout l = layout ? *layout : helper::MonitorLayout{};
        const auto bar = control::bar_beside_region(
            {x, y, width, height},
            {l.x, l.y, static_cast<std::uint32_t>(l.width), static_cast<std::uint32_t>(l.height)},
            l.main_scale_factor, window::builder::runtime::kRecorderBarWidth,
            window::builder::runtime::kRecorderBarHeight);
        const double s = l.main_scale_factor > 0 ? l.main_scale_factor : 1.0;
        // The hole lies inside the region's outline, which stays on the overlay around it;
        // FFmpeg grabs 2 pixels further in, so nothing of the outline is recorded.
        const auto inset = static_cast<std::int32_t>(std::clamp(std::ceil(s), 1.0, 2.0));
        const auto inner = [inset](std::uint32_t side) {
            return side > 2u * static_cast<std::uint32_t>(inset)
                       ? side - 2u * static_cast<std::uint32_t>(inset)
                       : 0u;
        };
        const base::ScreenArea hole{x + inset, y + inset, inner(width), inner(height)};
        const base::ScreenArea watched{l.x + hole.x, l.y + hole.y, hole.width, hole.height};
        if (auto panel = app.get_window(kPanel)) {
            (void)panel->set_ignore_cursor_events(true);
            // The region shows the live desktop and takes the pointer, the control bar beside
            // it stays in sight, and the desktop around them is live too.
            utils::live_desktop::Before before;
            before.shown = utils::live_desktop::look(app, watched);
            utils::live_desktop::show_live_desktop(
                app, kPanel,
                {hole, base::ScreenArea{bar.x - l.x, bar.y - l.y,
                                        static_cast<std::uint32_t>(std::ceil(
                                            window::builder::runtime::kRecorderBarWidth * s)),
                                        static_cast<std::uint32_t>(std::ceil(
                                            window::builder::runtime::kRecorderBarHeight * s))}},
                watched, before);
        }
        // The control bar is shown before the recording begins, so that the work of mapping it
        // and painting its page (the display server's and the window manager's too, on a busy
        // machine a stall of the screen's updates) falls before the first frame.
        std::string format = "MP4";
        {
            auto locked = state.lock();
            if (!locked->recorder) {
                base::log::warn(kTarget, "[录屏] 未找到录制实例，使用默认格式: MP4");
            } else {
                format = locked->recorder->format;
                base::log::info(kTarget, "[录屏] 获取到录制格式: {}", format);
            }
        }
        if (auto b = window::builder::runtime::build_recorder_bar_panel(
                app, x, y, width, height, l.x, l.y, static_cast<std::uint32_t>(l.width),
                static_cast<std::uint32_t>(l.height), l.main_scale_factor, format);
            !b)
            base::log::error(kTarget, "[录屏] 创建录屏控制条失败: {}", b.error());
        // The recording begins once the region shows the live desktop.
        bool started = false;
        if (Held held = held_recorder(state, false)) {
            std::lock_guard lock(held->lock);
            rec::set_actual_start_time(held->recorder, seconds);
            started = true;
        }
        if (!started) return base::err(kNoRecording);
        return {};
    };
    co_return co_await fw::blocking(std::move(work));
}

base::Status start_screen_recording_event(const fw::AppHandle& app, std::string screen_id,
                                          std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height, std::string clarity,
                                          std::string format, std::string microphone,
                                          bool speaker) {
    base::log::info(kTarget,
                    "[录屏] 开始录制，屏幕ID: {}, 区域: x={}, y={}, 宽度={}, 高度={}, 清晰度: {}, "
                    "格式: {}",
                    screen_id, x, y, width, height, clarity, format);
    const auto millis = unix_millis();
    const auto root = app.path().app_local_data_dir() / "ScreenRecordings";
    std::error_code ec;
    if (!std::filesystem::exists(root, ec) && !std::filesystem::create_directories(root, ec) && ec)
        return base::err("创建录屏目录失败: " + ec.message());
    const auto folder = root / std::to_string(millis);
    if (!std::filesystem::exists(folder, ec) && !std::filesystem::create_directories(folder, ec) &&
        ec)
        return base::err(fmt::format("创建时间戳目录失败: {}", ec.message()));
    base::log::info(kTarget, "[录屏] 录制输出路径: {}", folder.string());
    auto layout = helper::get_all_monitors(app, false);
    const std::int32_t ox = layout ? layout->x : 0, oy = layout ? layout->y : 0;
    const std::int32_t ax = base::clamp_i32(std::int64_t{x} + ox),
                       ay = base::clamp_i32(std::int64_t{y} + oy);
    base::log::info(kTarget,
                    "[录屏] 坐标转换: 原始坐标({}, {}), 相对坐标({}, {}), 窗口位置({}, {})", x, y,
                    ax, ay, ox, oy);
    StartParameters p{std::move(microphone),
                      folder.string(),
                      std::move(clarity),
                      std::move(format),
                      std::move(screen_id),
                      {ax, ay, width, height},
                      speaker,
                      0};
    Held previous;
    {
        auto state = app.state<SharedState>().lock();
        p.serial = ++state->recording_start_serial;
        // One recording at a time: a start while one is held ends the old one.
        std::swap(previous, state->recorder);
    }
    if (previous) discard_later(std::move(previous), "新的录制已开始");
    fw::runtime().post(
        [app, p = std::move(p)]() mutable { start_recording_task(app, std::move(p)); });
    return {};
}

fw::Task<base::Status> stop_screen_recording_event(fw::AppHandle app, SharedState& state) {
    auto h = std::make_shared<HandOver>();
    {
        auto locked = state.lock();
        if (!locked->recorder) {
            ++locked->recording_start_serial;
            co_return base::err(kNoRecording);
        }
        h->recorder = std::move(locked->recorder);
    }
    auto work = [app, h]() -> base::Status {
        // The recording ends where the user stopped it: FFmpeg grabs nothing from the quit on.
        Held held;
        {
            std::lock_guard l(h->m);
            held = h->recorder;
        }
        {
            std::lock_guard l(held->lock);
            rec::request_stop(held->recorder);
        }
        (void)window::panel::hide_fullscreen_panel(app, "screen_recording", "");
        const std::string label = "video_crop_window_" + std::to_string(unix_millis());
        // Finished while the editor opens (on the pool for blocking work: it waits for FFmpeg
        // for seconds); its result waits for the editor's page.
        asio::post(fw::runtime().blocking_executor(),
                   [app, h, label] { finish_recording_task(app, h, label); });
        fw::WeakApp weak(app);
        auto on_loaded = [weak, h, label] {
            auto live = weak.lock();
            if (!live) return;
            fw::AppHandle owner = *live;
            std::optional<events::VideoCropData> ready;
            {
                std::lock_guard l(h->m);
                h->loaded = true;
                if (h->result && !h->sent) {
                    ready = h->result;
                    h->sent = true;
                }
            }
            if (ready) fw::emit_to(owner, label, events::kVideoCropData, *ready);
        };
        auto listener = control::once_page_event(app, label, "video_crop_window_loaded", on_loaded);
        auto editor = window::builder::runtime::build_video_crop_window(app, label);
        if (!editor) {
            base::log::error(kTarget, "[录屏] 创建视频裁剪窗口失败: {}", editor.error());
            app.unlisten(listener);
        } else if (held->format.find("gif") != std::string::npos) {
            (void)editor->set_title("GIF编辑");
        }
        return {};
    };
    co_return co_await fw::blocking(std::move(work));
}

base::Status sync_recording_shortcut_event(const fw::AppHandle& app, SharedState& state) {
    utils::shortcuts::sync_shortcut_label(app, state, "shortcut_recording",
                                          &AppState::tray_recording_item);
    return {};
}

}  // namespace nv_screenshot_lib::commands::screen_recording
