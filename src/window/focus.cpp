#include "window/focus.hpp"

#include "base/log.hpp"
#include "window/control.hpp"

namespace nv_screenshot_lib::window::focus {

namespace {
// The targets these have always logged under (their page commands').
constexpr const char* kCaptureTarget = "nv_screenshot_lib::commands::screenshot";
constexpr const char* kRecordingTarget = "nv_screenshot_lib::commands::screen_recording";
}  // namespace

base::Status refocus_capture_overlay(const fw::AppHandle& app) {
    constexpr const char* kPanel = "screenshot_panel_all";
    // The test and the focus in one step on the main thread: focusing presents the window, so
    // an overlay hidden between the two would be shown again (the delayed re-activation after
    // a show meets an Esc within its delay).
    const bool focused = app.run_on_main_sync([&] {
        if (!control::window_exists(app, kPanel) || !control::is_window_visible(app, kPanel))
            return false;
        if (auto panel = app.get_window(kPanel)) (void)panel->set_focus();
        return true;
    });
    if (focused)
        base::log::info(kCaptureTarget,
                        "[activate_screenshot_window_by_cursor] 重新聚焦Windows截图窗口");
    return {};
}

base::Status refocus_recording_overlay(const fw::AppHandle& app) {
    constexpr const char* kPanel = "screen_recording_panel_all";
    // The cursor is not consulted: the overlay's page asks for this while the mouse is over it.
    if (!control::window_exists(app, kPanel) || !control::is_window_visible(app, kPanel)) return {};
    if (auto panel = app.get_window(kPanel)) {
        if (auto s = panel->set_focus(); !s)
            base::log::error(kRecordingTarget,
                             "[activate_screen_recording_window_by_cursor] 窗口获取焦点失败: {}",
                             s.error());
    }
    base::log::info(kRecordingTarget,
                    "[activate_screen_recording_window_by_cursor] 重新聚焦Windows录屏窗口");
    return {};
}

}  // namespace nv_screenshot_lib::window::focus
