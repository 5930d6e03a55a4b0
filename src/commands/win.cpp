#include "commands/win.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.hpp"
#include "base/print.hpp"
#include "utils/diagnostics.hpp"
#include "utils/helper.hpp"
#include "utils/screenshot.hpp"
#include "utils/store.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"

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

// ---- toasts and modals --------------------------------------------------------------------

// A toast whose page has not reported itself loaded by then is closed: it would otherwise stay
// on screen, empty and always on top, for ever. Each toast starts a web process of its own, and
// a burst of them on a busy machine takes seconds to load, so the limit is generous.
constexpr std::chrono::seconds kToastContentTimeout{30};
constexpr std::chrono::milliseconds kContentDelay{100};
// How long the decoded capture stays after its overlay closed: the actions crop right after.
constexpr std::chrono::seconds kBackgroundKept{5};

// Sends the content 100 ms after the page reported itself loaded, on a thread of its own.
void send_content_later(fw::AppHandle app, std::string event, fw::Json payload) {
    std::thread([app = std::move(app), event = std::move(event), payload = std::move(payload)] {
        std::this_thread::sleep_for(kContentDelay);
        base::print_line(fmt::format("emitting {} event...", event));
        app.emit(event, payload);
        base::print_line(fmt::format("{} event emitted successfully", event));
    }).detach();
}

void close_unfed_toast(const fw::AppHandle& app, std::string label, fw::ListenerId listener,
                       std::shared_ptr<std::atomic<bool>> fed) {
    // Weakly held: a program that ends meanwhile is not kept alive by a pending toast.
    std::weak_ptr<fw::detail::AppCore> weak = app.core();
    fw::runtime().spawn([](std::weak_ptr<fw::detail::AppCore> owner, std::string l,
                           fw::ListenerId id,
                           std::shared_ptr<std::atomic<bool>> f) -> fw::Task<void> {
        co_await fw::sleep_for(kToastContentTimeout);
        auto core = owner.lock();
        if (!core || f->load()) co_return;
        fw::AppHandle a(core);
        a.unlisten(id);
        if (auto w = a.get_window(l)) {
            base::log::warn(kTarget, "[show_toast_window] 提示窗口未收到内容，关闭: {}", l);
            (void)w->destroy();
        }
    }(std::move(weak), std::move(label), listener, std::move(fed)));
}

void toast_placement(fw::AppHandle app, std::string toast_type, std::string message) {
    auto label = control::unique_millis_label("toast_window_");
    auto fed = std::make_shared<std::atomic<bool>>(false);
    fw::Json payload = {{"toastType", toast_type}, {"message", message}};
    std::weak_ptr<fw::detail::AppCore> weak = app.core();
    auto listener = control::once_page_loaded(app, label, [weak, fed, payload] {
        auto core = weak.lock();
        if (!core) return;
        base::print_line("page_loaded received, showing window...");
        fed->store(true);
        send_content_later(fw::AppHandle(core), "toast_panel", payload);
    });
    auto w = builders::build_toast_window(app, label);
    if (!w) {
        app.unlisten(listener);
        base::log::error(kTarget, "[show_toast_window] 创建窗口失败: {}", w.error());
        return;
    }
    if (auto m = utils::helper::monitor_under_cursor(app); m) {
        auto g = control::geometry_of(*m);
        if (auto s = control::set_logical_position(*w, control::toast_position(g), g.scale_factor);
            !s) {
            base::log::error(kTarget, "[show_toast_window] 设置窗口位置失败: {}", s.error());
        } else if (auto s2 = w->show(); !s2) {
            base::log::error(kTarget, "[show_toast_window] 显示窗口失败: {}", s2.error());
        }
    } else {
        base::log::warn(kTarget, "[center_window_in_cursor_screen] 未找到鼠标所在屏幕");
    }
    base::print_line(fmt::format("show_toast_window: {}", toast_type));
    close_unfed_toast(app, label, listener, fed);
}

// Requests for one modal label run one after the other: two requests at the same moment would
// otherwise both find no window, the second would keep retrying while the first one's window
// holds the label, and would build a second modal as soon as that one closed.
class ModalLabels {
  public:
    void acquire(const std::string& label) {
        std::unique_lock l(mutex_);
        freed_.wait(l, [&] { return !busy_.count(label); });
        busy_.insert(label);
    }
    void release(const std::string& label) {
        {
            std::lock_guard l(mutex_);
            busy_.erase(label);
        }
        freed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<std::string> busy_;
};

// Never destroyed: placement threads are detached and may still wait on it while the process
// exits, and destroying a condition variable that has waiters blocks the exit for ever.
ModalLabels& modal_labels() {
    static auto* labels = new ModalLabels;
    return *labels;
}

void place_modal(fw::AppHandle app, std::string label, std::string modal_type, std::string title,
                 std::string message);

void modal_placement(fw::AppHandle app, std::string label, std::string modal_type,
                     std::string title, std::string message) {
    modal_labels().acquire(label);
    place_modal(std::move(app), label, std::move(modal_type), std::move(title), std::move(message));
    modal_labels().release(label);
}

void place_modal(fw::AppHandle app, std::string label, std::string modal_type, std::string title,
                 std::string message) {
    if (auto existing = app.get_window(label)) {
        if (auto s = existing->set_focus(); !s)
            base::log::error(kTarget, "[show_modal_window] 窗口获取焦点失败: {}", s.error());
        return;
    }
    if (label == "modal_window_init_complete") {
        if (auto init = app.get_window("modal_window_init")) {
            if (auto s = init->close(); !s)
                base::log::error(kTarget, "[show_modal_window] 关闭窗口失败: {}", s.error());
        }
    }
    fw::Json payload = {{"modalType", modal_type}, {"title", title}, {"message", message}};
    std::weak_ptr<fw::detail::AppCore> weak = app.core();
    auto listener = control::once_page_loaded(app, label, [weak, payload] {
        auto core = weak.lock();
        if (!core) return;
        base::print_line("page_loaded received, showing window...");
        send_content_later(fw::AppHandle(core), "modal_panel", payload);
    });
    auto w = builders::build_modal_window(app, label);
    if (!w) {
        app.unlisten(listener);
        return;
    }
    if (auto m = utils::helper::monitor_under_cursor(app); m) {
        auto g = control::geometry_of(*m);
        if (auto s = control::set_logical_position(*w, control::modal_position(g), g.scale_factor);
            !s) {
            base::log::error(kTarget, "[show_modal_window] 设置窗口位置失败: {}", s.error());
        } else if (auto s2 = w->show(); !s2) {
            base::log::error(kTarget, "[show_modal_window] 显示窗口失败: {}", s2.error());
        }
    } else {
        base::log::warn(kTarget, "[center_window_in_cursor_screen] 未找到鼠标所在屏幕");
        if (auto s = w->center(); !s)
            base::log::error(kTarget, "[show_modal_window] 居中显示窗口失败: {}", s.error());
        if (auto s = w->show(); !s)
            base::log::error(kTarget, "[show_modal_window] 显示窗口失败: {}", s.error());
    }
    base::print_line(fmt::format("show_modal_window: {}", modal_type));
}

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
    std::thread(modal_placement, app, std::move(label), std::move(modal_type), std::move(title),
                std::move(message))
        .detach();
    return {};
}

base::Status show_toast_window(const fw::AppHandle& app, std::string toast_type,
                               std::string message, std::string /*monitor_id*/) {
    std::thread(toast_placement, app, std::move(toast_type), std::move(message)).detach();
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
