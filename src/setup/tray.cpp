#include "setup/tray.hpp"

#include "fw/log.hpp"

namespace nv_screenshot_lib::setup::tray {

namespace {
constexpr const char* kTarget = "nv_screenshot_lib::setup::tray";
}

void setup_tray(const fw::AppHandle&) {
    fw::log::info(kTarget, "[Setup] setup_tray: not available yet");
}

}  // namespace nv_screenshot_lib::setup::tray
