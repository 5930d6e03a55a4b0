// The page commands of kelvo-screenshot. Each line names the handler, whose own name is the
// command's, the reply kind and the payload keys of the handler's keyed parameters in reading
// order (the first argument that cannot be read is the one an error names). Sync or async
// follows from the handler: a handler that returns a task runs as one task per call.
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
#include "lib/events.hpp"

namespace nv_screenshot_lib {

namespace {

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
namespace ev = events;

// Builds the rows that command_table() keeps. Keys pair with the handler's keyed parameters by
// position, not by name: the application handle, the calling window and the shared state take no
// key. Two keys of the same type in the wrong order would therefore give each parameter the
// other's value, so a change to a handler's parameter order has to be made here as well.
std::vector<Command> rows() {
    std::vector<Command> t;
    // Windows and panels.
    t.push_back(KELVO_COMMAND(win::close_ai_dialog_window, R::Null, "label"));
    t.push_back(KELVO_COMMAND(win::close_panel, R::NullOrError, "label"));
    // This handler returns a task, unlike the other window rows around it, so its reply waits for
    // the builder's task to finish.
    t.push_back(KELVO_COMMAND(win::create_window, R::Null, "label"));
    // Keys are spelled in the page's camel case: "panelType" fills panel_type. The second key is
    // needed even for a panel type that gets no cleanup after hiding.
    t.push_back(KELVO_COMMAND(win::hide_fullscreen_panel, R::Null, "panelType", "flag"));
    t.push_back(KELVO_COMMAND(win::hide_panel, R::Null, "label"));
    t.push_back(KELVO_COMMAND(win::refresh_pin_window, R::Null, "label"));
    t.push_back(KELVO_COMMAND(win::set_feedback_device_info, R::Null));
    // "monitorId" has to stay although the handler ignores that parameter: it holds the fourth
    // place, and without it "label" would be paired with the wrong parameter.
    t.push_back(KELVO_COMMAND(win::show_modal_window, R::Null, "modalType", "title", "message",
                              "monitorId", "label"));
    // Here too the last key feeds a parameter the handler leaves unnamed; the key and the
    // parameter can only be removed together.
    t.push_back(
        KELVO_COMMAND(win::show_toast_window, R::Null, "toastType", "message", "monitorId"));
    t.push_back(KELVO_COMMAND(win::show_window, R::Null, "label"));

    // Screen capture, pins and device frames.
    t.push_back(KELVO_COMMAND(shot::activate_screenshot_window_by_cursor, R::Null));
    // Success does not prove that a capture was made. A bad frame name, a failed download or an
    // unknown monitor comes back as an error, but once the monitor is known, a failed computer
    // capture or phone window is logged and shown as a toast while the command still succeeds.
    t.push_back(KELVO_COMMAND(wrap::choose_wrap_event, R::Null, "wrapName", "isMobile", "cursorX",
                              "cursorY"));
    t.push_back(KELVO_COMMAND(shot::crop_image_event, R::String, "monitorId", "x", "y", "width",
                              "height", "maskData"));
    t.push_back(KELVO_COMMAND(shot::drawn_screenshot_event, R::Null));
    // The payload holds only the action; the window acted on is the caller's own, so a page cannot
    // name another one here.
    t.push_back(KELVO_COMMAND(win::handle_window_action, R::Null, "action"));
    // The handler runs its work on a blocking worker, so the reply comes after the capture has
    // ended; a failure is both logged and returned.
    t.push_back(KELVO_COMMAND(wrap::mobile_wrap_screenshot_event, R::Null, "wrapName", "label"));
    // Succeeds even if the window could not be built, since the handler only logs that failure.
    // The reply still waits until the build attempt is over.
    t.push_back(KELVO_COMMAND(wrap::open_choose_wrap_event, R::Null));
    t.push_back(KELVO_COMMAND(shot::open_screenshot_event, R::Null, "from"));
    t.push_back(KELVO_COMMAND(shot::overlay_image_event, R::String, "path", "maskData"));
    t.push_back(KELVO_COMMAND(shot::screenshot_crop_event, R::Null, "monitorId", "x", "y", "width",
                              "height", "maskData", "actionType", "filePath", "autoSavePath"));
    // Gives the same five keys in the same order as the QR code row below: the monitor, then the
    // rectangle as x, y, width and height.
    t.push_back(KELVO_COMMAND(shot::read_screenshot_pixels, R::StringOrError, "monitorId", "x", "y",
                              "width", "height"));
    t.push_back(KELVO_COMMAND(shot::screenshot_panel_loaded_event, R::Null));
    // The list is a vector inside a Result, so finding no code can be told from failing: the first
    // is an empty list, the second an error.
    t.push_back(KELVO_COMMAND(shot::screenshot_qr_code_event, R::QrCodeList, "monitorId", "x", "y",
                              "width", "height"));
    t.push_back(KELVO_COMMAND(preview::show_other_image, R::Null, "opType", "imageUrl"));
    t.push_back(KELVO_COMMAND(shot::show_pin_window, R::Null, "label", "imgUrl"));
    t.push_back(KELVO_COMMAND(preview::show_preview_window, R::Null, "imgUrl", "imageName", "mode",
                              "fromPin", "realPath"));
    t.push_back(KELVO_COMMAND(shot::switch_color_picker_mode, R::Null, "mode"));
    t.push_back(KELVO_COMMAND(shot::sync_global_shortcut_event, R::Null));
    t.push_back(KELVO_COMMAND(shot::sync_screenshot_shortcut_event, R::Null));

    // Scrolling capture.
    t.push_back(KELVO_COMMAND(scroll::adjust_window_position, R::Null, "x", "y"));
    t.push_back(KELVO_COMMAND(scroll::cancel_scroll_screenshot_event, R::Null, "isCancelScroll"));
    t.push_back(KELVO_COMMAND(scroll::drawn_scroll_screenshot_event, R::Null));
    // The handler's result is a Result around an optional, which leaves three outcomes: an error,
    // success without a preview, and success with one.
    t.push_back(KELVO_COMMAND(scroll::get_scroll_screenshot_preview, R::ScrollPreview, "since"));
    t.push_back(KELVO_COMMAND(scroll::hide_scroll_screenshot_panel, R::Null));
    t.push_back(KELVO_COMMAND(scroll::open_scroll_screenshot_event, R::Null, "x", "y",
                              "boundsWidth", "boundsHeight", "monitorIds"));
    t.push_back(KELVO_COMMAND(scroll::save_scroll_screenshot, R::Null, "monitorId", "actionType",
                              "filePath", "autoSavePath"));
    t.push_back(KELVO_COMMAND(scroll::scroll_screenshot_panel_loaded_event, R::Null));
    t.push_back(KELVO_COMMAND(scroll::start_scroll_screenshot_event, R::Null, "label", "screenId",
                              "x", "y", "width", "height", "scaleFactor"));
    t.push_back(KELVO_COMMAND(scroll::stop_scroll_screenshot_event, R::Null));

    // Screen recording.
    t.push_back(KELVO_COMMAND(rec::activate_screen_recording_window_by_cursor, R::Null));
    t.push_back(KELVO_COMMAND(rec::cancel_screen_recording_event, R::NullOrError));
    t.push_back(KELVO_COMMAND(rec::drawn_screen_recording_event, R::Null));
    t.push_back(KELVO_COMMAND(rec::get_audio_devices_event, R::AudioDeviceList));
    t.push_back(KELVO_COMMAND(rec::open_screen_recording_event, R::Null));
    t.push_back(KELVO_COMMAND(rec::pause_screen_recording_event, R::NullOrError));
    t.push_back(KELVO_COMMAND(rec::resume_screen_recording_event, R::NullOrError));
    t.push_back(KELVO_COMMAND(rec::screen_recording_panel_loaded_event, R::Null));
    t.push_back(KELVO_COMMAND(rec::set_recording_start_time_event, R::Null, "seconds", "screenId",
                              "x", "y", "width", "height"));
    // Nine keys, with the monitor and rectangle first. "clarity" and "format" stand side by side,
    // as do "microphone" and "speaker", so their order needs care when the handler changes.
    t.push_back(KELVO_COMMAND(rec::start_screen_recording_event, R::NullOrError, "screenId", "x",
                              "y", "width", "height", "clarity", "format", "microphone",
                              "speaker"));
    t.push_back(KELVO_COMMAND(rec::stop_screen_recording_event, R::Null));
    t.push_back(KELVO_COMMAND(rec::sync_recording_shortcut_event, R::Null));

    // Video and image editing.
    t.push_back(KELVO_COMMAND(edit::edit_image_save_event, R::NullOrError, "previewFilePath",
                              "screenshotFilePath", "maskData", "saveAsAutoSave", "actionType",
                              "filePath"));
    // The longest row, with twelve keys. Since the first unreadable argument is the one an error
    // names, a call with both a bad "startTime" and a bad "speed" reports "startTime".
    t.push_back(KELVO_COMMAND(edit::edited_recording_event, R::Null, "actionType", "format",
                              "startTime", "endTime", "outputPath", "cropAdjusted", "playOrder",
                              "speed", "loopCount", "isInfiniteLoop", "resolution", "overlay"));
    t.push_back(KELVO_COMMAND(edit::generate_video_play_order, R::Null, "outputPath", "playOrder"));
    t.push_back(KELVO_COMMAND(edit::open_recording_edit_window, R::Null, "format", "realPath"));
    t.push_back(KELVO_COMMAND(edit::preview_edit_image_event, R::StringOrError, "filePath",
                              "newFileName", "operations"));

    // Local vision model and assistant dialog.
    t.push_back(KELVO_COMMAND(model::get_minicpm_v_model_size, R::Number));
    t.push_back(KELVO_COMMAND(model::init_ollama_service, R::Null));
    t.push_back(KELVO_COMMAND(dialog::open_ai_dialog_event, R::Null, "actionType", "base64Data",
                              "qrcodeList"));
    t.push_back(KELVO_COMMAND(model::stop_ollama_service, R::Null));

    // System services.
    t.push_back(KELVO_COMMAND(sys::check_update, R::Null));
    t.push_back(KELVO_COMMAND(dir::choose_manual_save_path, R::Null));
    t.push_back(KELVO_COMMAND(dir::choose_screenshots_folder, R::NullOrError, "openAfterChoose"));
    t.push_back(KELVO_COMMAND(sys::copy_file_to_clipboard, R::NullOrError, "path"));
    // Once a download has begun, the program either ends for the installer or restarts, so a page
    // must not plan work for after this call. Progress reaches it through the update_progress
    // event instead. The handler still returns a Status, which the NoReply kind accepts.
    t.push_back(KELVO_COMMAND(sys::download_and_install_update, R::NoReply));
    t.push_back(KELVO_COMMAND(sys::exit_app, R::Null));
    t.push_back(KELVO_COMMAND(dir::handle_custom_dir, R::Null));
    t.push_back(KELVO_COMMAND(sys::install_update, R::Null));
    t.push_back(KELVO_COMMAND(dir::migrate_files_to_custom_path, R::BoolOrError, "targetPath"));
    // This row and the two folder rows below share the OpenResult kind, so all three handlers must
    // return a Result of that one structure.
    t.push_back(KELVO_COMMAND(dir::open_file_with_system, R::OpenResult, "filePath"));
    t.push_back(KELVO_COMMAND(dir::open_manual_save_folder, R::OpenResult));
    t.push_back(KELVO_COMMAND(dir::open_screenshots_folder, R::OpenResult));
    t.push_back(KELVO_COMMAND(dir::reflash_screenshots, R::NullOrError));
    t.push_back(KELVO_COMMAND(dir::reset_custom_screenshots_path, R::StringOrError));
    // The outcome has two layers: the Result tells whether the command worked, and the bool inside
    // it carries the answer.
    t.push_back(KELVO_COMMAND(sys::safe_remove_file, R::BoolOrError, "filePath"));
    // The handler also takes the SharedState, which is injected, so the row has no keys; the same
    // holds for the row below.
    t.push_back(KELVO_COMMAND(sys::switch_auto_start, R::Null));
    t.push_back(KELVO_COMMAND(sys::sync_open_main_shortcut_event, R::Null));
    t.push_back(KELVO_COMMAND(sys::toggle_tray_icon, R::NullOrError, "hide"));
    // Each of the six shortcuts has its own command without a payload, so a new shortcut needs a
    // handler and a row of its own rather than a new key value.
    t.push_back(KELVO_COMMAND(sys::unregister_explain_shortcut, R::Null));
    t.push_back(KELVO_COMMAND(sys::unregister_extract_text_shortcut, R::Null));
    t.push_back(KELVO_COMMAND(sys::unregister_open_main_shortcut, R::Null));
    t.push_back(KELVO_COMMAND(sys::unregister_recording_shortcut, R::Null));
    t.push_back(KELVO_COMMAND(sys::unregister_screenshot_shortcut, R::Null));
    t.push_back(KELVO_COMMAND(sys::unregister_translate_shortcut, R::Null));
    // Not a pure query: if the kept package has gone from the disk, asking also makes the program
    // forget it.
    t.push_back(KELVO_COMMAND(sys::update_is_downloaded, R::Bool));
    return t;
}

// Lists the events by the constants of lib/events.hpp, so a renamed event changes here along with
// its senders. For example, kDialogClear and kRefreshImage are the ones commands/win.cpp sends
// when a dialog closes and a pin refreshes. Unlike a command row, an entry gives only the event's
// name.
std::vector<fw::TableEvent> event_rows() {
    return {
        // Windows, panels and settings.
        fw::event_row(ev::kDialogClear),
        fw::event_row(ev::kDialogData),
        fw::event_row(ev::kExitModelSelectWindow),
        fw::event_row(ev::kFeedbackDeviceInfoWritten),
        fw::event_row(ev::kModalPanel),
        fw::event_row(ev::kRefresh),
        fw::event_row(ev::kRefreshImage),
        fw::event_row(ev::kSyncSetting),
        fw::event_row(ev::kToastPanel),
        fw::event_row(ev::kTrayMissing),
        fw::event_row(ev::kTraySettingChanged),
        fw::event_row(ev::kUpdateProgress),

        // Screen capture, pins, previews and device frames.
        fw::event_row(ev::kMobileWrapPath),
        fw::event_row(ev::kScreenshotClear),
        fw::event_row(ev::kScreenshotData),
        fw::event_row(ev::kScreenshotDrawn),
        fw::event_row(ev::kScreenshotWindowPositions),
        fw::event_row(ev::kSetOtherImage),
        fw::event_row(ev::kSetPreviewData),
        fw::event_row(ev::kSwitchColorPickerMode),

        // Scrolling capture.
        fw::event_row(ev::kScrollScreenClear),
        fw::event_row(ev::kScrollScreenshotClear),
        fw::event_row(ev::kScrollScreenshotClickStop),
        fw::event_row(ev::kScrollScreenshotData),
        fw::event_row(ev::kScrollScreenshotDrawn),
        fw::event_row(ev::kScrollScreenshotEndReached),
        fw::event_row(ev::kScrollScreenshotImageUpdate),
        fw::event_row(ev::kShowScrollTip),

        // Screen recording and editing.
        fw::event_row(ev::kEditImageSaveSuccess),
        fw::event_row(ev::kScreenRecordingClear),
        fw::event_row(ev::kScreenRecordingData),
        fw::event_row(ev::kScreenRecordingDrawn),
        fw::event_row(ev::kScreenRecordingWindowPositions),
        fw::event_row(ev::kStartScreenRecording),
        fw::event_row(ev::kVideoCropData),
        fw::event_row(ev::kVideoCropProgress),

        // Local vision model.
        fw::event_row(ev::kOllamaServiceStatus),

        // Capture folders.
        fw::event_row(ev::kFileSaved),
        fw::event_row(ev::kManualSavePathChanged),
        fw::event_row(ev::kMigrating),
        fw::event_row(ev::kMigrationProgress),
        fw::event_row(ev::kScreenshotsFolderChanged),
        fw::event_row(ev::kScreenshotsRefreshed),
    };
}

}  // namespace

// A reply that never comes has no C++ value to derive from; every other reply's type follows
// from its handler's result.
std::string_view reply_type_script(ReplyKind reply) {
    // Only NoReply has a text of its own, and download_and_install_update is the one row that uses
    // it. A new kind lands in the default branch unless it gets a case here.
    switch (reply) {
        case ReplyKind::NoReply:
            return "never";
        default:
            return "";
    }
}

const CommandTable& command_table() {
    // Built on the first call and kept until the program ends. The language makes this first
    // initialisation happen once even when several threads arrive together, and later calls return
    // the same object, so a caller may hold on to the reference.
    static const CommandTable table(rows());
    return table;
}

const fw::EventTable& event_table() {
    // A separate static from the command table: neither needs the other, so they can be built in
    // either order.
    static const fw::EventTable table(event_rows());
    return table;
}

const Command* find_command(std::string_view name) {
    // Searches the same table that invoke_handler dispatches from, so a lookup and a call cannot
    // work from different lists.
    return command_table().find(name);
}

bool invoke_handler(const fw::AppHandle& app, fw::Invoke& call) {
    // The call is passed by mutable reference, so dispatch works on the caller's own Invoke and
    // not on a copy. The table's bool goes back unchanged, and the caller has to look at it.
    return command_table().dispatch(app, call);
}

}  // namespace nv_screenshot_lib
