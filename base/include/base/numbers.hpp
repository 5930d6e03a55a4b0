#pragma once
// Number conversions that every layer needs the same way: saturating narrowing and the shortest
// decimal text of a value.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace base {

// The value limited to the range of a 32-bit signed integer.
constexpr std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Truncated toward zero into 0 .. UINT32_MAX; NaN and negative values give 0.
constexpr std::uint32_t saturating_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// The shortest decimal text that reads back as the same value, never with an exponent:
// 16.5 gives "16.5", 16.0 gives "16", 1.25f gives "1.25".
template <class T>
requires std::is_floating_point_v<T> std::string shortest_decimal(T value) {
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", value);
    return std::string(buf, end);
}

}  // namespace base
