#include "setup/memory_monitoring.hpp"

#include "base/log.hpp"

namespace nv_screenshot_lib::setup::memory_monitoring {

void start_memory_monitoring(const fw::AppHandle&) {
    base::log::info("nv_screenshot_lib::setup::memory_monitoring",
                    "[Setup] start_memory_monitoring: not available yet");
}

}  // namespace nv_screenshot_lib::setup::memory_monitoring
