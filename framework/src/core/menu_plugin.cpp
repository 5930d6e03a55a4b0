// The menu component. The program builds its only menu (the tray's) natively; pages get the
// operations' names and a clear refusal.
#include "core/app_core.hpp"
#include "core/default_permissions.hpp"
#include "core/unsupported_component.hpp"

namespace fw::detail {

std::unique_ptr<Plugin> make_menu_plugin() {
    return std::make_unique<UnsupportedComponent>("menu", core_default_operations("menu"));
}

}  // namespace fw::detail
