#pragma once
namespace setup_wizard {

// setup_wizard /UPDATE: the real uninstaller beside the program started silently and elevated,
// waited for; the exit code of the program afterwards (always 0).
int run_update();

}  // namespace setup_wizard
