/*
 * Picks the clock for an application: its own ProgramClock if one is set, else a shared steady
 * clock.
 */
#include "lib/clock.hpp"

namespace nv_screenshot_lib {

std::shared_ptr<kelvo::platform::Clock> clock_of(const fw::AppHandle& app) {
    // A managed ProgramClock with an empty pointer also falls through to the steady clock.
    if (auto* own = app.try_state<ProgramClock>(); own && own->clock) return own->clock;
    static const auto steady = std::make_shared<kelvo::platform::SteadyClock>();
    return steady;
}

}  // namespace nv_screenshot_lib
