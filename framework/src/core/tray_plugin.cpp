// The tray component. The program's tray icon is built natively at set-up; pages get the
// operations' names and a clear refusal.
#include "core/app_core.hpp"
#include "core/default_permissions.hpp"
#include "core/unsupported_component.hpp"

namespace fw::detail {

std::unique_ptr<Plugin> make_tray_plugin() {
    return std::make_unique<UnsupportedComponent>("tray", core_default_operations("tray"));
}

}  // namespace fw::detail
