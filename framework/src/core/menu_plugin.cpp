// The menu component. The program builds its only menu (the tray's) natively; pages get the
// operations' names and a clear refusal.
#include "core/app_core.hpp"
#include "core/unsupported_component.hpp"

namespace fw::detail {

std::unique_ptr<Plugin> make_menu_plugin() {
    return std::make_unique<UnsupportedComponent>(
        "menu", std::initializer_list<std::string_view>{"new",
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
                                                        "set_as_help_menu_for_nsapp"});
}

}  // namespace fw::detail
