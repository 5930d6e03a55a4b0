// Pixel operations on RGBA pictures: crop, compositing, luminance, flips, rotations, corners.
#include <algorithm>
#include <bit>
#include <cstring>

#include "image/image.hpp"
#include "image/parallel.hpp"

namespace kelvo::image {

namespace {

// The part of a rectangle inside a picture of the given size, as crop() cuts it.
struct Part {
    std::uint32_t x, y, width, height;
    bool empty() const { return width == 0 || height == 0; }
};

Part part_inside(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t x,
                 std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t x0 = std::min(x, picture_width);
    const std::uint32_t y0 = std::min(y, picture_height);
    return {x0, y0, std::min(width, picture_width - x0), std::min(height, picture_height - y0)};
}

}  // namespace

ImageView crop_view(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height) {
    const Part p = part_inside(image.width, image.height, x, y, width, height);
    if (p.empty()) return {image.rgba.data(), p.width, p.height, image.stride()};
    return {image.pixel(p.x, p.y), p.width, p.height, image.stride()};
}

Image copy_of(ImageView view) {
    Image out;
    out.width = view.width;
    out.height = view.height;
    if (view.empty()) return out;
    out.rgba.resize(std::size_t{view.width} * view.height * 4);
    for (std::uint32_t row = 0; row < view.height; ++row) {
        std::memcpy(out.pixel(0, row), view.row(row), std::size_t{view.width} * 4);
    }
    return out;
}

Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height) {
    return copy_of(crop_view(image, x, y, width, height));
}

namespace {

// Source-over with straight alpha, every channel a fraction of 255 in single precision:
//   a = ta + ma - ta * ma,  c = (mc * ma + tc * ta * (1 - ma)) / a,
// each stored as its value times 255 truncated toward zero (the rule the captures and frames
// are made by). An opaque target stays opaque: the formula gives it 254.99... there, which would
// truncate to 254.
inline void blend_pixel(std::uint8_t* t, const std::uint8_t* m) {
    if (m[3] == 0) return;
    if (m[3] == 255) {
        std::memcpy(t, m, 4);
        return;
    }
    const float ma = m[3] / 255.0f;
    const float ta = t[3] / 255.0f;
    const float a = ta + ma - ta * ma;
    if (a <= 0.0f) return;
    const float keep = ta * (1.0f - ma);
    for (int c = 0; c < 3; ++c) {
        const float v = (m[c] / 255.0f * ma + t[c] / 255.0f * keep) / a;
        t[c] = static_cast<std::uint8_t>(std::min(v * 255.0f, 255.0f));
    }
    if (t[3] != 255) t[3] = static_cast<std::uint8_t>(std::min(a * 255.0f, 255.0f));
}

}  // namespace

void overlay(Image& target, const Image& top, std::int64_t x, std::int64_t y) {
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + std::int64_t{top.width}, target.width);
    const std::int64_t y1 = std::min<std::int64_t>(y + std::int64_t{top.height}, target.height);
    if (x0 >= x1 || y0 >= y1) return;
    const auto n = static_cast<std::size_t>(x1 - x0);
    for (std::int64_t ty = y0; ty < y1; ++ty) {
        std::uint8_t* t =
            target.pixel(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(ty));
        const std::uint8_t* m =
            top.pixel(static_cast<std::uint32_t>(x0 - x), static_cast<std::uint32_t>(ty - y));
        // Source-over of an opaque pixel is a copy, and so is that of a whole opaque row.
        bool opaque = true;
        for (std::size_t i = 0; i < n && opaque; ++i) opaque = m[i * 4 + 3] == 255;
        if (opaque) {
            std::memcpy(t, m, n * 4);
            continue;
        }
        for (std::size_t i = 0; i < n; ++i, t += 4, m += 4) blend_pixel(t, m);
    }
}

namespace {

// The part of the area inside a width by height picture, as half-open pixel ranges.
struct Span2 {
    std::uint32_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};
Span2 inside(const base::ScreenArea& a, std::uint32_t width, std::uint32_t height) {
    const auto clip = [](std::int64_t v, std::uint32_t hi) {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, hi));
    };
    return {clip(a.x, width), clip(a.y, height), clip(std::int64_t{a.x} + a.width, width),
            clip(std::int64_t{a.y} + a.height, height)};
}

}  // namespace

Image copy_areas(const Image& image, std::span<const base::ScreenArea> areas) {
    Image out = Image::blank(image.width, image.height);
    for (const auto& a : areas) {
        const Span2 s = inside(a, image.width, image.height);
        if (s.empty()) continue;
        for (std::uint32_t row = s.y0; row < s.y1; ++row)
            std::memcpy(out.pixel(s.x0, row), image.pixel(s.x0, row), std::size_t{s.x1 - s.x0} * 4);
    }
    return out;
}

void clear_outside(Image& image, std::span<const base::ScreenArea> areas) {
    for (const auto& gap : base::uncovered(image.width, image.height, areas)) {
        const Span2 s = inside(gap, image.width, image.height);
        if (s.empty()) continue;
        for (std::uint32_t row = s.y0; row < s.y1; ++row)
            std::memset(image.pixel(s.x0, row), 0, std::size_t{s.x1 - s.x0} * 4);
    }
}

GrayImage to_luma(const Image& image) {
    return to_luma(image, 0, image.height);
}

