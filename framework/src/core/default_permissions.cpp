// The default sets of the framework's core components: the operations that every page of a
// program may be granted without naming them one by one.
#include "core/default_permissions.hpp"

#include <algorithm>
#include <array>

#include "fw/config.hpp"

namespace fw {

namespace detail {

namespace {

// The names are joined into command texts and have to equal the operation strings that the
// component compares with; a misspelt one grants an operation that does not exist and leaves the
// real one refused. The tables have static storage, so the views and spans made from them stay
// valid for the whole run.
constexpr std::string_view kAppOps[] = {
    "name",
    "version",
    "identifier",
    "framework_version",
};
// These are all the operations that the event component handles, so with the defaults granted a
// page can both listen and send.
constexpr std::string_view kEventOps[] = {
    "emit",
    "emit_to",
    "listen",
    "unlisten",
};
// Granting from_path does not by itself let a page read image files: the image component also
// tests the path against the program's file scope.
constexpr std::string_view kImageOps[] = {
    "new", "from_bytes", "from_path", "rgba", "size",
};
constexpr std::string_view kMenuOps[] = {
    "new",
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
    "set_as_help_menu_for_nsapp",
};
constexpr std::string_view kPathOps[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view kResourcesOps[] = {
    "close",
};
constexpr std::string_view kTrayOps[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_show_menu_on_left_click",
};
constexpr std::string_view kWebviewOps[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};
// Operations that change a window, such as show, close or set_size, are not in this set and need a
// grant of their own.
constexpr std::string_view kWindowOps[] = {
    "get_all_windows",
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
    "internal_toggle_maximize",
};

// Every read-only operation, the event channel, paths, images, menus, tray, resources, and the
// window layer's drag-region double click (internal_toggle_maximize, which a program may deny).
constexpr std::array kCoreDefaults = {
    ComponentOperations{"app", kAppOps},       ComponentOperations{"event", kEventOps},
    ComponentOperations{"image", kImageOps},   ComponentOperations{"menu", kMenuOps},
    ComponentOperations{"path", kPathOps},     ComponentOperations{"resources", kResourcesOps},
    ComponentOperations{"tray", kTrayOps},     ComponentOperations{"webview", kWebviewOps},
    ComponentOperations{"window", kWindowOps},
};

}  // namespace

// The result refers to the constant table, so callers may keep it and have nothing to release.
std::span<const ComponentOperations> core_default_operations() {
    return kCoreDefaults;
}

// Searches by exact component name: "event" gives its four operations, and an unknown name gives
// an empty span, so callers can loop over the result without a test.
std::span<const std::string_view> core_default_operations(std::string_view component) {
    auto it = std::find_if(kCoreDefaults.begin(), kCoreDefaults.end(),
                           [&](const ComponentOperations& c) { return c.component == component; });
    return it == kCoreDefaults.end() ? std::span<const std::string_view>{} : it->names;
}

}  // namespace detail

// Appends one grant for each default operation, for the windows that window_pattern names. Grants
// already present are kept and not compared, so a second call with the same pattern adds the same
// entries again.
void grant_core_defaults(Permissions& permissions, std::string_view window_pattern) {
    for (const auto& set : detail::core_default_operations()) {
        for (auto name : set.names) {
            // Builds the same text that a page sends as its command, for example
            // "plugin:event|listen", because the dispatcher checks the whole command against the
            // grants. The last two members of the grant stay empty.
            permissions.grants.push_back(
                {"plugin:" + std::string(set.component) + "|" + std::string(name),
                 std::string(window_pattern),
                 {},
                 {}});
        }
    }
}

}  // namespace fw
