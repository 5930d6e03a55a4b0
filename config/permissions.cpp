#include "config/permissions.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/local_model.hpp"

namespace kelvo::config {

namespace {

struct Ops {
    std::string_view component;
    std::initializer_list<std::string_view> names;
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
    {"kelvo-test-recorder",
     {"start", "start_time", "pause", "resume", "cancel", "stop", "state", "loop_watch"}},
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
    fw::grant_core_defaults(p, "*");
    add(p, "*", kEveryWindow);
    // Files the system may open for a page, and the addresses it may open.
    p.grants.push_back(
        {"plugin:opener|open_path",
         "*",
         {"$APPLOCALDATA/**", "$DOCUMENT/**", "$DESKTOP/**", "$DOWNLOAD/**", "$HOME/**"},
         {}});
    p.grants.push_back(
        {"plugin:opener|open_url", "*", {"mailto:*", "tel:*", "http://*", "https://*"}, {}});
    fw::grant_core_defaults(p, "main");
    add(p, "main", kMainWindow);
    // The shortcut settings take every key while a combination is being recorded.
    add(p, "shortcut_window", {{"window", {"set_keyboard_grab"}}});
    // A double click on a drag region never maximises or restores a window.
    p.denials.push_back({"plugin:window|internal_toggle_maximize", "*", {}, {}});
    // The shared file-system scope: each folder, its direct children and everything beneath it
    // (the log folder without the "direct children" entry, which "**" covers anyway).
    p.fs_allow = {"$APPDATA",        "$APPDATA/*",       "$APPDATA/**", "$APPLOCALDATA",
                  "$APPLOCALDATA/*", "$APPLOCALDATA/**", "$APPLOG",     "$APPLOG/**",
                  "$TEMP",           "$TEMP/*",          "$TEMP/**"};
    // The program's own parts of the local data folder, whatever the scope grows to: what the
    // user chose (which a page must not be able to claim), and the programs it runs (which a
    // page may see, for the assistant's check of the runtime, but never write).
    const std::string sidecars = fmt::format("$APPLOCALDATA/{}", local_model::kSidecarsFolder);
    p.fs_deny = {"$APPLOCALDATA/.native", "$APPLOCALDATA/.native/**", sidecars, sidecars + "/**"};
    p.fs_look_only = {sidecars, sidecars + "/**"};
    return p;
}

}  // namespace kelvo::config
