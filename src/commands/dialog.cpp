#include "commands/dialog.hpp"

#include <mutex>
#include <set>

#include "base/log.hpp"
#include "lib/events.hpp"
#include "window/builder/runtime.hpp"

namespace nv_screenshot_lib::commands::dialog {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::dialog";

// Dialog windows whose page has loaded. Once closed they are hidden, not destroyed: the next
// request takes such a window instead of building one more webview.
std::mutex g_loaded_mutex;
std::set<std::string> g_loaded;

struct Request {
    std::string action_type, base64_data, qrcode_list;
};

void deliver(const fw::AppHandle& app, const fw::Window& w, const Request& r) {
    fw::emit_to(app, w.label(), events::kDialogData,
                {r.action_type, r.base64_data, w.label(), r.qrcode_list});
    if (auto s = w.show(); !s)
        base::log::error(kTarget, "[open_ai_dialog_event] 显示窗口失败: {}", s.error());
    if (auto s = w.set_focus(); !s)
        base::log::error(kTarget, "[open_ai_dialog_event] 窗口获取焦点失败: {}", s.error());
}

// A hidden dialog with a loaded page, or none. Labels of windows that are gone are forgotten.
std::optional<fw::Window> hidden_dialog(const fw::AppHandle& app) {
    std::lock_guard l(g_loaded_mutex);
    for (auto it = g_loaded.begin(); it != g_loaded.end();) {
        auto w = app.get_window(*it);
        if (!w) {
            it = g_loaded.erase(it);
            continue;
        }
        auto visible = w->is_visible();
        if (visible && !*visible) return w;
        ++it;
    }
    return std::nullopt;
}

}  // namespace

fw::Task<base::Status> open_ai_dialog_event(fw::AppHandle app, std::string action_type,
                                            std::string base64_data, std::string qrcode_list) {
    Request request{std::move(action_type), std::move(base64_data), std::move(qrcode_list)};
    auto open = [&]() -> base::Status {
        if (auto w = hidden_dialog(app)) {
            deliver(app, *w, request);
            return {};
        }
        auto built =
            window::builder::runtime::build_ai_dialog_window(app, [app, request](fw::Window w) {
                {
                    std::lock_guard l(g_loaded_mutex);
                    g_loaded.insert(w.label());
                }
                deliver(app, w, request);
            });
        if (!built) return base::err(built.error());
        return {};
    };
    co_return app.run_on_main_sync(open);
}

}  // namespace nv_screenshot_lib::commands::dialog
