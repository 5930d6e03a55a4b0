#include "commands/scroll_screenshot.hpp"

#include "commands/not_available.hpp"

namespace nv_screenshot_lib::commands::scroll_screenshot {

base::Status adjust_window_position(const fw::AppHandle&, std::int32_t, std::int32_t) {
    return not_available("adjust_window_position");
}

base::Status cancel_scroll_screenshot_event(const fw::AppHandle&, bool) {
    return not_available("cancel_scroll_screenshot_event");
}

base::Status drawn_scroll_screenshot_event(const fw::AppHandle&) {
    return not_available("drawn_scroll_screenshot_event");
}

base::Status hide_scroll_screenshot_panel(const fw::AppHandle&) {
    return not_available("hide_scroll_screenshot_panel");
}

base::Status open_scroll_screenshot_event(const fw::AppHandle&, double, double, double, double,
                                          std::string) {
    return not_available("open_scroll_screenshot_event");
}

base::Status save_scroll_screenshot(const fw::AppHandle&, std::string, std::string, std::string,
                                    std::string) {
    return not_available("save_scroll_screenshot");
}

base::Status scroll_screenshot_panel_loaded_event(system::SharedState& state) {
    state.lock()->scroll_panel_loaded = true;
    return {};
}

fw::Task<base::Status> start_scroll_screenshot_event(fw::AppHandle, std::string, std::string,
                                                     std::int32_t, std::int32_t, std::uint32_t,
                                                     std::uint32_t, double) {
    co_return not_available("start_scroll_screenshot_event");
}

base::Status stop_scroll_screenshot_event(const fw::AppHandle&) {
    return not_available("stop_scroll_screenshot_event");
}

}  // namespace nv_screenshot_lib::commands::scroll_screenshot
