#pragma once
// Pixels for picture tests: an RGBA colour that tests can compare and print, solid pictures,
// pixel probes and the encodings pages and the clipboard hand over.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace kelvo::fakes {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, Rgba c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

inline kelvo::image::Image solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    auto img = kelvo::image::Image::blank(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = c.r;
        img.rgba[i + 1] = c.g;
        img.rgba[i + 2] = c.b;
        img.rgba[i + 3] = c.a;
    }
    return img;
}

inline Rgba at(const kelvo::image::Image& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

inline void put(kelvo::image::Image& img, std::uint32_t x, std::uint32_t y, Rgba c) {
    auto* p = img.pixel(x, y);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

// One point of a picture and the colour it must have.
struct Probe {
    std::uint32_t x, y;
    Rgba want;
};
// For EXPECT_TRUE: every probe at its colour; the message names each point that is not (or that
// lies outside the picture).
inline ::testing::AssertionResult has_pixels(const kelvo::image::Image& img,
                                             std::initializer_list<Probe> probes) {
    std::ostringstream bad;
    for (const auto& p : probes) {
        if (p.x >= img.width || p.y >= img.height)
            bad << " (" << p.x << ", " << p.y << ") outside " << img.width << " x " << img.height
                << ";";
        else if (Rgba got = at(img, p.x, p.y); !(got == p.want))
            bad << " (" << p.x << ", " << p.y << ") is " << got << ", not " << p.want << ";";
    }
    if (bad.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixels differ:" << bad.str();
}

inline std::vector<std::uint8_t> png_of(const kelvo::image::Image& img) {
    auto png = kelvo::image::encode_png(img, kelvo::image::PngSpeed::Fast);
    EXPECT_TRUE(png.ok()) << (png ? "" : png.error());
    return png ? *png : std::vector<std::uint8_t>{};
}
// The picture as a page hands it over: a PNG data: address.
inline std::string data_url(const kelvo::image::Image& img) {
    return "data:image/png;base64," + kelvo::image::base64_encode(png_of(img));
}

}  // namespace kelvo::fakes
