#pragma once
// The H.264 encoder arguments of every MP4 that the recorder and the editor write. The two
// differ on purpose: a recording keeps quality (constant rate factor, high profile) and writes
// fragments that stay readable when FFmpeg is killed; the editor encodes fast for previews and
// exports that play anywhere (baseline profile, a key frame every second).
#include <string>
#include <vector>

namespace nv_screenshot_lib::utils::recording::x264 {

struct Settings {
    std::string preset;
    std::string profile;
    // Between the profile and the thread count, in this order.
    std::vector<std::string> tuning;
    std::string threads;
    // After the thread count.
    std::vector<std::string> after_threads;
};

// "-c:v libx264 -preset P -profile:v F <tuning> -threads N <after_threads>".
std::vector<std::string> arguments(const Settings& settings);

}  // namespace nv_screenshot_lib::utils::recording::x264
