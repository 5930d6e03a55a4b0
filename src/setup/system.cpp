/*
 * Connects the program to the desktop at start-up: what the global shortcuts do, whether it starts
 * at login, the update check, and the emptying of two folders of temporary files. The shortcut
 * handlers react to the press; those that open the screenshot view share capture_on_press and
 * differ in their log tag and origin string, while recording and the main window take paths of
 * their own. Stored settings steer the main window and the login start, and the two treat an
 * unreadable store differently: the window stays as it is, the login start falls back to on.
 */
#include "setup/system.hpp"

#include <vector>

#include "base/log.hpp"
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"
#include "plugins/autostart.hpp"
#include "utils/shortcuts.hpp"
#include "utils/store.hpp"
#include "utils/system/update.hpp"

namespace nv_screenshot_lib::setup::system {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::system";

using fw::plugins::ShortcutState;

// The capture openers decide themselves whether they may open; a refusal is only worth a line
// in the log.
void report_opener(const char* tag, const char* opener, const base::Status& s) {
    if (!s) base::log::warn(kTarget, "{} {} 未打开: {}", tag, opener, s.error());
}

// `from` is handed to the opener and is what sets one capture shortcut apart from another; `tag`
// serves the log alone.
void capture_on_press(const fw::AppHandle& app, const char* tag, const char* from,
                      const std::string& shortcut, ShortcutState state) {
    // The handler is told of other key states too; without this test one keystroke could open the
    // capture more than once.
    if (state != ShortcutState::Pressed) return;
    base::log::info(kTarget, "{} 快捷键触发 {}", tag, shortcut);
    report_opener(tag, "open_screenshot_event",
                  commands::screenshot::open_screenshot_event(app, std::string(from)));
}

}  // namespace

// ---- global shortcuts -----------------------------------------------------------------------

utils::shortcuts::Handlers global_shortcut_handlers() {
    // The order decides which shortcut runs which action. The functions share one signature, so
    // the compiler would not notice two of them swapped.
    return {on_screenshot_shortcut,   on_recording_shortcut, on_open_main_shortcut,
            on_extract_text_shortcut, on_translate_shortcut, on_explain_shortcut};
}

void on_screenshot_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                            ShortcutState state) {
    capture_on_press(app, "[截图]", "screenshot", shortcut, state);
}

void on_recording_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                           ShortcutState state) {
    if (state != ShortcutState::Pressed) return;
    base::log::info(kTarget, "[录屏] 快捷键触发 {}", shortcut);
    report_opener("[录屏]", "open_screen_recording_event",
                  commands::screen_recording::open_screen_recording_event(app));
}

void on_open_main_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                           ShortcutState state) {
    if (state != ShortcutState::Pressed) return;
    base::log::info(kTarget, "[打开主窗口] 快捷键触发 {}", shortcut);
    // False is the fallback, so a key that was never written does not block the window.
    auto forbidden = utils::store::get_store_value(app, "forbidden", fw::Json(false));
    if (!forbidden) {
        // Whether an update is being forced is unknown: the window stays as it is.
        base::log::error(kTarget, "[打开主窗口] 读取 forbidden 失败: {}", forbidden.error());
        return;
    }
    // Just a boolean true blocks: a number 1 or a text "true" lets the window open. The type is
    // tested first so that get<bool> is called on a boolean alone.
    if (forbidden->is_boolean() && forbidden->get<bool>()) {
        base::log::warn(kTarget, "[打开主窗口] 禁止操作");
        return;
    }
    auto main = app.get_window("main");
    // Without a main window there is nothing to raise, and the press has no effect.
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

void on_extract_text_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                              ShortcutState state) {
    capture_on_press(app, "[提取文字]", "extract_text", shortcut, state);
}

void on_translate_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                           ShortcutState state) {
    capture_on_press(app, "[翻译]", "translate", shortcut, state);
}

void on_explain_shortcut(const fw::AppHandle& app, const std::string& shortcut,
                         ShortcutState state) {
    capture_on_press(app, "[解释]", "explain", shortcut, state);
}

// ---- start at login -------------------------------------------------------------------------

base::Status init_autostart(const fw::AppHandle& app) {
    if (auto s = app.add_plugin(fw::plugins::autostart_plugin({"--autostart"})); !s)
        return base::err("Failed to initialize autostart plugin: " + s.error());
    // The pointer is used below without a test, so this lookup must stay after the add_plugin call
    // that succeeded.
    auto* autostart = app.plugin<fw::plugins::AutostartPlugin>();
    auto v = utils::store::get_store_value(app, "auto_start", fw::Json(true));
    if (!v) base::log::error(kTarget, "[store] 读取 auto_start 失败: {}", v.error());
    // Only the native side and the settings menu write the key, always as a boolean; anything
    // else (or an unreadable store) keeps the default.
    bool on = !v || !v->is_boolean() || v->get<bool>();
    base::log::info(kTarget, "auto_start: {}", on ? "true" : "false");
    // Both branches act on each start, so the login entry is brought in line with the setting: one
    // enabled earlier is taken away again when the setting is false.
    if (on) {
        if (auto s = autostart->enable(); s)
            base::log::info(kTarget, "Auto start enabled");
        else
            base::log::error(kTarget, "Failed auto start enable: {}", s.error());
    } else {
        if (auto s = autostart->disable(); s)
            base::log::info(kTarget, "Auto start disabled");
        else
            base::log::error(kTarget, "Failed auto start disable: {}", s.error());
    }
    // A failed enable or disable has been logged and still counts as success; the one error a
    // caller sees is that of adding the plugin.
    return {};
}

// ---- the rest of the start-up ---------------------------------------------------------------

namespace {
// Takes the handle by value, since the spawned coroutine runs on after its caller has returned.
fw::Task<void> startup_update_check(fw::AppHandle app) {
    // Nothing of this run is kept yet: what lies in the update folder is an earlier run's.
    utils::system::clear_stale_update_packages(app);
    // A failed check ends in the log and does not disturb the rest of the start-up.
    if (auto s = co_await utils::system::run_update_check(app); !s)
        base::log::error(kTarget, "[更新] 更新检查失败: {}", s.error());
}
}  // namespace

void spawn_startup_update_check(const fw::AppHandle& app) {
    // The updater may be asked to install before the check has built it.
    utils::system::set_update_exit_hook(app);
    fw::runtime().spawn(startup_update_check(app));
}

void clean_transient_folders(const std::filesystem::path& local_data) {
    namespace fs = std::filesystem;
    for (const char* name : {"Previews", "Pins"}) {
        const fs::path folder = local_data / name;
        std::error_code ec;
        // A symbolic link is passed over, so nothing is deleted in the folder it points to; a
        // missing folder is passed over as well.
        if (fs::is_symlink(folder, ec) || !fs::is_directory(folder, ec)) continue;
        fs::directory_iterator it(folder, ec);
        // The names are collected before the first removal, because it is unspecified whether a
        // running directory iterator notices entries deleted under it.
        std::vector<fs::path> entries;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        // After a read error the entries gathered so far are still removed below.
        if (ec) base::log::warn(kTarget, "[Setup] 读取 {} 失败: {}", folder.string(), ec.message());
        for (const fs::path& entry : entries) {
            std::error_code removed;
            // Removes files, links themselves and empty folders. A folder with content is not
            // emptied: the call fails and is logged. An entry that is already gone is no error.
            fs::remove(entry, removed);
            if (removed)
                base::log::warn(kTarget, "[Setup] 删除 {} 失败: {}", entry.string(),
                                removed.message());
        }
    }
}

}  // namespace nv_screenshot_lib::setup::system
