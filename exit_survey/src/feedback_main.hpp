#pragma once
// Start-up of the uninstall feedback tool. Its command line is matched whole and exactly:
//
//   /S or /silent   end at once with exit code 1 (also together with /UPDATE)
//   /UPDATE         start the real uninstaller with /S, wait for the started process (pkexec,
//                   or the uninstaller itself when pkexec cannot be started), end with exit
//                   code 0, whatever came of it; no window, no page
//   anything else   ignored; the feedback window opens
//
// Nothing is printed; standard error only on a fatal start-up failure (exit code 101).
#include <string>
#include <vector>

namespace exit_survey {

struct Switches {
    bool silent = false;
    bool update = false;
};

// The program's own path first, as main() receives it.
Switches scan_switches(const std::vector<std::string>& args);

int feedback_main(int argc, char** argv);

}  // namespace exit_survey
