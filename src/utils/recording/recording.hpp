#pragma once
// The recorder of a screen recording. Only what the shell needs exists so far: the type that
// AppState holds and the cancel step of the exit rule; the recording feature replaces both.
#include "fw/result.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

// The recording in progress: segments, FFmpeg process, speaker capture, pause state.
struct ScreenRecorder {};

// Ends speaker capture and the current segment's FFmpeg and deletes the segment files. The
// caller holds the AppState lock for the whole call, which may take a few seconds.
fw::Status cancel_recording(ScreenRecorder& recorder);

}  // namespace nv_screenshot_lib::utils::recording::recording
