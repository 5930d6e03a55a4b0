// Pictures in the window layer's premultiplied ARGB32 layout: conversion and compositing.
#include <algorithm>

#include "image/image.hpp"
#include "image/parallel.hpp"

namespace kelvo::image {

namespace {

// The two early returns give what the general formula would give: with alpha 255, (c * 255 + 127)
// / 255 is c, and with alpha 0 each term is 0. They save the divisions and can't change a result.
inline std::uint32_t premultiplied(const std::uint8_t* p) {
    const std::uint32_t a = p[3];
    if (a == 255)
        return 0xff000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    if (a == 0) return 0;
    // Adding 127 turns the truncating division into rounding to nearest: c = 201 with a = 128
    // gives 25855 / 255 = 101, where plain truncation would give 100. The result is at most a,
    // which the blend in overlay_argb32 relies on.
    auto pm = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (pm(p[0]) << 16) | (pm(p[1]) << 8) | pm(p[2]);
}

inline void convert(const std::uint8_t* rgba, std::uint32_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, rgba += 4) out[i] = premultiplied(rgba);
}

}  // namespace

void to_premultiplied_argb32(std::span<const std::uint8_t> rgba, std::span<std::uint32_t> out) {
    // Whole pixels only: trailing bytes that don't fill a pixel are dropped, and the shorter span
    // sets the count.
    const std::size_t count = std::min(rgba.size() / 4, out.size());
    // A whole desktop is millions of pixels: a few threads share them.
    constexpr std::size_t kPartPixels = std::size_t{1} << 20;
    detail::parallel_ranges(count, kPartPixels, [&](std::size_t begin, std::size_t end) {
        convert(rgba.data() + begin * 4, out.data() + begin, end - begin);
    });
}

void overlay_argb32(std::span<std::uint32_t> target, std::uint32_t width, std::uint32_t height,
                    const Image& top, std::int64_t x, std::int64_t y) {
    // The row arithmetic below indexes by width and height alone, so a target of another size is
    // left untouched.
    if (target.size() != std::size_t{width} * height) return;
    // The overlap in target coordinates, in 64 bits so that negative offsets work: x = -10 with a
    // top 50 wide on a target 100 wide gives columns 0 to 39, read from top's column 10 on.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + std::int64_t{top.width}, width);
    const std::int64_t y1 = std::min<std::int64_t>(y + std::int64_t{top.height}, height);
    // Must come before the casts to std::size_t, where a negative difference would become a huge
    // count.
    if (x0 >= x1 || y0 >= y1) return;
    const auto n = static_cast<std::size_t>(x1 - x0);
    constexpr std::size_t kRowsPerTask = 256;
    detail::parallel_ranges(
        static_cast<std::size_t>(y1 - y0), kRowsPerTask, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                const std::int64_t row = y0 + static_cast<std::int64_t>(r);
                const std::uint8_t* src = top.pixel(static_cast<std::uint32_t>(x0 - x),
                                                    static_cast<std::uint32_t>(row - y));
                std::uint32_t* dst = target.data() + static_cast<std::size_t>(row) * width +
                                     static_cast<std::size_t>(x0);
                bool opaque = true;
                // The scan stops at the first pixel that isn't opaque; a row that passes is
                // converted without reading the target.
                for (std::size_t i = 0; i < n && opaque; ++i) opaque = src[i * 4 + 3] == 255;
                if (opaque) {
                    convert(src, dst, n);
                    continue;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint32_t a = src[i * 4 + 3];
                    if (a == 0) continue;
                    const std::uint32_t s = premultiplied(src + i * 4);
                    if (a == 255) {
                        dst[i] = s;
                        continue;
                    }
                    std::uint32_t out = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        // sc already carries its alpha, so only the target is scaled. As sc <= a
                        // and the scaled part <= 255 - a, the sum stays within 255 and can't carry
                        // into the next channel: a = 128, sc = 128, dc = 255 gives 128 + 127 =
                        // 255.
                        const std::uint32_t sc = (s >> shift) & 0xff, dc = (dst[i] >> shift) & 0xff;
                        out |= (sc + (dc * (255 - a) + 127) / 255) << shift;
                    }
                    dst[i] = out;
                }
            }
        });
}

}  // namespace kelvo::image
