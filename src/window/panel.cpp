/*
 * Ends the work of panels found by their window label: one function closes the window, the other
 * tells an overlay's page to clear and then only hides it, so the window still exists afterwards.
 * The wish to bring the main window back lives in the settings store and is used up by the hide
 * that finds it true. Once the overlay has been found, later failures are logged and the caller
 * still gets success.
 */
#include "window/panel.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "lib/events.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::window::panel {

namespace {
// The target panel closing has always logged under (its page command's).
constexpr const char* kTarget = "nv_screenshot_lib::commands::win";
}  // namespace

base::Status close_panel(const fw::AppHandle& app, const std::string& label) {
    base::log::info(kTarget, "[close_panel] {}", label);
    auto w = app.get_window(label);
    if (!w) {
        base::log::warn(kTarget, "[close_panel] 未找到窗口: {}", label);
        return {};
    }
    if (auto s = w->close(); !s) {
        base::log::error(kTarget, "[close_panel] 关闭窗口失败: {}", s.error());
        return base::err(fmt::format("关闭窗口失败: {}", s.error()));
    }
    base::log::info(kTarget, "[close_panel] 成功关闭窗口: {}", label);
    return {};
}

base::Status hide_fullscreen_panel(const fw::AppHandle& app, const std::string& panel_type,
                                   const std::string& flag) {
    base::log::info(kTarget, "[hide_fullscreen_panel] {}", panel_type);
    const char* label = "screen_recording_panel_all";
    // Label and event must change as a pair, since the clear is addressed to the window of that
    // label.
    const fw::EventType<std::nullptr_t>* clear = &events::kScreenRecordingClear;
    if (panel_type == "screenshot") {
        label = "screenshot_panel_all";
        clear = &events::kScreenshotClear;
    } else if (panel_type == "scroll_screenshot") {
        label = "scroll_screenshot_panel_all";
        clear = &events::kScrollScreenshotClear;
    }
    auto panel = app.get_window(label);
    if (!panel) return base::err("未找到全屏窗口");
    // Sent before the hide and whatever its result: an overlay that refuses to hide has still been
    // told to clear.
    fw::emit_to(app, label, *clear);
    if (auto s = panel->hide(); !s)
        base::log::error(kTarget, "[hide_fullscreen_panel] 隐藏窗口失败: {}", s.error());

    auto show_main =
        utils::store::get_store_value(app, "fullscreen_closed_show_main_window", false);
    if (!show_main) {
        base::log::error(kTarget, "[hide_fullscreen_panel] 读取设置失败: {}", show_main.error());
        return {};
    }
    // Anything but a boolean true, the string "true" included, ends here with the key left as it
    // is.
    if (!show_main->is_boolean() || !show_main->get<bool>()) return {};
    // A flag holds back only the showing, not the reset below: with the key true and flag "x",
    // main is not shown here and the key still becomes false, so the next hide does not show it
    // either.
    if (flag.empty()) {
        if (auto main = app.get_window("main")) {
            if (auto s = main->show(); !s)
                base::log::error(kTarget, "[hide_fullscreen_panel] 显示主窗口失败: {}", s.error());
        }
    }
    if (auto s = utils::store::set_store_value(app, "fullscreen_closed_show_main_window", false);
        !s)
        base::log::error(kTarget, "[hide_fullscreen_panel] 保存设置失败: {}", s.error());
    return {};
}

}  // namespace nv_screenshot_lib::window::panel
