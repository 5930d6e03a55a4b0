#pragma once
// The events the native side sends to the pages, each bound to its payload type
// (fw/contract.hpp): the event table takes its row from here, and the code that sends one sends
// it through fw::emit / fw::emit_to, so a payload of another shape does not compile.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fw/contract.hpp"

namespace nv_screenshot_lib::events {

// ---- windows, panels and settings -----------------------------------------------------------

// A page clears what it shows, or reads its settings or its picture again.
inline constexpr fw::EventType<std::nullptr_t> kDialogClear{"dialog_clear"};
inline constexpr fw::EventType<std::nullptr_t> kRefresh{"refresh"};
inline constexpr fw::EventType<std::nullptr_t> kRefreshImage{"refresh_image"};
inline constexpr fw::EventType<std::nullptr_t> kSyncSetting{"sync_setting"};
// The model chooser closes; the text is empty.
inline constexpr fw::EventType<std::string> kExitModelSelectWindow{"exit_model_select_window"};
// The device information block of a feedback has been written.
inline constexpr fw::EventType<std::nullptr_t> kFeedbackDeviceInfoWritten{
    "feedback_device_info_written"};
// To the main window's page: the desktop shows no tray icon.
inline constexpr fw::EventType<fw::NoFields> kTrayMissing{"tray_missing"};
// Whether the tray icon is hidden now.
inline constexpr fw::EventType<bool> kTraySettingChanged{"tray_setting_changed"};
// The update's download, in percent.
inline constexpr fw::EventType<std::uint32_t> kUpdateProgress{"update_progress"};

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

// A capturable window or monitor: title, x, y, width, height (desktop pixels from the panel's
// origin) and level (greater is nearer the top; monitors 0).
struct WindowPosition {
    std::string title;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double level = 0;
    static constexpr auto elements() {
        return std::tuple{fw::field("title", &WindowPosition::title),
                          fw::field("x", &WindowPosition::x),
                          fw::field("y", &WindowPosition::y),
                          fw::field("width", &WindowPosition::width),
                          fw::field("height", &WindowPosition::height),
                          fw::field("level", &WindowPosition::level)};
    }
};
using WindowPositions = std::vector<WindowPosition>;
inline constexpr fw::EventType<WindowPositions> kScreenshotWindowPositions{
    "screenshot_window_positions"};
inline constexpr fw::EventType<WindowPositions> kScreenRecordingWindowPositions{
    "screen_recording_window_positions"};

// The overlays' pages clear their drawing, or hear that the user has drawn a region.
inline constexpr fw::EventType<std::nullptr_t> kScreenshotClear{"screenshot_clear"};
inline constexpr fw::EventType<std::nullptr_t> kScreenshotDrawn{"screenshot_drawn"};
inline constexpr fw::EventType<std::nullptr_t> kScreenRecordingClear{"screen_recording_clear"};
inline constexpr fw::EventType<std::nullptr_t> kScreenRecordingDrawn{"screen_recording_drawn"};
inline constexpr fw::EventType<std::nullptr_t> kScrollScreenClear{"scroll_screen_clear"};
inline constexpr fw::EventType<std::nullptr_t> kScrollScreenshotClear{"scroll_screenshot_clear"};
inline constexpr fw::EventType<std::nullptr_t> kScrollScreenshotDrawn{"scroll_screenshot_drawn"};

// The colour picker's mode as the page sent it.
inline constexpr fw::EventType<std::string> kSwitchColorPickerMode{"switch_color_picker_mode"};

// What the preview window shows; fromPin is null when the opener did not say.
struct SetPreviewData {
    std::string img_url;
    std::string image_name;
    std::string mode;
    std::optional<bool> from_pin;
    std::string real_path;
    static constexpr auto fields() {
        return std::tuple{fw::field("imgUrl", &SetPreviewData::img_url),
                          fw::field("imageName", &SetPreviewData::image_name),
                          fw::field("mode", &SetPreviewData::mode),
                          fw::field("fromPin", &SetPreviewData::from_pin),
                          fw::field("realPath", &SetPreviewData::real_path)};
    }
};
inline constexpr fw::EventType<SetPreviewData> kSetPreviewData{"set_preview_data"};

// ---- scrolling capture ----------------------------------------------------------------------

inline constexpr fw::EventType<std::nullptr_t> kScrollScreenshotClickStop{
    "scroll_screenshot_click_stop"};
// Whether the page below the selection has stopped moving.
inline constexpr fw::EventType<bool> kScrollScreenshotEndReached{"scroll_screenshot_end_reached"};
// The joined picture has grown; the page asks for its preview.
inline constexpr fw::EventType<std::nullptr_t> kScrollScreenshotImageUpdate{
    "scroll_screenshot_image_update_event"};
// Whether the hint to scroll shows.
inline constexpr fw::EventType<bool> kShowScrollTip{"show_scroll_tip"};

// ---- editing, capture folders ---------------------------------------------------------------

// The path of the capture an edit was saved over.
inline constexpr fw::EventType<std::string> kEditImageSaveSuccess{"edit_image_save_success"};
// The file name of a capture or an edit just saved.
inline constexpr fw::EventType<std::string> kFileSaved{"file_saved"};
// The folder chosen, or empty when the choice was reset.
inline constexpr fw::EventType<std::string> kManualSavePathChanged{"manual_save_path_changed"};
inline constexpr fw::EventType<std::string> kScreenshotsFolderChanged{"screenshots_folder_changed"};
// What the tidying of the gallery did, as a sentence.
inline constexpr fw::EventType<std::string> kScreenshotsRefreshed{"screenshots_refreshed"};
// Whether the captures are being moved to another folder.
inline constexpr fw::EventType<bool> kMigrating{"migrating"};

// One file of a move of the captures handled.
struct MigrationProgress {
    std::uint64_t current = 0;  // 1-based number of the file just handled
    std::uint64_t total = 0;
    std::string file_name;
    std::string progress_type;  // "from_thumbnails" or "from_custom_path"
    std::uint64_t success_count = 0;
    std::uint64_t error_count = 0;
    bool migrate_done = false;
    static constexpr auto fields() {
        return std::tuple{fw::field("current", &MigrationProgress::current),
                          fw::field("total", &MigrationProgress::total),
                          fw::field("file_name", &MigrationProgress::file_name),
                          fw::field("progress_type", &MigrationProgress::progress_type),
                          fw::field("success_count", &MigrationProgress::success_count),
                          fw::field("error_count", &MigrationProgress::error_count),
                          fw::field("migrate_done", &MigrationProgress::migrate_done)};
    }
};
inline constexpr fw::EventType<MigrationProgress> kMigrationProgress{"migration_progress"};

// ---- local vision model ---------------------------------------------------------------------

// The model server's download (bytes) and unpacking (entries); progress is a fraction 0..1.
struct ModelDownloading {
    fw::Literal<"downloading"> step;
    double progress = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    static constexpr auto fields() {
        return std::tuple{fw::field("step", &ModelDownloading::step),
                          fw::field("progress", &ModelDownloading::progress),
                          fw::field("downloaded", &ModelDownloading::downloaded),
                          fw::field("total", &ModelDownloading::total)};
    }
};
struct ModelExtracting {
    fw::Literal<"extracting"> step;
    double progress = 0;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    static constexpr auto fields() {
        return std::tuple{fw::field("step", &ModelExtracting::step),
                          fw::field("progress", &ModelExtracting::progress),
                          fw::field("current", &ModelExtracting::current),
                          fw::field("total", &ModelExtracting::total)};
    }
};
struct ModelDone {
    fw::Literal<"done"> step;
    static constexpr auto fields() { return std::tuple{fw::field("step", &ModelDone::step)}; }
};
using OllamaServiceStatus = fw::Union<ModelDownloading, ModelExtracting, ModelDone>;
inline constexpr fw::EventType<OllamaServiceStatus> kOllamaServiceStatus{"ollama_service_status"};

// ---- events with a struct payload -----------------------------------------------------------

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
