#pragma once
// Time as a feature waits on it: a monotonic clock and sleeping by that clock, so that a test can
// let minutes pass at once (tests/fakes/fake_clock.hpp) where the program waits for real.
#include <chrono>
#include <thread>

namespace kelvo::platform {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread until this clock has advanced by `d`.
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The steady clock, and plain sleeps.
class SteadyClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace kelvo::platform
