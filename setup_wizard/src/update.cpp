#include "update.hpp"

#include "platform/uninstaller.hpp"

namespace setup_wizard {

int run_update() {
    auto launch = kelvo::platform::launch_real_uninstaller(false);
    // The elevating launcher or the uninstaller itself: its end is awaited, its status not read.
    if (launch.process) launch.process->wait();
    return 0;
}

}  // namespace setup_wizard
