#pragma once
// The events whose payload the native side builds as a struct, each bound to its payload type
// (fw/contract.hpp): the event table takes its row from here, and the code that sends one sends
// it through fw::emit / fw::emit_to, so a payload of another shape does not compile.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "fw/contract.hpp"

namespace nv_screenshot_lib::events {

struct ToastPanel {
    std::string toast_type;
    std::string message;
    static constexpr auto fields() {
        return std::tuple{fw::field("toastType", &ToastPanel::toast_type),
                          fw::field("message", &ToastPanel::message)};
    }
};
inline constexpr fw::EventType<ToastPanel> kToastPanel{"toast_panel"};

struct ModalPanel {
    std::string modal_type;
    std::string title;
    std::string message;
    static constexpr auto fields() {
        return std::tuple{fw::field("modalType", &ModalPanel::modal_type),
                          fw::field("title", &ModalPanel::title),
                          fw::field("message", &ModalPanel::message)};
    }
};
inline constexpr fw::EventType<ModalPanel> kModalPanel{"modal_panel"};

// What the capture overlay's page gets when a capture opens; the desktop's extent in device
// pixels.
struct ScreenshotData {
    std::string file_name;
    std::string label;
    double width = 0;
    double height = 0;
    double main_scale_factor = 1.0;
    std::string from;
    static constexpr auto fields() {
        return std::tuple{fw::field("fileName", &ScreenshotData::file_name),
                          fw::field("label", &ScreenshotData::label),
                          fw::field("width", &ScreenshotData::width),
                          fw::field("height", &ScreenshotData::height),
                          fw::field("mainScaleFactor", &ScreenshotData::main_scale_factor),
                          fw::field("from", &ScreenshotData::from)};
    }
};
inline constexpr fw::EventType<ScreenshotData> kScreenshotData{"screenshot_data"};

// What an opened or a finished recording gives the video editor; on failure the texts are
// empty, the numbers 0, and a finished recording that failed says why in `error`.
struct VideoCropData {
    bool success = false;
    std::string output_path;
    std::string format;
    std::uint32_t duration = 0;  // whole seconds
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> error;
    static constexpr auto fields() {
        return std::tuple{fw::field("success", &VideoCropData::success),
                          fw::field("outputPath", &VideoCropData::output_path),
                          fw::field("format", &VideoCropData::format),
                          fw::field("duration", &VideoCropData::duration),
                          fw::field("width", &VideoCropData::width),
                          fw::field("height", &VideoCropData::height),
                          fw::omitted_field("error", &VideoCropData::error)};
    }
};
inline constexpr fw::EventType<VideoCropData> kVideoCropData{"video_crop_data"};

// The finish's progress while the editor waits for its recording, in percent.
struct VideoCropProgress {
    int percent = 0;
    static constexpr auto fields() {
        return std::tuple{fw::field("percent", &VideoCropProgress::percent)};
    }
};
inline constexpr fw::EventType<VideoCropProgress> kVideoCropProgress{"video_crop_progress"};

// The recording overlay's page when it opens: the desktop's extent in logical pixels.
struct ScreenRecordingData {
    std::string label;
    double width = 0;
    double height = 0;
    static constexpr auto fields() {
        return std::tuple{fw::field("label", &ScreenRecordingData::label),
                          fw::field("width", &ScreenRecordingData::width),
                          fw::field("height", &ScreenRecordingData::height)};
    }
};
inline constexpr fw::EventType<ScreenRecordingData> kScreenRecordingData{"screen_recording_data"};

struct StartScreenRecording {
    std::string format;
    static constexpr auto fields() {
        return std::tuple{fw::field("format", &StartScreenRecording::format)};
    }
};
inline constexpr fw::EventType<StartScreenRecording> kStartScreenRecording{
    "start_screen_recording_event"};

// The long-capture overlay's page while the user draws: the preset selection (device pixels),
// the desktop's extent (logical pixels) and which monitors it may draw on.
struct ScrollScreenshotData {
    std::string label;
    double width = 0;
    double height = 0;
    double x = 0;
    double y = 0;
    double bounds_width = 0;
    double bounds_height = 0;
    std::string monitor_id;
    static constexpr auto fields() {
        return std::tuple{fw::field("label", &ScrollScreenshotData::label),
                          fw::field("width", &ScrollScreenshotData::width),
                          fw::field("height", &ScrollScreenshotData::height),
                          fw::field("x", &ScrollScreenshotData::x),
                          fw::field("y", &ScrollScreenshotData::y),
                          fw::field("boundsWidth", &ScrollScreenshotData::bounds_width),
                          fw::field("boundsHeight", &ScrollScreenshotData::bounds_height),
                          fw::field("monitorId", &ScrollScreenshotData::monitor_id)};
    }
};
inline constexpr fw::EventType<ScrollScreenshotData> kScrollScreenshotData{
    "scroll_screenshot_data"};

struct MobileWrapPath {
    std::string wrap_name;
    std::string wrap_path;
    static constexpr auto fields() {
        return std::tuple{fw::field("wrapName", &MobileWrapPath::wrap_name),
                          fw::field("wrapPath", &MobileWrapPath::wrap_path)};
    }
};
inline constexpr fw::EventType<MobileWrapPath> kMobileWrapPath{"mobile_wrap_path"};

struct SetOtherImage {
    std::string op_type;
    std::string image_url;
    static constexpr auto fields() {
        return std::tuple{fw::field("opType", &SetOtherImage::op_type),
                          fw::field("imageUrl", &SetOtherImage::image_url)};
    }
};
inline constexpr fw::EventType<SetOtherImage> kSetOtherImage{"set_other_image"};

// What the assistant's dialog page gets to work on; qrcodeList is one text as the page sent it.
struct DialogData {
    std::string action_type;
    std::string base64_data;
    std::string label;
    std::string qrcode_list;
    static constexpr auto fields() {
        return std::tuple{fw::field("actionType", &DialogData::action_type),
                          fw::field("base64Data", &DialogData::base64_data),
                          fw::field("label", &DialogData::label),
                          fw::field("qrcodeList", &DialogData::qrcode_list)};
    }
};
inline constexpr fw::EventType<DialogData> kDialogData{"dialog_data"};

}  // namespace nv_screenshot_lib::events
