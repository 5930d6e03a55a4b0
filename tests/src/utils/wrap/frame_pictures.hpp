#pragma once
// Pictures for the device-frame tests: the colours they capture and frame with, and frame
// pictures with a transparent hole where the capture shows through.
#include <cstdint>

#include "fakes/pixels.hpp"
#include "image/image.hpp"

namespace wrap_test {

using kelvo::fakes::Rgba;

inline constexpr Rgba kRed{220, 20, 30, 255};
inline constexpr Rgba kBlue{10, 40, 200, 255};
inline constexpr Rgba kGrey{90, 90, 90, 255};
inline constexpr Rgba kClear{0, 0, 0, 0};

// An opaque frame picture, grey unless told otherwise, with a transparent hole.
inline kelvo::image::Image frame_with_hole(std::uint32_t w, std::uint32_t h, std::uint32_t hx,
                                           std::uint32_t hy, std::uint32_t hw, std::uint32_t hh,
                                           Rgba c = kGrey) {
    auto img = kelvo::fakes::solid(w, h, c);
    for (std::uint32_t y = hy; y < hy + hh && y < h; ++y)
        for (std::uint32_t x = hx; x < hx + hw && x < w; ++x) img.pixel(x, y)[3] = 0;
    return img;
}

}  // namespace wrap_test
