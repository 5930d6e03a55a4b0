#include "commands/screen_recording.hpp"

#include "commands/not_available.hpp"
#include "commands/win.hpp"
#include "fw/log.hpp"
#include "utils/store.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::commands::screen_recording {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::commands::screen_recording";
}

void to_json(fw::Json& j, const AudioDeviceList& l) {
    j = fw::Json::object();
    j["microphone"] = l.microphone;
}

fw::Status activate_screen_recording_window_by_cursor(const fw::AppHandle& app) {
    constexpr const char* kPanel = "screen_recording_panel_all";
    // The cursor is not consulted: the overlay's page asks for this while the mouse is over it.
    if (!window::control::window_exists(app, kPanel) ||
        !window::control::is_window_visible(app, kPanel))
        return {};
    if (auto panel = app.get_window(kPanel)) {
        if (auto s = panel->set_focus(); !s)
            fw::log::error(kTarget,
                           "[activate_screen_recording_window_by_cursor] 窗口获取焦点失败: {}",
                           s.error());
    }
    fw::log::info(kTarget, "[activate_screen_recording_window_by_cursor] 重新聚焦Windows录屏窗口");
    return {};
}

fw::Status cancel_screen_recording_event(system::SharedState&) {
    return not_available("cancel_screen_recording_event");
}

fw::Status drawn_screen_recording_event(const fw::AppHandle&) {
    return not_available("drawn_screen_recording_event");
}

fw::Task<fw::Result<AudioDeviceList>> get_audio_devices_event(fw::AppHandle) {
    auto list = [] { return utils::recording::ffmpeg::get_pulse_audio_devices(); };
    auto devices = co_await fw::blocking(std::move(list));
    if (!devices) co_return fw::err(devices.error());
    co_return AudioDeviceList{std::move(*devices)};
}

fw::Status open_screen_recording_event(const fw::AppHandle& app) {
    fw::log::info(kTarget, "[录屏][open_screen_recording_event] 打开录屏窗口");
    auto read = [&](const char* key, fw::Json fallback) {
        auto v = utils::store::get_store_value(app, key, fallback);
        return v ? *v : fallback;
    };
    if (read("forbidden", false) == fw::Json(true)) {
        fw::log::warn(kTarget, "[录屏][open_screen_recording_event] 禁止操作");
        return {};
    }
    {
        auto state = app.state<system::SharedState>().lock();
        if (!state->recording_panel_loaded) {
            const fw::Json ids = read("screen_ids", fw::Json::array());
            if (ids.is_array() && !ids.empty()) {
                fw::log::warn(kTarget,
                              "[open_screen_recording_event] 录屏窗口未创建，无法继续操作");
                return {};
            }
        }
        if (read("ffmpeg_installed", false) != fw::Json(true)) {
            fw::log::warn(kTarget, "[open_screen_recording_event] FFmpeg 未安装，录屏功能无法使用");
            (void)win::show_modal_window(app, "RECORDING_INIT", "组件正在初始化",
                                         "录屏组件正在初始化中，请稍后...", "primary",
                                         "modal_window_init");
            state->awaiting_ffmpeg_install = true;
            return {};
        }
    }
    return not_available("open_screen_recording_event");
}

fw::Status pause_screen_recording_event(system::SharedState&) {
    return not_available("pause_screen_recording_event");
}

fw::Status resume_screen_recording_event(system::SharedState&) {
    return not_available("resume_screen_recording_event");
}

fw::Status screen_recording_panel_loaded_event(system::SharedState& state) {
    state.lock()->recording_panel_loaded = true;
    return {};
}

fw::Task<fw::Status> set_recording_start_time_event(fw::AppHandle, system::SharedState&, float,
                                                    std::string, std::int32_t, std::int32_t,
                                                    std::uint32_t, std::uint32_t) {
    co_return not_available("set_recording_start_time_event");
}

fw::Status start_screen_recording_event(const fw::AppHandle&, std::string, std::int32_t,
                                        std::int32_t, std::uint32_t, std::uint32_t, std::string,
                                        std::string, std::string, bool) {
    return not_available("start_screen_recording_event");
}

fw::Task<fw::Status> stop_screen_recording_event(fw::AppHandle, system::SharedState&) {
    co_return not_available("stop_screen_recording_event");
}

}  // namespace nv_screenshot_lib::commands::screen_recording
