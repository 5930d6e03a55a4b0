#include "utils/shortcuts.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>
// Lists are logged as ["Alt+Z", "Ctrl+Alt+A"], or [] when empty.
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "lib/events.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::utils::shortcuts {

namespace {
// The shortcuts have always logged under the start-up's target.
constexpr const char* kTarget = "nv_screenshot_lib::setup::system";

// An action's stored accelerator before the user ever chose one: take the first free default.
constexpr const char* kFirstRegistry = "first_registry";

using fw::plugins::ShortcutState;

// One of the six global actions. The log texts take the accelerator and then the registrar's
// error; a null trial text means that the action logs nothing when a default is taken.
struct Action {
    const char* store_key;
    const char* conflicts_key;
    std::vector<std::string> defaults;
    const char* trial_failed;
    const char* register_failed;
    Handler Handlers::*handler;
    // Logs the accelerator it got.
    bool log_success = false;
};

// In the order every step visits them: an accelerator stored for two actions goes to the
// earlier one. The default sets of different actions share no accelerator.
const std::array<Action, 6>& actions() {
    static const std::array<Action, 6> table{{
        {"shortcut_screenshot",
         "shortcut_conflicts",
         {"Alt+Z", "Shift+Alt+A", "Shift+Ctrl+A", "Ctrl+Alt+A"},
         "Shortcut conflicted: {} -> {}",
         "Failed to register screenshot shortcut: {} -> {}",
         &Handlers::screenshot},
        {"shortcut_recording",
         "recording_shortcut_conflicts",
         {"Alt+R", "Shift+Alt+R", "Shift+Ctrl+R", "Ctrl+Alt+R"},
         "Recording shortcut conflicted: {} -> {}",
         "Failed to register recording shortcut: {} -> {}",
         &Handlers::recording},
        {"shortcut_open_main",
         "open_main_shortcut_conflicts",
         {"Ctrl+Shift+X", "Ctrl+Shift+D", "Ctrl+Shift+S"},
         nullptr,
         "Failed to register open main window shortcut: {} -> {}",
         &Handlers::open_main,
         true},
        {"shortcut_extract_text",
         "extract_text_shortcut_conflicts",
         {"Ctrl+Shift+T"},
         "Extract text shortcut conflicted: {} -> {}",
         "Failed to register extract text shortcut: {} -> {}",
         &Handlers::extract_text},
        {"shortcut_translate",
         "translate_shortcut_conflicts",
         {"Ctrl+Shift+F"},
         "Translate shortcut conflicted: {} -> {}",
         "Failed to register translate shortcut: {} -> {}",
         &Handlers::translate},
        // The one conflicts key that does not follow its action's name; the page reads it so.
        {"shortcut_explain",
         "explanation_shortcut_conflicts",
         {"Ctrl+Shift+J"},
         "Explanation shortcut conflicted: {} -> {}",
         "Failed to register explain shortcut: {} -> {}",
         &Handlers::explain},
    }};
    return table;
}

void put(const fw::AppHandle& app, const std::string& key, fw::Json value) {
    if (auto s = store::set_store_value(app, key, std::move(value)); !s)
        base::log::error(kTarget, "[store] 保存 {} 失败: {}", key, s.error());
}

// `appShortcuts` as a list: unreadable or not an array counts as empty.
fw::Json read_app_shortcuts(const fw::AppHandle& app) {
    auto v = store::get_store_value(app, "appShortcuts", fw::Json::array());
    if (!v) {
        base::log::error(kTarget, "[store] 读取 appShortcuts 失败: {}", v.error());
        return fw::Json::array();
    }
    return v->is_array() ? std::move(*v) : fw::Json::array();
}

// A stored accelerator. An unreadable store or a value that is not text reads as never chosen,
// so the action falls back to its first free default instead of being left without one.
std::string read_accelerator(const fw::AppHandle& app, const char* key) {
    auto v = store::get_store_value(app, key, fw::Json(kFirstRegistry));
    if (!v) {
        base::log::error(kTarget, "[store] 读取 {} 失败: {}", key, v.error());
        return kFirstRegistry;
    }
    if (!v->is_string()) {
        base::log::warn(kTarget, "[register_global_shortcuts] {} 不是文本，按未设置处理: {}", key,
                        fw::dump_json(*v));
        return kFirstRegistry;
    }
    return v->get<std::string>();
}

void sync_setting(const fw::AppHandle& app) {
    fw::emit_to(app, "main", events::kSyncSetting);
}

// The plug-in keeps the handler for as long as the registration lives, and the plug-in lives
// in the application: the handler holds the application weakly.
fw::plugins::ShortcutHandler bind_handler(const fw::AppHandle& app, const Handler& handler) {
    fw::WeakApp weak(app);
    return [weak, handler](const std::string& shortcut, ShortcutState state) {
        if (auto live = weak.lock()) handler(*live, shortcut, state);
    };
}

}  // namespace

