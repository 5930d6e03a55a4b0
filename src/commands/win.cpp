#include "commands/win.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::win {

fw::Status close_ai_dialog_window(const fw::AppHandle&, std::string) {
    return not_available("close_ai_dialog_window");
}

fw::Status close_panel(const fw::AppHandle&, std::string) {
    return not_available("close_panel");
}

fw::Task<fw::Status> create_window(fw::AppHandle, std::string) {
    co_return not_available("create_window");
}

fw::Task<fw::Status> handle_window_action(fw::Window, std::string) {
    co_return not_available("handle_window_action");
}

fw::Status hide_fullscreen_panel(const fw::AppHandle&, std::string, std::string) {
    return not_available("hide_fullscreen_panel");
}

fw::Status hide_panel(const fw::AppHandle&, std::string) {
    return not_available("hide_panel");
}

fw::Status refresh_pin_window(const fw::AppHandle&, std::string) {
    return not_available("refresh_pin_window");
}

fw::Status set_feedback_device_info(const fw::AppHandle&) {
    return not_available("set_feedback_device_info");
}

fw::Status show_modal_window(const fw::AppHandle&, std::string, std::string, std::string,
                             std::string, std::string) {
    return not_available("show_modal_window");
}

fw::Status show_toast_window(const fw::AppHandle&, std::string, std::string, std::string) {
    return not_available("show_toast_window");
}

fw::Status show_window(const fw::AppHandle&, std::string) {
    return not_available("show_window");
}

}  // namespace nv_screenshot_lib::commands::win
