#pragma once
// The stitcher's diagnostic lines: formatted here, handed to the caller's sink or written to
// standard output.
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "image_stitcher.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher::detail {

inline void put_line(const PrintLine& print, std::string_view line) {
    if (print) {
        print(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

template <class... A>
void say(const PrintLine& print, fmt::format_string<A...> f, A&&... a) {
    put_line(print, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher::detail
