#pragma once
// A build setting that test builds may take from the environment.
#include <cstdlib>
#include <string>

namespace kelvo::config {

// The build setting `fallback`; a test build takes the environment's `name` in its place when
// it is set, so that tests point the addresses at servers on loopback.
inline std::string setting(const char* name, const char* fallback) {
#if KELVO_TEST_HOOKS
    if (const char* v = std::getenv(name)) return v;
#else
    (void)name;
#endif
    return fallback;
}

}  // namespace kelvo::config
