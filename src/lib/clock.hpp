#pragma once
// The clock by which the program's pauses and delays run: the steady clock, unless the
// application manages a ProgramClock (a test's clock, which moves when the test says).
#include <memory>

#include "fw/app.hpp"
#include "platform/clock.hpp"

namespace nv_screenshot_lib {

struct ProgramClock {
    std::shared_ptr<kelvo::platform::Clock> clock;
};

std::shared_ptr<kelvo::platform::Clock> clock_of(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib
