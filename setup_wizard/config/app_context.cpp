#include "app_context.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "setup_wizard/settings.hpp"
#include "setup_wizard_assets.hpp"

namespace setup_wizard::config {

namespace {

const std::uint8_t kIcon[] = {
#include "default_icon.inc"
};

// Test builds may take the service addresses from the environment, so that tests point them at
// servers on loopback.
std::string setting(const char* name, const char* fallback) {
#if KELVO_TEST_HOOKS
    if (const char* v = std::getenv(name)) return v;
#else
    (void)name;
#endif
    return fallback;
}

struct Ops {
    std::string_view component;
    std::initializer_list<std::string_view> names;
};

// Everything the page of `main` may call of the framework: the core default sets of app, event,
// menu, path, resources, tray and window, the window drag, the dialogs, and four OS facts.
// Showing, hiding, minimising or closing the window go through the program's own commands.
const std::initializer_list<Ops> kGranted = {
    {"app", {"identifier", "name", "version", "framework_version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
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
};

}  // namespace

fw::WindowConfig main_window() {
    fw::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = kProductName;
    w.width = 600;
    w.height = 400;
    w.center = true;
    w.visible = false;  // the page shows it through show_main_window
    w.focus = true;
    w.decorations = false;
    w.transparent = true;
    w.shadow = true;
    w.resizable = false;
    w.maximizable = true;
    w.minimizable = true;
    w.closable = true;
    w.maximized = false;
    w.fullscreen = false;
    w.always_on_top = false;
    w.always_on_bottom = false;
    w.visible_on_all_workspaces = false;
    w.skip_taskbar = false;
    w.content_protected = false;
    w.drag_drop = true;
    w.zoom_hotkeys = false;
    return w;
}

fw::Permissions permissions() {
    fw::Permissions p;
    p.enforce = true;
    for (const auto& set : kGranted)
        for (auto op : set.names)
            p.grants.push_back(
                {"plugin:" + std::string(set.component) + "|" + std::string(op), "main", {}, {}});
    return p;
}

fw::Context app_context() {
    static const fw::AssetTable assets(setup_wizard::assets::kAssets,
                                       setup_wizard::assets::kAssetCount);
    fw::Context ctx;
    ctx.identity = {kProductName, kVersion, kIdentifier};
    ctx.package = {"setup_wizard", 1, 0, 1, "", "", "setup_wizard"};
    ctx.windows.push_back(main_window());
    ctx.assets = &assets;
    // No local files are served to the page.
    ctx.asset_protocol = false;
    ctx.permissions = permissions();
    ctx.page_settings = {
        {"collectorBaseUrl", setting("KELVO_COLLECTOR_BASE_URL", defaults::kCollectorBaseUrl)},
        {"reportCipherKey", setting("KELVO_REPORT_CIPHER_KEY", defaults::kReportCipherKey)},
        {"productSiteUrl", setting("KELVO_PRODUCT_SITE_URL", defaults::kProductSiteUrl)},
    };
    ctx.default_icon.width = 48;
    ctx.default_icon.height = 48;
    ctx.default_icon.rgba.assign(std::begin(kIcon), std::end(kIcon));
    return ctx;
}

}  // namespace setup_wizard::config
