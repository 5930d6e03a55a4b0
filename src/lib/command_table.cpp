// The 83 page commands of kelvo-screenshot. Each line names the command, the handler, the
// reply kind and the payload keys of the handler's keyed parameters in reading order (the first
// argument that cannot be read is the one an error names). Sync or async follows from the
// handler: a handler that returns a task runs as one task per call.
#include <algorithm>

#include "commands/custom_dir.hpp"
#include "commands/dialog.hpp"
#include "commands/edit.hpp"
#include "commands/localmodel.hpp"
#include "commands/preview.hpp"
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"
#include "commands/scroll_screenshot.hpp"
#include "commands/system.hpp"
#include "commands/win.hpp"
#include "commands/wrap.hpp"
#include "lib/command_entry.hpp"

namespace nv_screenshot_lib {

namespace {

using entry::command;
using fw::keys;
using R = ReplyKind;
namespace win = commands::win;
namespace shot = commands::screenshot;
namespace wrap = commands::wrap;
namespace preview = commands::preview;
namespace scroll = commands::scroll_screenshot;
namespace rec = commands::screen_recording;
namespace edit = commands::edit;
namespace model = commands::localmodel;
namespace dialog = commands::dialog;
namespace sys = commands::system;
namespace dir = commands::custom_dir;

std::vector<Command> build_table() {
    std::vector<Command> t;
    // Windows and panels.
    t.push_back(
        command<&win::close_ai_dialog_window, R::Null>("close_ai_dialog_window", keys("label")));
    t.push_back(command<&win::close_panel, R::NullOrError>("close_panel", keys("label")));
    t.push_back(command<&win::create_window, R::Null>("create_window", keys("label")));
    t.push_back(command<&win::hide_fullscreen_panel, R::Null>("hide_fullscreen_panel",
                                                              keys("panelType", "flag")));
    t.push_back(command<&win::hide_panel, R::Null>("hide_panel", keys("label")));
    t.push_back(command<&win::refresh_pin_window, R::Null>("refresh_pin_window", keys("label")));
    t.push_back(
        command<&win::set_feedback_device_info, R::Null>("set_feedback_device_info", keys()));
    t.push_back(command<&win::show_modal_window, R::Null>(
        "show_modal_window", keys("modalType", "title", "message", "monitorId", "label")));
    t.push_back(command<&win::show_toast_window, R::Null>(
        "show_toast_window", keys("toastType", "message", "monitorId")));
    t.push_back(command<&win::show_window, R::Null>("show_window", keys("label")));

    // Screen capture, pins and device frames.
    t.push_back(command<&shot::activate_screenshot_window_by_cursor, R::Null>(
        "activate_screenshot_window_by_cursor", keys()));
    t.push_back(command<&wrap::choose_wrap_event, R::Null>(
        "choose_wrap_event", keys("wrapName", "isMobile", "cursorX", "cursorY")));
    t.push_back(command<&shot::crop_image_event, R::String>(
        "crop_image_event", keys("monitorId", "x", "y", "width", "height", "maskData")));
    t.push_back(command<&shot::drawn_screenshot_event, R::Null>("drawn_screenshot_event", keys()));
    t.push_back(
        command<&win::handle_window_action, R::Null>("handle_window_action", keys("action")));
    t.push_back(command<&wrap::mobile_wrap_screenshot_event, R::Null>(
        "mobile_wrap_screenshot_event", keys("wrapName", "label")));
    t.push_back(command<&wrap::open_choose_wrap_event, R::Null>("open_choose_wrap_event", keys()));
    t.push_back(
        command<&shot::open_screenshot_event, R::Null>("open_screenshot_event", keys("from")));
    t.push_back(command<&shot::overlay_image_event, R::String>("overlay_image_event",
                                                               keys("path", "maskData")));
    t.push_back(command<&shot::screenshot_crop_event, R::Null>(
        "screenshot_crop_event", keys("monitorId", "x", "y", "width", "height", "maskData",
                                      "actionType", "filePath", "autoSavePath")));
    t.push_back(command<&shot::read_screenshot_pixels, R::StringOrError>(
        "read_screenshot_pixels", keys("monitorId", "x", "y", "width", "height")));
    t.push_back(command<&shot::screenshot_panel_loaded_event, R::Null>(
        "screenshot_panel_loaded_event", keys()));
    t.push_back(command<&shot::screenshot_qr_code_event, R::QrCodeList>(
        "screenshot_qr_code_event", keys("monitorId", "x", "y", "width", "height")));
    t.push_back(command<&preview::show_other_image, R::Null>("show_other_image",
                                                             keys("opType", "imageUrl")));
    t.push_back(
        command<&shot::show_pin_window, R::Null>("show_pin_window", keys("label", "imgUrl")));
    t.push_back(command<&preview::show_preview_window, R::Null>(
        "show_preview_window", keys("imgUrl", "imageName", "mode", "fromPin", "realPath")));
    t.push_back(command<&shot::switch_color_picker_mode, R::Null>("switch_color_picker_mode",
                                                                  keys("mode")));
    t.push_back(
        command<&shot::sync_global_shortcut_event, R::Null>("sync_global_shortcut_event", keys()));
    t.push_back(command<&shot::sync_screenshot_shortcut_event, R::Null>(
        "sync_screenshot_shortcut_event", keys()));

    // Scrolling capture.
    t.push_back(command<&scroll::adjust_window_position, R::Null>("adjust_window_position",
                                                                  keys("x", "y")));
    t.push_back(command<&scroll::cancel_scroll_screenshot_event, R::Null>(
        "cancel_scroll_screenshot_event", keys("isCancelScroll")));
    t.push_back(command<&scroll::drawn_scroll_screenshot_event, R::Null>(
        "drawn_scroll_screenshot_event", keys()));
    t.push_back(command<&scroll::hide_scroll_screenshot_panel, R::Null>(
        "hide_scroll_screenshot_panel", keys()));
    t.push_back(command<&scroll::open_scroll_screenshot_event, R::Null>(
        "open_scroll_screenshot_event",
        keys("x", "y", "boundsWidth", "boundsHeight", "monitorIds")));
    t.push_back(command<&scroll::save_scroll_screenshot, R::Null>(
        "save_scroll_screenshot", keys("monitorId", "actionType", "filePath", "autoSavePath")));
    t.push_back(command<&scroll::scroll_screenshot_panel_loaded_event, R::Null>(
        "scroll_screenshot_panel_loaded_event", keys()));
    t.push_back(command<&scroll::start_scroll_screenshot_event, R::Null>(
        "start_scroll_screenshot_event",
        keys("label", "screenId", "x", "y", "width", "height", "scaleFactor")));
    t.push_back(command<&scroll::stop_scroll_screenshot_event, R::Null>(
        "stop_scroll_screenshot_event", keys()));

    // Screen recording.
    t.push_back(command<&rec::activate_screen_recording_window_by_cursor, R::Null>(
        "activate_screen_recording_window_by_cursor", keys()));
    t.push_back(command<&rec::cancel_screen_recording_event, R::NullOrError>(
        "cancel_screen_recording_event", keys()));
    t.push_back(command<&rec::drawn_screen_recording_event, R::Null>("drawn_screen_recording_event",
                                                                     keys()));
    t.push_back(command<&rec::get_audio_devices_event, R::AudioDeviceList>(
        "get_audio_devices_event", keys()));
    t.push_back(
        command<&rec::open_screen_recording_event, R::Null>("open_screen_recording_event", keys()));
    t.push_back(command<&rec::pause_screen_recording_event, R::NullOrError>(
        "pause_screen_recording_event", keys()));
    t.push_back(command<&rec::resume_screen_recording_event, R::NullOrError>(
        "resume_screen_recording_event", keys()));
    t.push_back(command<&rec::screen_recording_panel_loaded_event, R::Null>(
        "screen_recording_panel_loaded_event", keys()));
    t.push_back(command<&rec::set_recording_start_time_event, R::Null>(
        "set_recording_start_time_event",
        keys("seconds", "screenId", "x", "y", "width", "height")));
    t.push_back(command<&rec::start_screen_recording_event, R::NullOrError>(
        "start_screen_recording_event", keys("screenId", "x", "y", "width", "height", "clarity",
                                             "format", "microphone", "speaker")));
    t.push_back(
        command<&rec::stop_screen_recording_event, R::Null>("stop_screen_recording_event", keys()));
    t.push_back(command<&rec::sync_recording_shortcut_event, R::Null>(
        "sync_recording_shortcut_event", keys()));

    // Video and image editing.
    t.push_back(command<&edit::edit_image_save_event, R::NullOrError>(
        "edit_image_save_event", keys("previewFilePath", "screenshotFilePath", "maskData",
                                      "saveAsAutoSave", "actionType", "filePath")));
    t.push_back(command<&edit::edited_recording_event, R::Null>(
        "edited_recording_event",
        keys("actionType", "format", "startTime", "endTime", "outputPath", "cropAdjusted",
             "playOrder", "speed", "loopCount", "isInfiniteLoop", "resolution", "overlay")));
    t.push_back(command<&edit::generate_video_play_order, R::Null>(
        "generate_video_play_order", keys("outputPath", "playOrder")));
    t.push_back(command<&edit::open_recording_edit_window, R::Null>("open_recording_edit_window",
                                                                    keys("format", "realPath")));
    t.push_back(command<&edit::preview_edit_image_event, R::StringOrError>(
        "preview_edit_image_event", keys("filePath", "newFileName", "operations")));

    // Local vision model and assistant dialog.
    t.push_back(
        command<&model::get_minicpm_v_model_size, R::Number>("get_minicpm_v_model_size", keys()));
    t.push_back(command<&model::init_ollama_service, R::Null>("init_ollama_service", keys()));
    t.push_back(command<&dialog::open_ai_dialog_event, R::Null>(
        "open_ai_dialog_event", keys("actionType", "base64Data", "qrcodeList")));
    t.push_back(command<&model::stop_ollama_service, R::Null>("stop_ollama_service", keys()));

    // System services.
    t.push_back(command<&sys::check_update, R::Null>("check_update", keys()));
    t.push_back(command<&dir::choose_manual_save_path, R::Null>("choose_manual_save_path", keys()));
    t.push_back(command<&dir::choose_screenshots_folder, R::NullOrError>(
        "choose_screenshots_folder", keys("openAfterChoose")));
    t.push_back(command<&sys::copy_file_to_clipboard, R::NullOrError>("copy_file_to_clipboard",
                                                                      keys("path")));
    t.push_back(command<&sys::download_and_install_update, R::NoReply>(
        "download_and_install_update", keys()));
    t.push_back(command<&sys::exit_app, R::Null>("exit_app", keys()));
    t.push_back(command<&dir::handle_custom_dir, R::Null>("handle_custom_dir", keys()));
    t.push_back(command<&sys::install_update, R::Null>("install_update", keys()));
    t.push_back(command<&dir::migrate_files_to_custom_path, R::BoolOrError>(
        "migrate_files_to_custom_path", keys("targetPath")));
    t.push_back(command<&dir::open_file_with_system, R::OpenResult>("open_file_with_system",
                                                                    keys("filePath")));
    t.push_back(
        command<&dir::open_manual_save_folder, R::OpenResult>("open_manual_save_folder", keys()));
    t.push_back(
        command<&dir::open_screenshots_folder, R::OpenResult>("open_screenshots_folder", keys()));
    t.push_back(command<&dir::reflash_screenshots, R::NullOrError>("reflash_screenshots", keys()));
    t.push_back(command<&dir::reset_custom_screenshots_path, R::StringOrError>(
        "reset_custom_screenshots_path", keys()));
    t.push_back(
        command<&sys::safe_remove_file, R::BoolOrError>("safe_remove_file", keys("filePath")));
    t.push_back(command<&sys::switch_auto_start, R::Null>("switch_auto_start", keys()));
    t.push_back(command<&sys::sync_open_main_shortcut_event, R::Null>(
        "sync_open_main_shortcut_event", keys()));
    t.push_back(command<&sys::toggle_tray_icon, R::NullOrError>("toggle_tray_icon", keys("hide")));
    t.push_back(
        command<&sys::unregister_explain_shortcut, R::Null>("unregister_explain_shortcut", keys()));
    t.push_back(command<&sys::unregister_extract_text_shortcut, R::Null>(
        "unregister_extract_text_shortcut", keys()));
    t.push_back(command<&sys::unregister_open_main_shortcut, R::Null>(
        "unregister_open_main_shortcut", keys()));
    t.push_back(command<&sys::unregister_recording_shortcut, R::Null>(
        "unregister_recording_shortcut", keys()));
    t.push_back(command<&sys::unregister_screenshot_shortcut, R::Null>(
        "unregister_screenshot_shortcut", keys()));
    t.push_back(command<&sys::unregister_translate_shortcut, R::Null>(
        "unregister_translate_shortcut", keys()));
    t.push_back(command<&sys::update_is_downloaded, R::Bool>("update_is_downloaded", keys()));

    std::sort(t.begin(), t.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    return t;
}

}  // namespace

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = build_table();
    return table;
}

const Command* find_command(std::string_view name) {
    const auto& t = command_table();
    auto it = std::lower_bound(t.begin(), t.end(), name,
                               [](const Command& c, std::string_view n) { return c.name < n; });
    if (it == t.end() || it->name != name) return nullptr;
    return &*it;
}

bool invoke_handler(const fw::AppHandle& app, fw::Invoke& call) {
    const Command* c = find_command(call.command);
    if (!c) return false;
    c->dispatch(app, call);
    return true;
}

}  // namespace nv_screenshot_lib
