// The tray: thirteen items in four groups, six of them kept in AppState so that later commands
// can relabel them.
#include "setup/tray.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/log.hpp"
#include "base/print.hpp"
#include "commands/screen_recording.hpp"
#include "commands/screenshot.hpp"
#include "commands/scroll_screenshot.hpp"
#include "commands/system.hpp"
#include "commands/win.hpp"
#include "commands/wrap.hpp"
#include "fw/runtime.hpp"
#include "lib/events.hpp"
#include "plugins/autostart.hpp"
#include "plugins/opener.hpp"
#include "utils/store.hpp"
#include "utils/system/update.hpp"

namespace nv_screenshot_lib::setup::tray {
namespace {

constexpr const char* kTarget = "nv_screenshot_lib::setup::tray";
constexpr const char* kTooltip = "KelvoAI截图";
constexpr const char* kShortcutText = "快捷键设置";
constexpr const char* kShortcutConflictText = "快捷键设置（存在冲突）";
constexpr const char* kAutoStartOnText = "开机自启动（已开启）";
constexpr const char* kAutoStartOffText = "开机自启动（已关闭）";
// The first default of the screenshot shortcut: only its conflict marks the shortcut item.
constexpr const char* kFirstScreenshotDefault = "Alt+Z";
// How long the desktop has to show the icon (a watcher's answer, a tray docking the fallback)
// before the program counts it as having no tray.
constexpr auto kTrayHostWait = std::chrono::seconds(3);
// From the main window's page once it listens for tray_missing (the desktop shows no tray icon,
// so the page tells the user how to reach the program without one): answered with it when it
// holds.
constexpr const char* kTrayMissingQuery = "tray_missing_query";

using commands::system::SharedState;

// Turns a failed read into a logged error and `fallback`, so that building the tray goes on when
// the store cannot be read. The type of the value is not checked here, since a key may hold any
// JSON: callers test it before they use it.
fw::Json read(const fw::AppHandle& app, const std::string& key, fw::Json fallback) {
    auto v = utils::store::get_store_value(app, key, fallback);
    if (!v) {
        base::log::error(kTarget, "[Tray] cannot read {}: {}", key, v.error());
        return fallback;
    }
    return std::move(v.value());
}

// A stored shortcut that is not text gives no label, as the empty text does.
std::string read_text(const fw::AppHandle& app, const std::string& key) {
    auto v = read(app, key, fw::Json(""));
    return v.is_string() ? v.get<std::string>() : std::string();
}

// `fallback` stands in for a value that is missing or cannot be read. A stored value of another
// type counts as false even where the fallback is true: the text "yes" under
// show_shortcut_conflict_tip gives false, and so the plain label.
bool read_true(const fw::AppHandle& app, const std::string& key, bool fallback) {
    auto v = read(app, key, fw::Json(fallback));
    return v.is_boolean() && v.get<bool>();
}

// Items start enabled. `accelerator` is the shortcut label, left empty for an item without one.
// The id is what on_tray_menu_event compares later, so a new id needs a branch there.
fw::MenuItemHandle item(const std::string& id, const std::string& text,
                        std::string accelerator = {}) {
    // Ids here are constants and never empty: creation cannot fail.
    return fw::MenuItem::create({id, text, true, std::move(accelerator)}).value();
}

// `field` is a pointer to a member of AppState, so one function serves all the kept items. Without
// a managed state nothing is kept, and the item still goes into the menu. The lock covers the
// assignment alone.
template <class Field>
void keep(const fw::AppHandle& app, Field field, const fw::MenuItemHandle& handle) {
    auto* state = app.try_state<SharedState>();
    if (!state) return;
    auto lock = state->lock();
    (*lock).*field = handle;
}

// The mark needs the tip switched on and an entry that is exactly "Alt+Z": ["Alt+X", "Alt+Z"]
// matches at its second entry, while ["Alt+X"] or the spelling "alt+z" leaves the plain text. A
// value that is not an array, or entries that are not text, count as no conflict.
std::string conflict_marked_text(const fw::AppHandle& app) {
    if (!read_true(app, "show_shortcut_conflict_tip", true)) return kShortcutText;
    auto conflicts = read(app, "shortcut_conflicts", fw::Json::array());
    if (!conflicts.is_array()) return kShortcutText;
    for (const auto& c : conflicts) {
        if (c.is_string() && c.get<std::string>() == kFirstScreenshotDefault) {
            // A failed store is logged and does not change the answer: the conflict has been
            // found, so the marked text is returned either way.
            if (auto s = utils::store::set_store_value(app, "show_shortcut_conflict_tip",
                                                       fw::Json(true));
                !s)
                base::log::error(kTarget, "[Tray] cannot store show_shortcut_conflict_tip: {}",
                                 s.error());
            return kShortcutConflictText;
        }
    }
    return kShortcutText;
}

// The label follows what the plug-in reports, not the stored `auto_start` setting, so it can read
// "off" although the setting asks for "on". A missing plug-in or a failed query reads as off too,
// hence the plug-in must have been added before the menu is built.
std::string auto_start_text(const fw::AppHandle& app) {
    auto* autostart = app.plugin<fw::plugins::AutostartPlugin>();
    if (!autostart) return kAutoStartOffText;
    auto enabled = autostart->is_enabled();
    return enabled.ok() && enabled.value() ? kAutoStartOnText : kAutoStartOffText;
}

// The window may be minimised, hidden or merely behind others, so the three steps are tried in
// turn. A failure of one is dropped and the next still runs.
void show_main(const fw::AppHandle& app) {
    auto main = app.get_window("main");
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

// The window-opening items: started on the runtime and not awaited.
void spawn_create_window(const fw::AppHandle& app, std::string label) {
    // The lambda captures nothing and takes the handle and the label as parameters. A coroutine
    // keeps its parameters in its own frame, whereas captures would live in this temporary lambda,
    // which is gone when the task resumes after a wait.
    fw::runtime().spawn([](fw::AppHandle owner, std::string window) -> fw::Task<void> {
        if (auto s = co_await commands::win::create_window(owner, window); !s)
            base::log::warn(kTarget, "[Tray] {}: {}", window, s.error());
    }(app, std::move(label)));
}

void open_site(const fw::AppHandle& app, const char* setting) {
    const auto& settings = app.config().page_settings;
    std::string url;
    if (settings.is_object() && settings.contains(setting) && settings[setting].is_string())
        url = settings[setting].get<std::string>();
    auto* opener = app.plugin<fw::plugins::OpenerPlugin>();
    // Starts out as the error of the missing plug-in, so that the case in which neither branch
    // below applies is reported as well. The address is tested first: a setting that is missing or
    // not text leaves `url` empty, and the opener is then not called.
    base::Status opened = base::err("the opener plug-in is missing");
    if (url.empty())
        opened = base::err(std::string("no address is built in for ") + setting);
    else if (opener)
        opened = opener->open_url(url);
    if (!opened) base::log::error(kTarget, "Failed to open URL: {}", opened.error());
}

// A menu click has no caller that could take an error, so a failure ends in the log.
void warn_failed(const char* what, const base::Status& s) {
    if (!s) base::log::warn(kTarget, "[Tray] {}: {}", what, s.error());
}

// Once the desktop had its time to show the icon and shows it nowhere, the main window's page
// hears of it, and hears it again each time it asks (a page loaded anew).
void watch_for_a_tray(const fw::AppHandle& app, const std::shared_ptr<fw::Tray>& tray) {
    // Shared by the listener and the task below, both of which outlive this call and may run on
    // different threads: hence an atomic behind a shared pointer. It changes at most once, from
    // false to true.
    auto missing = std::make_shared<std::atomic<bool>>(false);
    // The app is held weakly, because a strong handle inside one of its own listeners could keep
    // it alive. A query that comes before the verdict gets no answer; that page hears the event
    // the task sends.
    app.listen(kTrayMissingQuery, [weak = fw::WeakApp(app), missing](const fw::Event& e) {
        if (e.source != "main" || !missing->load()) return;
        if (auto owner = weak.lock()) fw::emit_to(*owner, "main", events::kTrayMissing, {});
    });
    fw::runtime().spawn([](fw::WeakApp weak, std::weak_ptr<fw::Tray> icon,
                           std::shared_ptr<std::atomic<bool>> flag) -> fw::Task<void> {
        co_await fw::sleep_for(kTrayHostWait);
        // Both are looked up again after the wait, since the app or the icon may have gone
        // meanwhile. An icon that is not visible gives no verdict: its absence from the desktop
        // then says nothing about a missing tray.
        auto owner = weak.lock();
        auto shown = icon.lock();
        if (!owner || !shown || !shown->visible()) co_return;
        if (shown->on_desktop()) {
            base::log::info(kTarget, "[Tray] 托盘图标已显示");
            co_return;
        }
        base::log::info(kTarget, "[Tray] 未找到系统托盘，托盘图标无法显示");
        // Set before the event goes out. The other way round, a page that began listening just
        // after the event could ask before the flag was set, and would hear nothing from either.
        flag->store(true);
        fw::emit_to(*owner, "main", events::kTrayMissing, {});
    }(fw::WeakApp(app), tray, missing));
}

using utils::system::is_forbidden;

}  // namespace

// The pause blocks, so this runs on a job's thread and not on the main one. It answers false when
// a stop is requested meanwhile, and the capture is then dropped.
void tray_screenshot_thread(fw::AppHandle app, const std::stop_token& stop) {
    if (!fw::pause_for(stop, std::chrono::milliseconds(350))) return;
    warn_failed("screenshot", commands::screenshot::open_screenshot_event(app, "screenshot"));
}

base::Result<std::optional<fw::Menu>> build_tray_menu(const fw::AppHandle& app) {
    // Read first but acted on only after the items are kept: returning at once would leave the
    // handles in AppState unset for the commands that relabel them.
    const bool hidden = read_true(app, "hide_status_bar_icon", false);

    using commands::system::AppState;
    auto open_main = item("open_main", "打开Kelvo", read_text(app, "shortcut_open_main"));
    keep(app, &AppState::tray_open_main_item, open_main);
    auto screenshot = item("screenshot", "截图", read_text(app, "shortcut_screenshot"));
    keep(app, &AppState::tray_screenshot_item, screenshot);
    auto recording = item("screen_recording", "录屏", read_text(app, "shortcut_recording"));
    keep(app, &AppState::tray_recording_item, recording);
    auto scroll = item("scroll_screenshot", "长截图");
    keep(app, &AppState::tray_scroll_screenshot_item, scroll);
    auto shortcut = item("shortcut", conflict_marked_text(app));
    keep(app, &AppState::tray_shortcut_item, shortcut);
    auto auto_start = item("auto_start", auto_start_text(app));
    keep(app, &AppState::tray_auto_start_item, auto_start);

    // An empty optional in a successful result: setup_tray takes it as a start without a tray,
    // whereas an error fails the start.
    if (hidden) {
        base::log::info(kTarget, "托盘图标已设置为隐藏，跳过托盘创建");
        return std::optional<fw::Menu>();
    }

    using fw::Menu;
    // The kept handles themselves go into the menu, so a new label set through AppState shows up
    // here. The items created inline have no other holder in this function and are not relabelled
    // through AppState.
    auto menu = Menu::build({
        Menu::item(open_main),
        Menu::item(screenshot),
        Menu::item(recording),
        Menu::item(scroll),
        Menu::item(item("choose_wrap", "带壳截图")),
        Menu::separator(),
        Menu::item(shortcut),
        Menu::item(auto_start),
        Menu::separator(),
        Menu::item(item("open_kl_web_i", "Kelvo官网")),
        Menu::item(item("open_nv_web_i", "NorvaneAI")),
        Menu::item(item("open_sk_web_i", "SorvikAI")),
        Menu::separator(),
        Menu::item(item("about", "关于")),
        Menu::item(item("feedback", "反馈")),
        Menu::item(item("quit", "退出")),
    });
    if (!menu) return base::err("cannot build the tray menu: " + menu.error());
    return std::optional<fw::Menu>(std::move(menu.value()));
}

base::Status setup_tray(const fw::AppHandle& app) {
    auto menu = build_tray_menu(app);
    if (!menu) return base::err(menu.error());
    if (!*menu) return {};

    fw::TrayOptions options;
    // An icon that cannot be converted leaves the option at its default, and the tray is still
    // attempted.
    if (auto icon = fw::TrayImage::from_icon(app.config().default_icon); icon)
        options.icon = std::move(icon.value());
    options.tooltip = kTooltip;
    options.menu = std::move(**menu);
    // The left button belongs to on_tray_icon_event, which brings up the main window; opening the
    // menu with it too would do both at one click.
    options.menu_on_left_click = false;
    options.on_icon_event = on_tray_icon_event;
    options.on_menu_event = on_tray_menu_event;
    // A failure is dropped without a word: the program runs on without an icon. (The facility
    // itself warns when the desktop has no place to show one.)
    if (auto tray = fw::Tray::create(app, std::move(options)); tray) watch_for_a_tray(app, *tray);
    return {};
}

void on_tray_icon_event(const fw::AppHandle& app, const fw::TrayIconEvent& event) {
    // A click has a press and a release. Acting on the release of the left button alone shows the
    // window once per click.
    if (event.kind != fw::TrayIconEvent::Kind::Click || event.button != fw::TrayMouseButton::Left ||
        event.state != fw::TrayButtonState::Up)
        return;
    if (is_forbidden(app)) return;
    show_main(app);
}

// Chooses by the ids given in build_tray_menu. Work that waits is handed to the runtime, so that
// the callback returns to the main thread's loop without delay.
void on_tray_menu_event(const fw::AppHandle& app, const fw::TrayMenuEvent& event) {
    const std::string& id = event.item_id;
    if (id == "open_main") {
        if (!is_forbidden(app)) show_main(app);
    } else if (id == "screenshot") {
        // `app` is copied into the job, which runs on after this callback has returned and its
        // reference may have ended.
        fw::runtime().start(
            [app](const std::stop_token& stop) { tray_screenshot_thread(app, stop); });
    } else if (id == "screen_recording") {
        warn_failed("screen_recording",
                    commands::screen_recording::open_screen_recording_event(app));
    } else if (id == "scroll_screenshot") {
        if (!is_forbidden(app))
            warn_failed(
                "scroll_screenshot",
                commands::scroll_screenshot::open_scroll_screenshot_event(app, 0, 0, 0, 0, "None"));
    } else if (id == "choose_wrap") {
        if (is_forbidden(app)) return;
        // The handle is a parameter and not a capture for the same reason as in
        // spawn_create_window.
        fw::runtime().spawn([](fw::AppHandle owner) -> fw::Task<void> {
            if (auto s = co_await commands::wrap::open_choose_wrap_event(owner); !s)
                base::log::warn(kTarget, "[Tray] choose_wrap: {}", s.error());
        }(app));
    } else if (id == "shortcut") {
        if (!is_forbidden(app)) spawn_create_window(app, "shortcut_window");
    } else if (id == "auto_start") {
        if (is_forbidden(app)) return;
        if (auto* state = app.try_state<SharedState>())
            warn_failed("auto_start", commands::system::switch_auto_start(app, *state));
    } else if (id == "open_kl_web_i") {
        // The sites, the about and feedback windows and the exit do not ask is_forbidden here, so
        // they stay within reach while it keeps the main window from being shown.
        open_site(app, "productSiteUrl");
    } else if (id == "open_nv_web_i") {
        open_site(app, "websiteUrl");
    } else if (id == "open_sk_web_i") {
        open_site(app, "otherProductSiteUrl");
    } else if (id == "about") {
        spawn_create_window(app, "about_window");
    } else if (id == "feedback") {
        spawn_create_window(app, "feedback_window");
    } else if (id == "quit") {
        app.exit(0);
    } else {
        base::print_line("menu item {} not handled", id);
    }
}

}  // namespace nv_screenshot_lib::setup::tray
