#pragma once
// The memory-use log `memory_monitor.log` beside the program's log file.
#include "fw/app.hpp"

namespace nv_screenshot_lib::setup::memory_monitoring {

// Starts the detached thread that writes one line every 30 seconds until the process ends.
void start_memory_monitoring(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::memory_monitoring
