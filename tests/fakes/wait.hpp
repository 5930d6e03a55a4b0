#pragma once
// Polling for a condition that another thread makes true, for tests.
#include <chrono>
#include <functional>
#include <thread>

namespace kelvo::fakes {

// True as soon as `pred` holds, false once `timeout` has passed without it.
inline bool wait_for(const std::function<bool()>& pred,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// True when `pred` holds throughout `span` (looked at every few milliseconds), false as soon as
// it does not: for what must not happen while another thread goes on.
inline bool holds_for(const std::function<bool()>& pred, std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        if (!pred()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
}

}  // namespace kelvo::fakes
