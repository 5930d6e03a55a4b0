#pragma once
// Ending a recording because the program ends.
#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::recording::shutdown {

// Stops a recording in progress, as the program does before it ends (the exit rule, and the
// updater before it hands over to an installer): the recorder is taken out of AppState and
// cancelled. Takes the AppState lock; does nothing without a state or a recorder.
void stop_recording_on_exit(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::recording::shutdown
