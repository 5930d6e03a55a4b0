/*
 * Supplies the window record, page grants and icon that small one-window programs put into their
 * framework context. The grants come from one shared table, to which the caller adds the dialog
 * operations it needs. Everything is tied to the window label "main", so the label in the record
 * and the one in the grants must stay the same.
 */
#include "config/single_window.hpp"

#include <cstdint>
#include <iterator>

namespace kelvo::config::single_window {

namespace {

// The included file expands to the array's elements, so it must hold nothing but a comma-separated
// list of byte values.
const std::uint8_t kIcon[] = {
#include "default_icon.inc"
};

// One component with its operations; both members only refer to their data, so that data must live
// as long as the entry, as string literals do.
struct Ops {
    std::string_view component;
    std::initializer_list<std::string_view> names;
};

const std::initializer_list<Ops> kShared = {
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
};

// Component "window" and operation "title" become the grant "plugin:window|title" for `main`, with
// both scope lists empty.
void grant(fw::Permissions& p, std::string_view component, std::string_view op) {
    p.grants.push_back(
        {"plugin:" + std::string(component) + "|" + std::string(op), "main", {}, {}});
}

}  // namespace

fw::WindowConfig main_window(std::string title, double width, double height) {
    fw::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = std::move(title);
    w.width = width;
    w.height = height;
    w.center = true;
    // Stays hidden until something shows it, so a page that never asks for that leaves the program
    // running unseen.
    w.visible = false;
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

// Passing {"message"} adds just "plugin:dialog|message" to the shared set; an empty list leaves
// the page without dialog operations.
fw::Permissions permissions(std::initializer_list<std::string_view> dialog_operations) {
    fw::Permissions p;
    p.enforce = true;
    for (const auto& set : kShared)
        for (auto op : set.names) grant(p, set.component, op);
    for (auto op : dialog_operations) grant(p, "dialog", op);
    return p;
}

// Width and height must match the array: 48 x 48 pixels of four bytes make 9216 bytes. The bytes
// are copied into the context, so a later change there leaves the built-in icon as it was.
void set_suite_icon(fw::Context& ctx) {
    ctx.default_icon.width = 48;
    ctx.default_icon.height = 48;
    ctx.default_icon.rgba.assign(std::begin(kIcon), std::end(kIcon));
}

}  // namespace kelvo::config::single_window
