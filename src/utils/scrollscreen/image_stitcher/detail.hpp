#pragma once
// The stitcher's own helpers: its diagnostic lines, formatted here and handed to the caller's
// sink or written to standard output, and the size of the parts it splits work into.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/print.hpp"
#include "image_stitcher.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher::detail {

inline void put_line(const PrintLine& print, std::string_view line) {
    if (print) {
        print(line);
        return;
    }
    base::print_line(line);
}

template <class... A>
void say(const PrintLine& print, fmt::format_string<A...> f, A&&... a) {
    put_line(print, fmt::format(f, std::forward<A>(a)...));
}

// The scale truncated toward zero to a whole number; 0 when negative or not a number, and at
// most 10^12 (a count of units that nothing multiplies out of range).
inline std::uint64_t whole_units(float scale) {
    if (!(scale >= 1.0f)) return 0;
    return static_cast<std::uint64_t>(std::min(std::trunc(static_cast<double>(scale)), 1e12));
}

// Work is split over at most this many threads (the calling one included): a step runs while
// the user waits, but beside everything else the desktop does, and every part must end before
// the step goes on.
inline constexpr std::size_t kMaxParts = 4;

// The smallest part for `count` items that keeps to kMaxParts, and to at least `min_items`.
inline std::size_t part_size(std::size_t count, std::size_t min_items) {
    return std::max(min_items, (count + kMaxParts - 1) / kMaxParts);
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher::detail
