/*
 * Detaches the recorder from the shared state under one lock, then cancels it under the recorder's
 * own lock and logs the outcome.
 */
#include "utils/recording/shutdown.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "base/log.hpp"
#include "lib/state.hpp"
#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib::utils::recording::shutdown {

void stop_recording_on_exit(const fw::AppHandle& app) {
    auto* shared = app.try_state<SharedState>();
    if (!shared) return;
    std::shared_ptr<recording::SharedRecorder> held;
    {
        auto state = shared->lock();
        if (state.poisoned() || !state->recorder) return;
        held = std::move(state->recorder);
    }
    // The state lock is already released, so cancelling does not hold up its other users; `held`,
    // declared earlier, outlives this guard and keeps the mutex alive.
    std::lock_guard lock(held->lock);
    auto r = recording::cancel_recording(held->recorder);
    if (r)
        base::log::info("nv_screenshot_lib", "Successfully stopped recording on exit");
    else
        base::log::error("nv_screenshot_lib", "Failed to stop recording on exit: {}", r.error());
}

}  // namespace nv_screenshot_lib::utils::recording::shutdown
