// The tray component. The program's tray icon is built natively at set-up; pages get the
// operations' names and a clear refusal.
#include "core/app_core.hpp"
#include "core/unsupported_component.hpp"

namespace fw::detail {

std::unique_ptr<Plugin> make_tray_plugin() {
    return std::make_unique<UnsupportedComponent>(
        "tray", std::initializer_list<std::string_view>{
                    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                    "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                    "set_show_menu_on_left_click"});
}

}  // namespace fw::detail
