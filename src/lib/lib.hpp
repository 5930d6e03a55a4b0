#pragma once
// Start-up of kelvo-screenshot.
#include <ctime>
#include <string>

#include "fw/app.hpp"
#include "fw/log.hpp"

namespace nv_screenshot_lib {

// Assembles the application and runs its event loop; ends the process when the program exits.
[[noreturn]] void run();

// "[%Y-%m-%d %H:%M:%S] [LEVEL] message"
std::string log_line_format(const fw::log::Record& record, const std::tm& local_time);

// Builds the built-in configuration on a thread with an 8 MiB stack and waits for it.
fw::Context build_context_thread();

}  // namespace nv_screenshot_lib
