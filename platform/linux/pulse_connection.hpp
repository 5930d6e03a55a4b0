#pragma once
// One connection to the sound server with a main loop of its own, driven on the calling thread:
// the shared ground of the source listing and the loopback stream.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace kelvo::platform::audio {

class PulseConnection {
  public:
    // Connects to the server named by the environment without starting one; fails when none
    // answers within `timeout`.
    static base::Result<std::unique_ptr<PulseConnection>> connect(
        const char* client_name, std::chrono::milliseconds timeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }
    // One round of the main loop: waits at most `limit` for an event and dispatches what came.
    // False when the loop failed.
    bool iterate(std::chrono::microseconds limit);
    // Runs the loop until `done` holds or `timeout` has passed; false on the time-out.
    template <class Done>
    bool run_until(Done done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !iterate(left)) return false;
        }
        return true;
    }
    // The server's last error, as text.
    std::string last_error() const;

  private:
    PulseConnection() = default;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace kelvo::platform::audio
