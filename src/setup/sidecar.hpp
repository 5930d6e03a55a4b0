#pragma once
// Start-up work of the recording component: FFmpeg present and answering, else installed from the
// maker's archive; `ffmpeg_installed` tells the openers, and a user who asked to record meanwhile
// is told when it is ready. Recordings that a program that died left unfinished are finished then
// and saved to the gallery.
#include <cstdint>

#include "fw/app.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::setup::sidecar {

// On the main thread: stores `ffmpeg_installed` false and starts install_ffmpeg_sidecar detached.
void init_recording_sidecar(const fw::AppHandle& app);

// The check, the install when it fails, and the report: `ffmpeg_installed` true on success, and
// the install-complete modal for a user who is waiting (`awaiting_ffmpeg_install`). The probes
// and the install run on the pool for blocking work.
fw::Task<void> install_ffmpeg_sidecar(fw::AppHandle app);

// The recordings of ScreenRecordings started before `before_ms` that hold segments but no
// finished video: each is finished and saved to the gallery as an export without edits is (a
// "success" toast), or marked with the reason and kept (an "error" toast naming it and the
// folder).
fw::Task<void> finish_unfinished_recordings(fw::AppHandle app, std::uint64_t before_ms);

}  // namespace nv_screenshot_lib::setup::sidecar