void register_global_shortcuts(const fw::AppHandle& app) {
    auto* plugin = app.plugin<fw::plugins::GlobalShortcutPlugin>();
    if (!plugin) {
        base::log::warn(kTarget, "[register_global_shortcuts] 全局快捷键插件不可用，跳过注册");
        return;
    }
    const auto* handlers = app.try_state<Handlers>();
    if (!handlers) {
        base::log::error(kTarget, "[register_global_shortcuts] 快捷键处理未登记，跳过注册");
        return;
    }
    // Both cannot fail while the hot-key service is open; when it cannot be opened every
    // registration below fails too and says why.
    if (auto s = plugin->unregister_all(); !s)
        base::log::error(kTarget, "[register_global_shortcuts] 释放全部快捷键失败: {}", s.error());

    // Trial of the defaults: after the release above, only what another client holds fails.
    std::vector<std::vector<std::string>> conflicts;
    for (const auto& action : actions()) {
        std::vector<std::string> taken;
        for (const auto& candidate : action.defaults) {
            auto s = plugin->register_shortcut(candidate);
            if (!s) {
                taken.push_back(candidate);
                if (action.trial_failed)
                    base::log::warn(
                        kTarget, "{}",
                        fmt::format(fmt::runtime(action.trial_failed), candidate, s.error()));
            } else if (auto r = plugin->unregister(candidate); !r) {
                base::log::error(kTarget, "[register_global_shortcuts] 释放试注册 {} 失败: {}",
                                 candidate, r.error());
            }
        }
        fw::Json list = fw::Json::array();
        for (auto& t : taken) list.push_back(t);
        put(app, action.conflicts_key, std::move(list));
        conflicts.push_back(std::move(taken));
    }
    base::log::info(kTarget, "conflicts: {}", conflicts[0]);
    base::log::info(kTarget, "recording_shortcut_conflicts: {}", conflicts[1]);

    std::vector<std::string> stored;
    for (const auto& action : actions()) stored.push_back(read_accelerator(app, action.store_key));

    for (std::size_t i = 0; i < actions().size(); ++i) {
        const auto& action = actions()[i];
        // The stored value is always tried first, even when it is a default that is taken.
        std::vector<std::string> candidates{stored[i]};
        for (const auto& d : action.defaults)
            if (std::find(conflicts[i].begin(), conflicts[i].end(), d) == conflicts[i].end())
                candidates.push_back(d);
        for (const auto& candidate : candidates) {
            if (candidate == kFirstRegistry) continue;
            if (candidate.empty()) {
                // The user chose no shortcut: nothing to register, the key stays empty.
                sync_setting(app);
                break;
            }
            if (auto s = plugin->register_shortcut(candidate,
                                                   bind_handler(app, (*handlers).*action.handler));
                !s) {
                base::log::error(
                    kTarget, "{}",
                    fmt::format(fmt::runtime(action.register_failed), candidate, s.error()));
                continue;
            }
            put(app, action.store_key, fw::Json(candidate));
            append_app_shortcut(app, candidate, action.store_key);
            sync_setting(app);
            if (action.log_success)
                base::log::info(kTarget, "打开主窗口快捷键注册成功: {}", candidate);
            break;
        }
        // An exhausted list leaves the key, the `appShortcuts` entry and the page as they were.
    }
}

void append_app_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                         const std::string& type) {
    fw::Json list = read_app_shortcuts(app);
    fw::Json kept = fw::Json::array();
    for (auto& entry : list) {
        bool same = entry.is_object() && entry.contains("type") && entry["type"].is_string() &&
                    entry["type"].get<std::string>() == type;
        if (!same) kept.push_back(std::move(entry));
    }
    if (!shortcut.empty() && shortcut != kFirstRegistry)
        kept.push_back(fw::Json{{"shortcut", shortcut}, {"type", type}, {"isGlobal", true}});
    put(app, "appShortcuts", std::move(kept));
}

void sync_shortcut_label(const fw::AppHandle& app, SharedState& state, const std::string& key,
                         TrayItemField item) {
    register_global_shortcuts(app);
    auto v = store::get_store_value(app, key, fw::Json(kFirstRegistry));
    if (!v) {
        // The label stays as it is: what the run stored is unknown.
        base::log::error(kTarget, "[store] 读取 {} 失败: {}", key, v.error());
        return;
    }
    // Not text, "first_registry" or empty: no label (the tray item does not read it as one).
    std::string label = v->is_string() ? v->get<std::string>() : std::string();
    auto lock = state.lock();
    auto& kept = (*lock).*item;
    if (kept && *kept) (*kept)->set_accelerator(label);
}

void release_stored_shortcut(const fw::AppHandle& app, const std::string& key) {
    auto v = store::get_store_value(app, key, fw::Json(""));
    if (!v || !v->is_string()) return;
    const auto& accelerator = v->get_ref<const std::string&>();
    if (accelerator.empty() || accelerator == kFirstRegistry) return;
    if (auto* plugin = app.plugin<fw::plugins::GlobalShortcutPlugin>())
        (void)plugin->unregister(accelerator);
}

void init_tool_shortcuts(const fw::AppHandle& app) {
    fw::Json list = read_app_shortcuts(app);
    for (const auto& [type, key] : kToolShortcuts) {
        bool present = std::any_of(list.begin(), list.end(), [&wanted = type](const fw::Json& e) {
            return e.is_object() && e.contains("type") && e["type"].is_string() &&
                   e["type"].get<std::string>() == wanted;
        });
        if (present) {
            base::log::info(kTarget, "工具栏快捷键已存在: {}", type);
            continue;
        }
        list.push_back(fw::Json{{"shortcut", key}, {"type", type}, {"isGlobal", false}});
    }
    put(app, "appShortcuts", std::move(list));
    base::log::info(kTarget, "工具栏快捷键检查和注册完成");
}

}  // namespace nv_screenshot_lib::utils::shortcuts
