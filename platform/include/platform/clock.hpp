#pragma once
// Time as a feature waits on it: a monotonic clock, sleeping by that clock and work that runs
// once the clock has moved on, so that a test can let minutes pass at once
// (tests/fakes/fake_clock.hpp) where the program waits for real.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace kelvo::platform {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread until this clock has advanced by `d`, or less once `stop` is
    // requested: true when the whole time passed, false when the stop cut it short.
    virtual bool sleep_for(std::chrono::milliseconds d, const std::stop_token& stop) = 0;
    // The same without a stop.
    void sleep_for(std::chrono::milliseconds d) { (void)sleep_for(d, std::stop_token()); }
    // Returns at once without running `fn`; `fn` runs once this clock has advanced by `d`. It
    // must hold what it needs itself (an application weakly): it may run after the caller is
    // gone.
    virtual void after(std::chrono::milliseconds d, std::function<void()> fn) = 0;
};

// The steady clock, and plain sleeps.
class SteadyClock final : public Clock {
  public:
    using Clock::sleep_for;
    time_point now() const override { return std::chrono::steady_clock::now(); }
    bool sleep_for(std::chrono::milliseconds d, const std::stop_token& stop) override {
        std::mutex m;
        std::condition_variable_any woken;
        std::unique_lock l(m);
        woken.wait_for(l, stop, d, [] { return false; });
        return !stop.stop_requested();
    }
    // On a detached thread of its own: this layer cannot see the program's runtime, and what
    // runs holds the application weakly (see above), so that one left at the end does nothing.
    void after(std::chrono::milliseconds d, std::function<void()> fn) override {
        std::thread([d, fn = std::move(fn)] {
            std::this_thread::sleep_for(d);
            fn();
        }).detach();
    }
};

}  // namespace kelvo::platform
