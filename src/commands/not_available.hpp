#pragma once
// The answer of a command whose feature is not built yet: an error, never a success, so that a
// page cannot mistake a missing feature for a finished one.
#include <string_view>

#include <fmt/format.h>

#include "base/result.hpp"

namespace nv_screenshot_lib::commands {

inline base::Unexpected<std::string> not_available(std::string_view command) {
    return base::err(fmt::format("{} is not available yet", command));
}

}  // namespace nv_screenshot_lib::commands
