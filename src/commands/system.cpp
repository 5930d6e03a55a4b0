#include "commands/system.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::system {

fw::Task<fw::Status> check_update(fw::AppHandle) {
    co_return not_available("check_update");
}

fw::Status copy_file_to_clipboard(std::string) {
    return not_available("copy_file_to_clipboard");
}

fw::Task<fw::Status> download_and_install_update(fw::AppHandle) {
    co_return not_available("download_and_install_update");
}

fw::Status exit_app(const fw::AppHandle& app) {
    app.exit(0);
    return {};
}

fw::Task<fw::Status> install_update(fw::AppHandle) {
    co_return not_available("install_update");
}

fw::Result<bool> safe_remove_file(std::string) {
    return not_available("safe_remove_file");
}

fw::Status switch_auto_start(const fw::AppHandle&, SharedState&) {
    return not_available("switch_auto_start");
}

fw::Status sync_open_main_shortcut_event(const fw::AppHandle&, SharedState&) {
    return not_available("sync_open_main_shortcut_event");
}

fw::Status toggle_tray_icon(const fw::AppHandle&, bool) {
    return not_available("toggle_tray_icon");
}

fw::Status unregister_explain_shortcut(const fw::AppHandle&) {
    return not_available("unregister_explain_shortcut");
}

fw::Status unregister_extract_text_shortcut(const fw::AppHandle&) {
    return not_available("unregister_extract_text_shortcut");
}

fw::Status unregister_open_main_shortcut(const fw::AppHandle&) {
    return not_available("unregister_open_main_shortcut");
}

fw::Status unregister_recording_shortcut(const fw::AppHandle&) {
    return not_available("unregister_recording_shortcut");
}

fw::Status unregister_screenshot_shortcut(const fw::AppHandle&) {
    return not_available("unregister_screenshot_shortcut");
}

fw::Status unregister_translate_shortcut(const fw::AppHandle&) {
    return not_available("unregister_translate_shortcut");
}

fw::Result<bool> update_is_downloaded(const fw::AppHandle&) {
    return not_available("update_is_downloaded");
}

}  // namespace nv_screenshot_lib::commands::system
