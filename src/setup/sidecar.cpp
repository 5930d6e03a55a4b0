#include "setup/sidecar.hpp"

#include "fw/log.hpp"

namespace nv_screenshot_lib::setup::sidecar {

void init_recording_sidecar(const fw::AppHandle&) {
    fw::log::info("nv_screenshot_lib::setup::sidecar",
                  "[Setup] init_recording_sidecar: not available yet");
}

}  // namespace nv_screenshot_lib::setup::sidecar
