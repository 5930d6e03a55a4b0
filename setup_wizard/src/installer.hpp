#pragma once
#include <string>
#include <vector>

#include "fw/app.hpp"

namespace setup_wizard {

// The entry of setup_wizard; returns the exit code that main returns.
int installer_main(int argc, char** argv);

// The window-event rule: a close request is refused while an installation runs.
void guard_close_while_installing(const fw::Window& window, fw::WindowEvent& event);

}  // namespace setup_wizard
