/*
 * Carries out what pages ask of windows: showing, hiding, closing, creating and resizing them, and
 * raising toasts and modals. Some functions look a window up by its label and act on it here;
 * panels, window building, toasts and diagnostics are handed to their own modules. Nothing is kept
 * here between calls, so the pinned setting is read from the store again at each close. A missing
 * window is only logged when a dialog closes or a pin refreshes, but is an error when a window is
 * shown or hidden by label.
 */
#include "commands/win.hpp"

#include <chrono>
#include <cstdio>

#include "base/log.hpp"
#include "base/print.hpp"
#include "lib/events.hpp"
#include "utils/diagnostics.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/opening.hpp"
#include "utils/store.hpp"
#include "window/builder/create.hpp"
#include "window/control.hpp"
#include "window/panel.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::commands::win {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::win";

namespace control = window::control;

// How long the decoded capture stays after its overlay closed: the actions crop right after.
constexpr std::chrono::seconds kBackgroundKept{5};

}  // namespace

// The pinned flag is stored per window under the label plus "_is_toped", so "local_model_start"
// reads "local_model_start_is_toped". Every path returns success, and failures reach the log only.
base::Status close_ai_dialog_window(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[close_ai_dialog_window] {}", label);
    auto pinned = utils::store::get_store_value(app, label + "_is_toped", false);
    if (!pinned) {
        // Unknown whether the user pinned it: keep it on screen rather than dismiss it.
        base::log::error(kTarget, "[close_ai_dialog_window] 读取设置失败: {}", pinned.error());
        return {};
    }
    // The type is tested before the value is taken, so a stored value that is not a boolean counts
    // as not pinned.
    if (pinned->is_boolean() && pinned->get<bool>()) return {};
    const bool cold_start = label == "local_model_start";
    // The clear event goes out before the window is hidden; "local_model_start" is skipped because
    // its window is closed, not reused.
    if (!cold_start) fw::emit_to(app, label, events::kDialogClear);
    auto w = app.get_window(label);
    if (!w) {
        base::log::warn(kTarget, "[close_ai_dialog_window] 未找到窗口: {}", label);
        return {};
    }
    // The assistant dialogs stay alive, hidden, for the next question.
    auto s = cold_start ? w->close() : w->hide();
    if (!s) base::log::error(kTarget, "[close_ai_dialog_window] 关闭窗口失败: {}", s.error());
    base::log::info(kTarget, "[close_ai_dialog_window] 关闭窗口: {}", label);
    return {};
}

base::Status close_panel(const fw::AppHandle& app, std::string label) {
    return window::panel::close_panel(app, label);
}

fw::Task<base::Status> create_window(fw::AppHandle app, std::string label) {
    // Returns the builder's own task without a coroutine of its own; both arguments are moved in,
    // so nothing refers to this call's parameters afterwards.
    return window::builder::create::create_window(std::move(app), std::move(label));
}

fw::Task<base::Status> handle_window_action(fw::Window window, std::string action) {
    if (action == "minimize") co_return window.minimize();
    if (action == "maximize") {
        auto maximized = window.is_maximized();
        // When the current state cannot be read, the error goes back instead of a guess between
        // maximising and restoring.
        if (!maximized) co_return base::Status(base::err(maximized.error()));
        co_return *maximized ? window.unmaximize() : window.maximize();
    }
    co_return base::Status(base::err("Invalid action"));
}

base::Status hide_fullscreen_panel(const fw::AppHandle& app, std::string panel_type,
                                   std::string flag) {
    // A failed hide returns here, before any cleanup is scheduled for a panel that may still be on
    // screen.
    if (auto s = window::panel::hide_fullscreen_panel(app, panel_type, flag); !s) return s;
    if (panel_type == "screenshot") {
        // The decoded capture is not kept between openings, nor are the render targets of its
        // page once it stays hidden.
        utils::screenshot::release_background_later(kBackgroundKept);
        utils::screenshot::recycle_panel_later(app, utils::screenshot::panel_recycle_delay());
    }
    return {};
}

base::Status hide_panel(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[hide_panel] {}", label);
    base::print_line(fmt::format("hide window: {}", label));
    auto w = app.get_window(label);
    if (!w) return base::err("未找到窗口");
    return w->hide();
}

base::Status refresh_pin_window(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[refresh_pin_window] {}", label);
    // The send below gives no result that is looked at, so this test is what tells a missing
    // window from a refreshed one.
    if (!control::window_exists(app, label)) {
        base::log::warn(kTarget, "[refresh_pin_window] 未找到窗口: {}", label);
        return {};
    }
    fw::emit_to(app, label, events::kRefreshImage);
    base::log::info(kTarget, "[refresh_pin_window] 已发送刷新事件到窗口: {}", label);
    return {};
}

base::Status set_feedback_device_info(const fw::AppHandle& app) {
    return utils::diagnostics::start_feedback_block(app);
}

base::Status show_modal_window(const fw::AppHandle& app, std::string modal_type, std::string title,
                               std::string message, std::string /*monitor_id*/, std::string label) {
    // The label comes second here but last in the command's own parameters; all are strings, so
    // the compiler would not notice a swap.
    window::toast::show_modal(app, std::move(label), std::move(modal_type), std::move(title),
                              std::move(message));
    return {};
}

base::Status show_toast_window(const fw::AppHandle& app, std::string toast_type,
                               std::string message, std::string /*monitor_id*/) {
    window::toast::show_toast(app, std::move(toast_type), std::move(message));
    return {};
}

base::Status show_window(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[show_window] {}", label);
    auto w = app.get_window(label);
    if (!w) return base::err(fmt::format("未找到{}窗口", label));
    // Focus is asked for only once the window has been shown; a failed show is returned as it is.
    if (auto s = w->show(); !s) return s;
    return w->set_focus();
}

}  // namespace nv_screenshot_lib::commands::win
