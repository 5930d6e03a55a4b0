#include "commands/screenshot.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::screenshot {

void to_json(fw::Json& j, const QrCodeResult& r) {
    j = fw::Json::object();
    j["x"] = r.x;
    j["y"] = r.y;
    j["width"] = r.width;
    j["height"] = r.height;
    j["content"] = r.content;
    j["codeType"] = r.code_type;
}

fw::Status activate_screenshot_window_by_cursor(const fw::AppHandle&) {
    return not_available("activate_screenshot_window_by_cursor");
}

fw::Result<std::string> crop_image_event(const fw::AppHandle&, std::string, std::uint32_t,
                                         std::uint32_t, std::uint32_t, std::uint32_t, std::string) {
    return not_available("crop_image_event");
}

fw::Status drawn_screenshot_event(const fw::AppHandle&) {
    return not_available("drawn_screenshot_event");
}

fw::Status open_screenshot_event(const fw::AppHandle&, std::optional<std::string>) {
    return not_available("open_screenshot_event");
}

fw::Result<std::string> overlay_image_event(const fw::AppHandle&, std::string, std::string) {
    return not_available("overlay_image_event");
}

fw::Task<fw::Status> screenshot_crop_event(fw::AppHandle, std::string, std::uint32_t, std::uint32_t,
                                           std::uint32_t, std::uint32_t, std::string, std::string,
                                           std::string, std::string) {
    co_return not_available("screenshot_crop_event");
}

fw::Status screenshot_panel_loaded_event(system::SharedState& state) {
    state.lock()->screenshot_panel_loaded = true;
    return {};
}

fw::Task<fw::Result<std::vector<QrCodeResult>>> screenshot_qr_code_event(
    fw::AppHandle, std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    co_return not_available("screenshot_qr_code_event");
}

fw::Task<fw::Status> show_pin_window(fw::AppHandle, std::string, std::string) {
    co_return not_available("show_pin_window");
}

fw::Status switch_color_picker_mode(const fw::AppHandle&, std::string) {
    return not_available("switch_color_picker_mode");
}

}  // namespace nv_screenshot_lib::commands::screenshot
