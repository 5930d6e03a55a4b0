#pragma once
// Page commands of the screen recording.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"
#include "lib/state.hpp"
#include "utils/recording/ffmpeg.hpp"

namespace nv_screenshot_lib::commands::screen_recording {

using AudioDevice = utils::recording::ffmpeg::AudioDevice;

struct AudioDeviceList {
    std::vector<AudioDevice> microphone;
    static constexpr auto fields() {
        return std::tuple{fw::field("microphone", &AudioDeviceList::microphone)};
    }
};

base::Status activate_screen_recording_window_by_cursor(const fw::AppHandle& app);
fw::Task<base::Status> cancel_screen_recording_event(fw::AppHandle app, SharedState& state);
base::Status drawn_screen_recording_event(const fw::AppHandle& app);
// The sound server's microphones; an error text when the server cannot be asked.
fw::Task<base::Result<AudioDeviceList>> get_audio_devices_event(fw::AppHandle app);
// The opener's gates (settings lock-out, overlay page not loaded, FFmpeg not ready: the
// initialising modal and `awaiting_ffmpeg_install`), then the overlay placed over the desktop,
// its data sent, and shown over the frozen desktop.
base::Status open_screen_recording_event(const fw::AppHandle& app);
// Pause and resume run off the main loop under the recording's own lock.
fw::Task<base::Status> pause_screen_recording_event(fw::AppHandle app, SharedState& state);
fw::Task<base::Status> resume_screen_recording_event(fw::AppHandle app, SharedState& state);
// Records that the recording overlay's page has loaded.
base::Status screen_recording_panel_loaded_event(SharedState& state);
fw::Task<base::Status> set_recording_start_time_event(fw::AppHandle app, SharedState& state,
                                                      float seconds, std::string screen_id,
                                                      std::int32_t x, std::int32_t y,
                                                      std::uint32_t width, std::uint32_t height);
base::Status start_screen_recording_event(const fw::AppHandle& app, std::string screen_id,
                                          std::int32_t x, std::int32_t y, std::uint32_t width,
                                          std::uint32_t height, std::string clarity,
                                          std::string format, std::string microphone, bool speaker);
fw::Task<base::Status> stop_screen_recording_event(fw::AppHandle app, SharedState& state);
base::Status sync_recording_shortcut_event(const fw::AppHandle& app, SharedState& state);

}  // namespace nv_screenshot_lib::commands::screen_recording
