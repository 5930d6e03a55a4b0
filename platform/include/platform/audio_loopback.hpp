#pragma once
// What the speakers play, as a recording stream: the monitor source of the sound server's
// default sink (PulseAudio, also PipeWire's pulse server). The server converts whatever the sink
// plays to 44,100 Hz, 2 channels, 32-bit little-endian IEEE floats, interleaved left then right:
// every packet holds whole frames of 8 bytes.
//
// A stream belongs to one thread: the one that opened it reads, waits and stops it. Nothing of
// it is shared, so it takes no lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform::audio {

inline constexpr std::uint32_t kLoopbackRate = 44100;
inline constexpr std::uint32_t kLoopbackChannels = 2;
inline constexpr std::uint32_t kLoopbackFrameBytes = 8;

class LoopbackStream {
  public:
    virtual ~LoopbackStream() = default;
    // Lets packets flow; a stream that was opened holds none before.
    virtual base::Status start() = 0;
    // Appends at most one packet that has arrived to `into` and returns at once; appends
    // nothing when none is there. An error means the stream has failed for good.
    virtual base::Status read_packet(std::vector<std::uint8_t>& into) = 0;
    // Waits at most `limit` for the next packet (it may return earlier without one).
    virtual void wait(std::chrono::milliseconds limit) = 0;
    // Ends the flow; later reads append nothing.
    virtual void stop() = 0;
};

class Loopback {
  public:
    virtual ~Loopback() = default;
    // The name of the default sink's monitor source. Fails when no server answers or it has no
    // default sink.
    virtual base::Result<std::string> default_monitor() = 0;
    // A stream of the source in the format above, not started yet.
    virtual base::Result<std::unique_ptr<LoopbackStream>> open(const std::string& source) = 0;
};

// The sound server named by the environment (PULSE_SERVER, else the user's own); never starts
// one.
Loopback& system_loopback();

}  // namespace kelvo::platform::audio
