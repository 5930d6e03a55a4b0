// What run() installs besides the plug-ins: managed state, rules, dispatcher and set-up hook.
#include <memory>

#include "lib/command_table.hpp"
#include "lib/lib.hpp"
#include "lib/state.hpp"
#include "plugins/operations.hpp"
#include "setup/system.hpp"
#include "utils/shortcuts.hpp"

namespace nv_screenshot_lib {

void install_shell(fw::Builder& builder) {
    builder.manage(std::make_shared<SharedState>());
    // What a press of a global shortcut does; every registration binds these.
    builder.manage(
        std::make_shared<utils::shortcuts::Handlers>(setup::system::global_shortcut_handlers()));
    builder.on_window_event(on_window_event);
    builder.invoke_handler(invoke_handler);
    builder.setup(setup_app);
#if KELVO_TEST_HOOKS
    builder.observe_emits(fw::contract_observer(event_table()));
    builder.observe_plugin_calls(
        fw::contract_call_observer(fw::plugins::operations::operation_table()));
#endif
}

}  // namespace nv_screenshot_lib
