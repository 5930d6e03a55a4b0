// The environment of the in-process shell tests, set before any test runs, whether ctest or a
// developer starts the binary:
// - a private home with its own XDG folders: handlers run for real and write there;
// - a set-up sequence without the background services of the start, which would read this
//   machine, download and log while later tests run (their own tests call them directly).
#include <cstdlib>
#include <string>

#include "kelvo_test_paths.hpp"

namespace {

const bool kEnvironment = [] {
    const std::string home = KELVO_SHELL_TEST_HOME;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("KELVO_TEST_STARTUP_SERVICES", "off", 1);
    return true;
}();

}  // namespace
