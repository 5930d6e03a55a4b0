#include "config/permissions.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvo::config {

namespace {

struct Ops {
    std::string_view component;
    std::initializer_list<std::string_view> names;
};

// The framework's default sets of its core components: every read-only operation, the event
// channel, paths, images, menus, tray, resources, and the window layer's drag-region double
// click (internal_toggle_maximize, denied below).
const std::initializer_list<Ops> kCoreDefaults = {
    {"app", {"name", "version", "identifier", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "is_checked",
      "set_checked",
      "set_icon",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows",
      "scale_factor",
      "inner_position",
      "outer_position",
      "inner_size",
      "outer_size",
      "is_fullscreen",
      "is_minimized",
      "is_maximized",
      "is_focused",
      "is_decorated",
      "is_resizable",
      "is_maximizable",
      "is_minimizable",
      "is_closable",
      "is_visible",
      "is_enabled",
      "is_always_on_top",
      "title",
      "current_monitor",
      "primary_monitor",
      "monitor_from_point",
      "available_monitors",
      "cursor_position",
      "theme",
      "internal_toggle_maximize"}},
};

// Every window ("*"), beyond the core defaults. The opener's two opening operations carry their
// own scopes (see below).
const std::initializer_list<Ops> kEveryWindow = {
    {"window",
     {"close", "hide", "show", "set_focus", "set_size", "set_position", "set_always_on_top",
      "set_ignore_cursor_events", "start_dragging", "start_resize_dragging"}},
    {"webview",
     {"create_webview", "create_webview_window", "reparent", "set_webview_position",
      "set_webview_size"}},
    {"autostart", {"enable", "disable", "is_enabled"}},
    {"clipboard-manager", {"write_image"}},
    {"dialog", {"ask", "confirm", "message", "save", "open"}},
    {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
    {"log", {"log"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"prevent-default", {"keyboard", "pointer"}},
    {"process", {"exit", "restart"}},
    {"store",
     {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
      "entries", "length", "reload", "save"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
    {"opener", {"reveal_item_in_dir"}},
    {"fs",
     {"read_dir",
      "read_file",
      "read_text_file",
      "read_text_file_lines",
      "read_text_file_lines_next",
      "open",
      "read",
      "write",
      "seek",
      "ftruncate",
      "stat",
      "lstat",
      "fstat",
      "size",
      "exists",
      "mkdir",
      "create",
      "copy_file",
      "remove",
      "rename",
      "truncate",
      "write_file",
      "write_text_file",
      "watch",
      "unwatch"}},
#if KELVO_TEST_HOOKS
    {"kelvo-test", {"echo"}},
    {"kelvo-test-recorder", {"start", "start_time", "pause", "resume", "cancel", "stop", "state"}},
#endif
};

// The main window ("main"), beyond the core defaults (listed again for it).
const std::initializer_list<Ops> kMainWindow = {
    {"window",
     {"center", "maximize", "minimize", "toggle_maximize", "close", "set_focus", "set_size",
      "start_dragging"}},
    {"updater", {"check", "download", "install", "download_and_install"}},
};

std::string operation(std::string_view component, std::string_view name) {
    return "plugin:" + std::string(component) + "|" + std::string(name);
}

void add(fw::Permissions& p, std::string_view window, const std::initializer_list<Ops>& sets) {
    for (const auto& set : sets)
        for (auto name : set.names)
            p.grants.push_back({operation(set.component, name), std::string(window), {}, {}});
}

}  // namespace

fw::Permissions permissions() {
    fw::Permissions p;
    p.enforce = true;
    add(p, "*", kCoreDefaults);
    add(p, "*", kEveryWindow);
    // Files the system may open for a page, and the addresses it may open.
    p.grants.push_back(
        {"plugin:opener|open_path",
         "*",
         {"$APPLOCALDATA/**", "$DOCUMENT/**", "$DESKTOP/**", "$DOWNLOAD/**", "$HOME/**"},
         {}});
    p.grants.push_back(
        {"plugin:opener|open_url", "*", {"mailto:*", "tel:*", "http://*", "https://*"}, {}});
    add(p, "main", kCoreDefaults);
    add(p, "main", kMainWindow);
    // A double click on a drag region never maximises or restores a window.
    p.denials.push_back({"plugin:window|internal_toggle_maximize", "*", {}, {}});
    // The shared file-system scope: each folder, its direct children and everything beneath it
    // (the log folder without the "direct children" entry, which "**" covers anyway).
    p.fs_allow = {"$APPDATA",        "$APPDATA/*",       "$APPDATA/**", "$APPLOCALDATA",
                  "$APPLOCALDATA/*", "$APPLOCALDATA/**", "$APPLOG",     "$APPLOG/**",
                  "$TEMP",           "$TEMP/*",          "$TEMP/**"};
    return p;
}

}  // namespace kelvo::config
