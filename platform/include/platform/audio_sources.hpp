#pragma once
// The sound server's recording sources (PulseAudio, also PipeWire's pulse server).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kelvo::platform::audio {

struct Source {
    std::string name;         // what a recorder names as its input ("-f pulse -i <name>")
    std::string description;  // for people
    bool monitor = false;     // the monitor of a sink (what it plays), not a microphone
};

struct SourceList {
    std::vector<Source> sources;  // in the server's order
    std::string default_source;   // its name; empty when the server has none
};

// Asks the server named by the environment (PULSE_SERVER, else the user's own). Never starts a
// server. Fails when none answers within `timeout`.
base::Result<SourceList> list_sources(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kelvo::platform::audio
