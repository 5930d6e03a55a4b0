#pragma once
// Windows built at start-up.
#include "fw/app.hpp"

namespace nv_screenshot_lib::window::builder::init {

// Reads the monitor layout, stores the monitor ids under `screen_ids` and creates the three
// whole-desktop overlays hidden over the bounding box of all monitors. Reports no failure; each
// is logged.
void create_fullscreen_panels(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::window::builder::init
