#pragma once
// A clock that moves only when the test says so: sleepers wake when advance() has moved the time
// past their end, when release() lets every sleeper go at once, or when their stop is requested;
// work set with after() runs inside the advance() that reaches its time, on the test's thread, so
// that what it does is done when advance() returns.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <utility>

#include "platform/clock.hpp"

namespace kelvo::fakes {

class FakeClock final : public kelvo::platform::Clock {
  public:
    time_point now() const override {
        std::lock_guard l(m_);
        return now_;
    }
    using Clock::sleep_for;
    bool sleep_for(std::chrono::milliseconds d, const std::stop_token& stop) override {
        std::unique_lock l(m_);
        const time_point end = now_ + d;
        const unsigned generation = releases_;
        ++sleepers_;
        ++sleeps_;
        changed_.notify_all();
        const bool woken =
            changed_.wait(l, stop, [&] { return now_ >= end || releases_ != generation; });
        --sleepers_;
        changed_.notify_all();
        return woken;
    }
    void after(std::chrono::milliseconds d, std::function<void()> fn) override {
        std::lock_guard l(m_);
        timers_.emplace(now_ + d, std::move(fn));
    }

    // Moves the time on, then runs the work that is due, in the order of its times (work set
    // for the same time in the order it was set), including work that the due work sets for
    // no later than the new time.
    void advance(std::chrono::milliseconds d) {
        {
            std::lock_guard l(m_);
            now_ += d;
            changed_.notify_all();
        }
        for (;;) {
            std::function<void()> due;
            {
                std::lock_guard l(m_);
                auto first = timers_.begin();
                if (first == timers_.end() || first->first > now_) return;
                due = std::move(first->second);
                timers_.erase(first);
            }
            due();
        }
    }
    // Wakes every sleeper now, whatever its end. Work set with after() still waits for its time.
    void release() {
        std::lock_guard l(m_);
        ++releases_;
        changed_.notify_all();
    }
    // Waits until `n` threads sleep on this clock (at most `limit` of real time).
    bool wait_for_sleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock l(m_);
        return changed_.wait_for(l, limit, [&] { return sleepers_ >= n; });
    }
    // Waits until `n` sleeps have begun since the clock was made (at most `limit` of real time).
    bool wait_for_sleeps(std::uint64_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock l(m_);
        return changed_.wait_for(l, limit, [&] { return sleeps_ >= n && sleepers_ > 0; });
    }
    std::uint64_t sleeps() const {
        std::lock_guard l(m_);
        return sleeps_;
    }
    int sleepers() const {
        std::lock_guard l(m_);
        return sleepers_;
    }
    // Work set with after() that has not run yet.
    std::size_t timers() const {
        std::lock_guard l(m_);
        return timers_.size();
    }

  private:
    mutable std::mutex m_;
    std::condition_variable_any changed_;
    time_point now_{std::chrono::hours(1)};
    int sleepers_ = 0;
    std::uint64_t sleeps_ = 0;
    unsigned releases_ = 0;
    // A multimap keeps work of equal times in the order it was set.
    std::multimap<time_point, std::function<void()>> timers_;
};

}  // namespace kelvo::fakes
