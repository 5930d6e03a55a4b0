/*
 * Flattens encoder settings into one FFmpeg argument list, passing the values through unchecked.
 */
#include "utils/recording/x264.hpp"

namespace nv_screenshot_lib::utils::recording::x264 {

std::vector<std::string> arguments(const Settings& settings) {
    std::vector<std::string> args = {"-c:v",          "libx264",    "-preset",
                                     settings.preset, "-profile:v", settings.profile};
    // Copied element by element, so an option and its value are two entries; an empty list adds
    // nothing.
    args.insert(args.end(), settings.tuning.begin(), settings.tuning.end());
    args.insert(args.end(), {"-threads", settings.threads});
    args.insert(args.end(), settings.after_threads.begin(), settings.after_threads.end());
    return args;
}

}  // namespace nv_screenshot_lib::utils::recording::x264
