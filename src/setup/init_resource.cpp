#include "setup/init_resource.hpp"

#include "base/log.hpp"

namespace nv_screenshot_lib::setup::init_resource {

void start_resource_init(const fw::AppHandle&) {
    base::log::info("nv_screenshot_lib::setup::init_resource",
                    "[Setup] start_resource_init: not available yet");
}

}  // namespace nv_screenshot_lib::setup::init_resource