namespace {

// The rule, (2126 R + 7152 G + 722 B) / 10000 rounded down, four pixels at a time in floats:
// the weighted sum is a whole number below 2^24, so it is exact in a float; (sum + 0.5) / 10000
// lies at least 5e-5 from a whole number, and the product with 1e-4f errs by less than 3.1e-5
// below 256, so truncating it gives the integer rule's result for every colour.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

inline std::uint8_t luma_of(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
}

}  // namespace

GrayImage to_luma(const Image& image, std::uint32_t first_row, std::uint32_t row_count) {
    return to_luma(image, 0, first_row, image.width, row_count);
}

GrayImage to_luma(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height) {
    GrayImage out;
    to_luma(image, x, y, width, height, out);
    return out;
}

void to_luma(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height, GrayImage& out) {
    const Part part = part_inside(image.width, image.height, x, y, width, height);
    const std::uint32_t x0 = part.x;
    const std::uint32_t y0 = part.y;
    out.width = part.width;
    out.height = part.height;
    const std::size_t count = std::size_t{out.width} * out.height;
    // A kept buffer keeps its memory when it shrinks: the next read of a larger rectangle
    // up to its old size touches no fresh pages.
    out.luma.resize(count);
    if (count == 0) return;
    // Rows in bands on a few threads: a tall picture is read at the speed of memory.
    constexpr std::size_t kRowsPerTask = 256;
    detail::parallel_ranges(
        out.height, kRowsPerTask, [&](std::size_t row_begin, std::size_t row_end) {
            const bool little_endian = std::endian::native == std::endian::little;
            for (std::size_t row = row_begin; row < row_end; ++row) {
                const std::uint8_t* p = image.pixel(x0, y0 + static_cast<std::uint32_t>(row));
                std::uint8_t* q = out.luma.data() + row * out.width;
                std::uint32_t i = 0;
                for (; little_endian && i + 4 <= out.width; i += 4, p += 16, q += 4) {
                    Ints4 px;
                    std::memcpy(&px, p, sizeof px);  // one RGBA pixel per lane, R in the low byte
                    const Floats4 r = __builtin_convertvector(px & 0xFF, Floats4);
                    const Floats4 g = __builtin_convertvector((px >> 8) & 0xFF, Floats4);
                    const Floats4 b = __builtin_convertvector((px >> 16) & 0xFF, Floats4);
                    const Floats4 sum = 2126.0f * r + 7152.0f * g + 722.0f * b;
                    const Ints4 l = __builtin_convertvector((sum + 0.5f) * 1e-4f, Ints4);
                    for (int k = 0; k < 4; ++k) q[k] = static_cast<std::uint8_t>(l[k]);
                }
                for (; i < out.width; ++i, p += 4) *q++ = luma_of(p);
            }
        });
}

GrayView crop_view(const GrayImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height) {
    const Part p = part_inside(image.width, image.height, x, y, width, height);
    if (p.empty()) return {image.luma.data(), p.width, p.height, image.width};
    return {image.luma.data() + std::size_t{p.y} * image.width + p.x, p.width, p.height,
            image.width};
}

namespace {

// out(x', y') = in(map(x', y')) for an output of the given size.
template <class Map>
Image remap(const Image& image, std::uint32_t width, std::uint32_t height, Map map) {
    Image out;
    out.width = width;
    out.height = height;
    out.rgba.resize(image.rgba.size());
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* dst = out.pixel(0, y);
        for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
            const auto [sx, sy] = map(x, y);
            std::memcpy(dst, image.pixel(sx, sy), 4);
        }
    }
    return out;
}

struct Point {
    std::uint32_t x, y;
};

}  // namespace

Image flip_horizontal(const Image& image) {
    return remap(image, image.width, image.height, [&](std::uint32_t x, std::uint32_t y) {
        return Point{image.width - 1 - x, y};
    });
}

Image flip_vertical(const Image& image) {
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(image.rgba.size());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::memcpy(out.pixel(0, y), image.pixel(0, image.height - 1 - y), image.stride());
    }
    return out;
}

Image rotate90(const Image& image) {
    // Output column x' is input row H - 1 - x'; output row y' is input column y'.
    return remap(image, image.height, image.width, [&](std::uint32_t x, std::uint32_t y) {
        return Point{y, image.height - 1 - x};
    });
}

Image rotate180(const Image& image) {
    return remap(image, image.width, image.height, [&](std::uint32_t x, std::uint32_t y) {
        return Point{image.width - 1 - x, image.height - 1 - y};
    });
}

Image rotate270(const Image& image) {
    return remap(image, image.height, image.width, [&](std::uint32_t x, std::uint32_t y) {
        return Point{image.width - 1 - y, x};
    });
}

void round_image_corners(Image& image, std::uint32_t radius) {
    const std::int64_t w = image.width;
    const std::int64_t h = image.height;
    const std::int64_t r = std::min<std::int64_t>(radius, std::min(w, h) / 2);
    if (r == 0) return;
    const std::int64_t r2 = r * r;
    auto clear_square = [&](std::int64_t x_begin, std::int64_t y_begin, bool right, bool bottom) {
        for (std::int64_t y = y_begin; y < y_begin + r; ++y) {
            const std::int64_t dy = bottom ? y - (h - 1 - r) : r - y;
            for (std::int64_t x = x_begin; x < x_begin + r; ++x) {
                const std::int64_t dx = right ? x - (w - 1 - r) : r - x;
                if (dx * dx + dy * dy > r2) {
                    image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[3] =
                        0;
                }
            }
        }
    };
    clear_square(0, 0, false, false);
    clear_square(w - r, 0, true, false);
    clear_square(0, h - r, false, true);
    clear_square(w - r, h - r, true, true);
}

}  // namespace kelvo::image
