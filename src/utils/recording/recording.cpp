#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

// Nothing can start a recording yet, so no recorder ever reaches this.
fw::Status cancel_recording(ScreenRecorder&) {
    return {};
}

}  // namespace nv_screenshot_lib::utils::recording::recording
