#include "app_context.hpp"

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "exit_survey_assets.hpp"

namespace exit_survey {

namespace {

// The suite's window icon, 48 x 48 RGBA, top row first.
const std::uint8_t kIcon[] = {
#include "default_icon.inc"
};

struct Ops {
    std::string_view module;
    std::initializer_list<std::string_view> names;
};

// The framework's default sets of app, event, menu, path, resources and tray, its window set
// with dragging, four OS facts and the message box behind the page's alert. Nothing that shows,
// hides, moves or closes the window, no file system, no other dialog.
const std::initializer_list<Ops> kGrants = {
    {"app", {"identifier", "name", "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"os", {"arch", "locale", "platform", "version"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "start_dragging",
      "theme",
      "title"}},
    {"dialog", {"message"}},
};

// The usage report's collector and its field cipher key: build settings shared with the other
// two programs; a test build also takes them from the environment.
std::string setting(const char* name, const char* fallback) {
#if KELVO_TEST_HOOKS
    if (const char* v = std::getenv(name)) return v;
#else
    (void)name;
#endif
    return fallback;
}

}  // namespace

fw::WindowConfig main_window() {
    fw::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = "卸载反馈";
    w.width = 540;
    w.height = 428;
    w.center = true;
    w.resizable = false;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.fullscreen = false;
    w.maximized = false;
    w.focus = true;
    w.visible = false;  // shown by the page once it has loaded
    w.decorations = false;
    w.transparent = true;
    w.shadow = true;
    w.always_on_top = false;
    w.always_on_bottom = false;
    w.visible_on_all_workspaces = false;
    w.content_protected = false;
    w.skip_taskbar = false;
    w.drag_drop = true;
    w.zoom_hotkeys = false;
    return w;
}

fw::Permissions permissions() {
    fw::Permissions p;
    p.enforce = true;
    for (const auto& set : kGrants)
        for (auto name : set.names)
            p.grants.push_back(
                {"plugin:" + std::string(set.module) + "|" + std::string(name), "main", {}, {}});
    return p;
}

fw::Context app_context() {
#if KELVO_TEST_HOOKS
    // Lets the end-to-end tests see how start-up ends when the configuration cannot be built.
    if (std::getenv("KELVO_TEST_FAIL_CONFIG")) throw std::runtime_error("forced by the test");
#endif
    static const fw::AssetTable assets(exit_survey::assets::kAssets,
                                       exit_survey::assets::kAssetCount);
    fw::Context ctx;
    ctx.identity = {kProductName, kVersion, kIdentifier};
    ctx.package = {kProductName, 1, 0, 0, "", "", "exit_survey"};
    ctx.windows.push_back(main_window());
    ctx.assets = &assets;
    ctx.asset_protocol = false;
    ctx.csp = "";
    ctx.permissions = permissions();
    ctx.page_settings = {
        {"collectorBaseUrl", setting("KELVO_COLLECTOR_BASE_URL", KELVO_COLLECTOR_BASE_URL)},
        {"reportCipherKey", setting("KELVO_REPORT_CIPHER_KEY", KELVO_REPORT_CIPHER_KEY)}};
    ctx.default_icon.width = 48;
    ctx.default_icon.height = 48;
    ctx.default_icon.rgba.assign(std::begin(kIcon), std::end(kIcon));
    return ctx;
}

}  // namespace exit_survey
