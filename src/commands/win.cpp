#include "commands/win.hpp"

#include <chrono>
#include <cstdio>
#include <map>

#include "base/log.hpp"
#include "base/print.hpp"
#include "utils/diagnostics.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/opening.hpp"
#include "utils/store.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"
#include "window/panel.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::commands::win {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::win";

namespace builders = window::builder::runtime;
namespace control = window::control;

// ---- create_window's request table ------------------------------------------------------------

struct Request {
    const char* built_label;  // the label of the window the request builds
    base::Status (*build)(const fw::AppHandle&);
};

const std::map<std::string, Request, std::less<>>& request_table() {
    static const std::map<std::string, Request, std::less<>> table = {
        {"save_window", {"save_window", builders::build_save_window}},
        {"about_window", {"about_window", builders::build_about_window}},
        {"update_window", {"update_window", builders::build_update_window}},
        {"shortcut_window", {"shortcut_window", builders::build_shortcut_window}},
        {"feedback_window", {"feedback_window", builders::build_feedback_window}},
        {"local_model_start", {"local_model_start", builders::build_local_model_start_window}},
        {"device_no_support",
         {"device_no_support_window", builders::build_device_no_support_window}},
        {"more_setting_window", {"more_setting_window", builders::build_more_setting_window}},
        {"model_select_window",
         {"model_select_window",
          [](const fw::AppHandle& app) {
              return builders::build_model_select_window(app, "select");
          }}},
        {"model_damage_window", {"model_damage_window", builders::build_model_damage_window}},
        {"join_community_window",
         {"join_community_window",
          [](const fw::AppHandle& app) -> base::Status {
              builders::build_join_community_window(app);
              return {};
          }}},
        {"local_model_install_window",
         {"model_select_window",
          [](const fw::AppHandle& app) {
              return builders::build_model_select_window(app, "install");
          }}},
        {"local_model_first_tip_window",
         {"local_model_first_tip_window", builders::build_local_model_first_tip_window}},
    };
    return table;
}

// Brings an existing window forward: the local-model chooser may be hidden, so it is shown too.
void bring_forward(const fw::Window& w) {
    if (w.label() == "model_select_window") {
        if (auto s = w.show(); !s)
            base::log::error(kTarget, "[create_window] 显示窗口失败: {}", s.error());
    }
    if (auto s = w.set_focus(); !s)
        base::log::error(kTarget, "[create_window] 窗口获取焦点失败: {}", s.error());
}

// How long the decoded capture stays after its overlay closed: the actions crop right after.
constexpr std::chrono::seconds kBackgroundKept{5};

}  // namespace

base::Status close_ai_dialog_window(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[close_ai_dialog_window] {}", label);
    auto pinned = utils::store::get_store_value(app, label + "_is_toped", false);
    if (!pinned) {
        // Unknown whether the user pinned it: keep it on screen rather than dismiss it.
        base::log::error(kTarget, "[close_ai_dialog_window] 读取设置失败: {}", pinned.error());
        return {};
    }
    if (pinned->is_boolean() && pinned->get<bool>()) return {};
    const bool cold_start = label == "local_model_start";
    if (!cold_start) app.emit_to(label, "dialog_clear", nullptr);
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
    base::log::info(kTarget, "[create_window] {}", label);
    const auto& table = request_table();
    auto request = table.find(label);
    std::string wanted = request == table.end() ? label : request->second.built_label;
    if (auto existing = app.get_window(wanted)) {
        bring_forward(*existing);
        co_return base::Status{};
    }
    if (request == table.end()) co_return base::Status{};
    if (auto s = request->second.build(app); !s) {
        // A second request that came at the same moment may have built it meanwhile.
        if (auto existing = app.get_window(wanted)) {
            bring_forward(*existing);
        } else {
            base::log::error(kTarget, "[create_window] 创建窗口失败: {}: {}", wanted, s.error());
        }
    }
    co_return base::Status{};
}

fw::Task<base::Status> handle_window_action(fw::Window window, std::string action) {
    if (action == "minimize") co_return window.minimize();
    if (action == "maximize") {
        auto maximized = window.is_maximized();
        if (!maximized) co_return base::Status(base::err(maximized.error()));
        co_return *maximized ? window.unmaximize() : window.maximize();
    }
    co_return base::Status(base::err("Invalid action"));
}

base::Status hide_fullscreen_panel(const fw::AppHandle& app, std::string panel_type,
                                   std::string flag) {
    base::log::info(kTarget, "[hide_fullscreen_panel] {}", panel_type);
    const char* label = "screen_recording_panel_all";
    const char* clear = "screen_recording_clear";
    if (panel_type == "screenshot") {
        label = "screenshot_panel_all";
        clear = "screenshot_clear";
    } else if (panel_type == "scroll_screenshot") {
        label = "scroll_screenshot_panel_all";
        clear = "scroll_screenshot_clear";
    }
    auto panel = app.get_window(label);
    if (!panel) return base::err("未找到全屏窗口");
    app.emit_to(label, clear, nullptr);
    // The decoded capture is not kept between openings.
    if (panel_type == "screenshot") utils::screenshot::release_background_later(kBackgroundKept);
    if (auto s = panel->hide(); !s)
        base::log::error(kTarget, "[hide_fullscreen_panel] 隐藏窗口失败: {}", s.error());
    // Nor are the render targets of its page, once it stays hidden.
    if (panel_type == "screenshot")
        utils::screenshot::recycle_panel_later(app, utils::screenshot::panel_recycle_delay());

    auto show_main =
        utils::store::get_store_value(app, "fullscreen_closed_show_main_window", false);
    if (!show_main) {
        base::log::error(kTarget, "[hide_fullscreen_panel] 读取设置失败: {}", show_main.error());
        return {};
    }
    if (!show_main->is_boolean() || !show_main->get<bool>()) return {};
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

base::Status hide_panel(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[hide_panel] {}", label);
    base::print_line(fmt::format("hide window: {}", label));
    auto w = app.get_window(label);
    if (!w) return base::err("未找到窗口");
    return w->hide();
}

base::Status refresh_pin_window(const fw::AppHandle& app, std::string label) {
    base::log::info(kTarget, "[refresh_pin_window] {}", label);
    if (!control::window_exists(app, label)) {
        base::log::warn(kTarget, "[refresh_pin_window] 未找到窗口: {}", label);
        return {};
    }
    app.emit_to(label, "refresh_image", nullptr);
    base::log::info(kTarget, "[refresh_pin_window] 已发送刷新事件到窗口: {}", label);
    return {};
}

base::Status set_feedback_device_info(const fw::AppHandle& app) {
    return utils::diagnostics::start_feedback_block(app);
}

base::Status show_modal_window(const fw::AppHandle& app, std::string modal_type, std::string title,
                               std::string message, std::string /*monitor_id*/, std::string label) {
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
    if (auto s = w->show(); !s) return s;
    return w->set_focus();
}

}  // namespace nv_screenshot_lib::commands::win
