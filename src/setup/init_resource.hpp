#pragma once
// The start-up download of missing resources (device frames, fonts, overlay presets).
#include "fw/app.hpp"

namespace nv_screenshot_lib::setup::init_resource {

// Starts the download as a detached task.
void start_resource_init(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::init_resource
