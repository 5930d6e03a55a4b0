#pragma once
// Start-up work of the recording component (FFmpeg in the sidecar folder).
#include "fw/app.hpp"

namespace nv_screenshot_lib::setup::sidecar {

// Stores `ffmpeg_installed` false and starts the FFmpeg presence check and install as a task.
void init_recording_sidecar(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::setup::sidecar
