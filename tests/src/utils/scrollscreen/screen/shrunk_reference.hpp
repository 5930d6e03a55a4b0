#pragma once
// The preview as the page draws it, the plain way: every pixel the rounded mean of its block of
// f x f pixels (fewer at the right and bottom edges).
#include <algorithm>
#include <cstdint>

#include "image/image.hpp"

namespace long_capture_test {

inline kelvo::image::Image shrunk(const kelvo::image::Image& picture, std::uint32_t f) {
    auto out =
        kelvo::image::Image::blank((picture.width + f - 1) / f, (picture.height + f - 1) / f);
    for (std::uint32_t py = 0; py < out.height; ++py)
        for (std::uint32_t px = 0; px < out.width; ++px)
            for (int c = 0; c < 4; ++c) {
                std::uint32_t sum = 0, n = 0;
                for (std::uint32_t y = py * f; y < std::min(picture.height, (py + 1) * f); ++y)
                    for (std::uint32_t x = px * f; x < std::min(picture.width, (px + 1) * f); ++x) {
                        sum += picture.pixel(x, y)[c];
                        ++n;
                    }
                out.pixel(px, py)[c] = static_cast<std::uint8_t>((sum + n / 2) / n);
            }
    return out;
}

}  // namespace long_capture_test
