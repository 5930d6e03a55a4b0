// Resampling: Lanczos3 (two separable passes through a float picture) and area averaging.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "image/image.hpp"
#include "image/parallel.hpp"

namespace kelvo::image {

namespace {

// Scales RGBA pictures to a requested size, either with a Lanczos3 filter or by plain averaging.
// Both entry points validate their arguments through the same check and return a copy when the
// size does not change. The Lanczos path computes weights for each axis once, then filters one
// axis into a float picture and the other from there into 8-bit pixels. Colours stay premultiplied
// between the two passes. Area averaging needs no weights and works in integers throughout.
constexpr float kInv255 = 1.0f / 255.0f;

// The kernel is sinc(x) * sinc(x / 3), cut off at a distance of 3. It goes negative between 1 and
// 2: x = 0.5 gives about 0.61, but x = 1.5 gives about -0.14. Filtered sums can therefore leave
// 0..255, which is why the passes clamp.
double lanczos3(double x) {
    x = std::fabs(x);
    // At the centre the formula below would be 0 / 0; its limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The weights of one axis: output i takes source pixels start[i] .. start[i] + count[i] - 1
// with weights w[i * stride ...], which add up to 1.
struct Taps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> w;
    // Slots reserved per output, an upper bound for count[i]. Slots past count[i] stay zero and
    // are not read by the passes.
    std::size_t stride = 0;

    const float* weights(std::size_t i) const { return w.data() + i * stride; }
};

// Pixel centres: output i sits at source position (i + 0.5) * src / dst. When shrinking, the
// kernel is widened by the factor so that it averages instead of skipping. Source pixels beyond
// the picture are left out and the remaining weights renormalised.
Taps make_taps(std::uint32_t src, std::uint32_t dst) {
    // Above 1 when shrinking, below 1 when enlarging. The division relies on dst being non-zero,
    // which check_resize has ensured.
    const double scale = double(src) / double(dst);
    const double widen = std::max(scale, 1.0);
    const double support = 3.0 * widen;
    Taps taps;
    // Rounding both ends of the window outwards can touch two pixels more than its length. When
    // enlarging, support is 3, so a window from 0.5 to 6.5 covers pixels 0 to 7: 8 slots, exactly
    // 6 + 2.
    taps.stride = static_cast<std::size_t>(std::ceil(2.0 * support)) + 2;
    taps.start.resize(dst);
    taps.count.resize(dst);
    taps.w.assign(std::size_t{dst} * taps.stride, 0.0f);
    std::vector<double> raw(taps.stride);
    for (std::uint32_t i = 0; i < dst; ++i) {
        // Shrinking 4 pixels to 2 gives scale 2, so output 0 is centred at 1.0, on the border
        // between source pixels 0 and 1, and weighs both equally.
        const double center = (i + 0.5) * scale;
        const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto last =
            static_cast<std::int64_t>(std::min<double>(src - 1, std::ceil(center + support)));
        std::int64_t begin = -1;
        std::size_t n = 0;
        double sum = 0;
        for (std::int64_t j = first; j <= last; ++j) {
            const double weight = lanczos3((j + 0.5 - center) / widen);
            if (weight == 0.0 && begin < 0) continue;  // leading zeros
            if (begin < 0) begin = j;
            // Once begin is set, zero weights are stored too, because slot k has to stand for
            // source pixel begin + k.
            raw[n++] = weight;
            sum += weight;
        }
        while (n > 1 && raw[n - 1] == 0.0) --n;
        if (begin < 0 || sum == 0.0) {  // cannot happen for a non-empty source; stay safe
            // Falls back to the single source pixel under the centre, with full weight.
            begin = std::min<std::int64_t>(static_cast<std::int64_t>(center), src - 1);
            raw[0] = 1.0;
            n = 1;
            sum = 1.0;
        }
        taps.start[i] = static_cast<std::uint32_t>(begin);
        taps.count[i] = static_cast<std::uint32_t>(n);
        float* w = taps.w.data() + std::size_t{i} * taps.stride;
        // Dividing by the sum keeps a flat area at its own value, also at the borders, where part
        // of the kernel falls outside the picture.
        for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<float>(raw[k] / sum);
    }
    return taps;
}

// One pixel with alpha below 255 makes the whole picture take the alpha path. The passes share
// this one answer, so that loading and storing agree.
bool is_opaque(const Image& image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] != 255) return false;
    }
    return true;
}

// Colours of the float picture are premultiplied by alpha / 255, on the 0..255 scale, and
// clamped to 0..255 between the passes like an 8-bit intermediate would be.
inline void clamp4(float* p) {
    for (int c = 0; c < 4; ++c) p[c] = std::clamp(p[c], 0.0f, 255.0f);
}

// Weighting colour by alpha keeps invisible pixels from tinting their neighbours. A channel of 200
// with alpha 51 is loaded as 200 * 0.2 = 40; alpha itself stays 51. Opaque pictures skip the
// scaling.
inline void load_premultiplied(const std::uint8_t* s, bool opaque, float out[4]) {
    const float f = opaque ? 1.0f : s[3] * kInv255;
    out[0] = s[0] * f;
    out[1] = s[1] * f;
    out[2] = s[2] * f;
    out[3] = s[3];
}

// Reverses load_premultiplied after filtering: 40 with alpha 51 is multiplied by 255 / 51 = 5 and
// gives 200 again. For opaque pictures alpha is written as exactly 255, whatever rounding the
// weights left in the sum.
inline void store_straight(const float* acc, bool opaque, std::uint8_t* d) {
    if (opaque) {
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c], 0.0f, 255.0f)));
        d[3] = 255;
        return;
    }
    const float a = std::clamp(acc[3], 0.0f, 255.0f);
    // Divides by the unclamped sum, since colour and alpha overshot with the same weights. An
    // alpha of zero or less gives factor 0, so such a pixel becomes transparent black instead of
    // dividing by zero.
    const float unmul = acc[3] > 0.0f ? 255.0f / acc[3] : 0.0f;
    for (int c = 0; c < 3; ++c) {
        d[c] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[c] * unmul, 0.0f, 255.0f)));
    }
    d[3] = static_cast<std::uint8_t>(std::lround(a));
}

// The intermediate between the passes, with rows stored without padding. px has to be sized from
// width and height before row() is used.
struct FloatPicture {
    std::uint32_t width = 0, height = 0;
    std::vector<float> px;  // 4 per pixel
    float* row(std::uint32_t y) { return px.data() + std::size_t{y} * width * 4; }
    const float* row(std::uint32_t y) const { return px.data() + std::size_t{y} * width * 4; }
};

// Passed to parallel_ranges by all four passes. Output rows do not depend on one another, so this
// affects how work is divided, not the resulting pixels.
constexpr std::size_t kRowsPerTask = 8;

// First pass, horizontal: source rows into `out` (dst width by source height).
void first_horizontal(const Image& src, const Taps& taps, bool opaque, FloatPicture& out) {
    // This pass keeps the height, so source row y becomes row y of the float picture and the work
    // can be split by source rows.
    detail::parallel_ranges(src.height, kRowsPerTask, [&](std::size_t y0, std::size_t y1) {
        float pix[4];
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* s = src.pixel(0, static_cast<std::uint32_t>(y));
            float* d = out.row(static_cast<std::uint32_t>(y));
            for (std::uint32_t x = 0; x < out.width; ++x, d += 4) {
                const float* w = taps.weights(x);
                const std::uint8_t* p = s + std::size_t{taps.start[x]} * 4;
                float acc[4] = {0, 0, 0, 0};
                for (std::uint32_t k = 0; k < taps.count[x]; ++k, p += 4) {
                    load_premultiplied(p, opaque, pix);
                    for (int c = 0; c < 4; ++c) acc[c] += w[k] * pix[c];
                }
                for (int c = 0; c < 4; ++c) d[c] = acc[c];
                clamp4(d);
            }
        }
    });
}

// First pass, vertical: source columns into `out` (source width by dst height).
void first_vertical(const Image& src, const Taps& taps, bool opaque, FloatPicture& out) {
    detail::parallel_ranges(out.height, kRowsPerTask, [&](std::size_t y0, std::size_t y1) {
        float pix[4];
        for (std::size_t y = y0; y < y1; ++y) {
            float* d = out.row(static_cast<std::uint32_t>(y));
            // The row itself serves as the accumulator below, so it has to start at zero.
            std::fill(d, d + std::size_t{out.width} * 4, 0.0f);
            const float* w = taps.weights(y);
            // Adds whole source rows one after another instead of walking down each column, which
            // reads memory in sequence.
            for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
                const std::uint8_t* s = src.pixel(0, taps.start[y] + k);
                const float wk = w[k];
                for (std::size_t i = 0; i < out.width; ++i) {
                    load_premultiplied(s + i * 4, opaque, pix);
                    for (int c = 0; c < 4; ++c) d[i * 4 + c] += wk * pix[c];
                }
            }
            // Clamping waits until every tap is added: a partial sum may pass 255 before a
            // negative weight brings it back.
            for (std::size_t i = 0; i < out.width; ++i) clamp4(d + i * 4);
        }
    });
}

// Second pass, horizontal, from the float picture into the result.
void second_horizontal(const FloatPicture& mid, const Taps& taps, bool opaque, Image& out) {
    detail::parallel_ranges(out.height, kRowsPerTask, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            // The vertical pass has already brought the float picture to the target height, so
            // rows match one to one.
            const float* s = mid.row(static_cast<std::uint32_t>(y));
            std::uint8_t* d = out.pixel(0, static_cast<std::uint32_t>(y));
            for (std::uint32_t x = 0; x < out.width; ++x, d += 4) {
                const float* w = taps.weights(x);
                const float* p = s + std::size_t{taps.start[x]} * 4;
                float acc[4] = {0, 0, 0, 0};
                for (std::uint32_t k = 0; k < taps.count[x]; ++k, p += 4) {
                    // These values were premultiplied in the first pass, so they are summed as
                    // they are.
                    for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
                }
                store_straight(acc, opaque, d);
            }
        }
    });
}

// Second pass, vertical, from the float picture into the result.
void second_vertical(const FloatPicture& mid, const Taps& taps, bool opaque, Image& out) {
    detail::parallel_ranges(out.height, kRowsPerTask, [&](std::size_t y0, std::size_t y1) {
        // One accumulator row per range, reused for its rows and not shared with other ranges.
        std::vector<float> acc(std::size_t{out.width} * 4);
        for (std::size_t y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = taps.weights(y);
            for (std::uint32_t k = 0; k < taps.count[y]; ++k) {
                const float* s = mid.row(taps.start[y] + k);
                const float wk = w[k];
                for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wk * s[i];
            }
            std::uint8_t* d = out.pixel(0, static_cast<std::uint32_t>(y));
            for (std::size_t x = 0; x < out.width; ++x)
                store_straight(&acc[x * 4], opaque, d + x * 4);
        }
    });
}

base::Status check_resize(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (image.empty()) {
        return base::err(
            fmt::format("cannot resize an image of {}x{} pixels", image.width, image.height));
    }
    if (width == 0 || height == 0) {
        return base::err(fmt::format("cannot resize to {}x{} pixels", width, height));
    }
    // The product of two 32-bit sizes always fits in 64 bits, so a huge request cannot wrap round
    // and pass the limit.
    if (std::uint64_t{width} * height > kMaxDecodedPixels) {
        return base::err(fmt::format("the target size {}x{} is too large", width, height));
    }
    // The passes index the buffer from width and height without further bounds checks, so its
    // length has to match exactly.
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return base::err("the pixel buffer does not match the image size");
    }
    return {};
}

}  // namespace

base::Result<Image> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (auto ok = check_resize(image, width, height); !ok) return base::err(ok.error());
    if (width == image.width && height == image.height) return image;
    try {
        const Taps tx = make_taps(image.width, width);
        const Taps ty = make_taps(image.height, height);
        const bool opaque = is_opaque(image);
        // The pass with the larger factor (the one that shrinks less) runs first. With the
        // clamped intermediate the order shows in the last bit at hard edges; this is the
        // order common resamplers use, so results agree with theirs.
        const bool horizontal_first = double(width) / image.width > double(height) / image.height;
        Image out = Image::blank(width, height);
        FloatPicture mid;
        // Going from 4000x3000 to 400x600, the factors are 0.1 and 0.2, so the vertical pass runs
        // first through a 4000x600 picture. Equal factors also take the vertical pass first.
        if (horizontal_first) {
            mid.width = width;
            mid.height = image.height;
            mid.px.resize(std::size_t{mid.width} * mid.height * 4);
            first_horizontal(image, tx, opaque, mid);
            second_vertical(mid, ty, opaque, out);
        } else {
            mid.width = image.width;
            mid.height = height;
            mid.px.resize(std::size_t{mid.width} * mid.height * 4);
            first_vertical(image, ty, opaque, mid);
            second_horizontal(mid, tx, opaque, out);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return base::err(fmt::format("no memory to resize {}x{} to {}x{}", image.width,
                                     image.height, width, height));
    }
}

base::Result<Image> resize_area(const Image& image, std::uint32_t width, std::uint32_t height) {
    if (auto ok = check_resize(image, width, height); !ok) return base::err(ok.error());
    if (width == image.width && height == image.height) return image;
    // Target d covers sources ceil(d * S / D) .. ceil((d + 1) * S / D) - 1: exactly the x with
    // floor(x * D / S) = d. When enlarging that can be empty; then the source floor(d * S / D).
    auto ranges = [](std::uint32_t src, std::uint32_t dst) {
        // Shrinking 10 to 4 gives the ranges 0-2, 3-4, 5-7 and 8-9, using each source once.
        // Enlarging 2 to 4 picks sources 0, 0, 1, 1, where the second and fourth come from the
        // fallback.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> r(dst);
        // The 64-bit counter makes the products below 64-bit as well; d * src could overflow 32
        // bits.
        for (std::uint64_t d = 0; d < dst; ++d) {
            auto begin = static_cast<std::uint32_t>((d * src + dst - 1) / dst);
            auto end = static_cast<std::uint32_t>(((d + 1) * src + dst - 1) / dst);
            if (begin >= end) {
                begin = static_cast<std::uint32_t>(d * src / dst);
                end = begin + 1;
            }
            r[d] = {begin, end};
        }
        return r;
    };
    try {
        const auto cols = ranges(image.width, width);
        const auto rows = ranges(image.height, height);
        Image out = Image::blank(width, height);
        // Four channel totals per target column, reused for each target row. They are 64-bit
        // because a 32-bit total of 255s would overflow after about 16.8 million source pixels.
        std::vector<std::uint64_t> sums(std::size_t{width} * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            for (std::uint32_t sy = rows[y].first; sy < rows[y].second; ++sy) {
                const std::uint8_t* s = image.pixel(0, sy);
                for (std::uint32_t x = 0; x < width; ++x) {
                    std::uint64_t* acc = &sums[std::size_t{x} * 4];
                    for (std::uint32_t sx = cols[x].first; sx < cols[x].second; ++sx) {
                        const std::uint8_t* p = s + std::size_t{sx} * 4;
                        acc[0] += p[0];
                        acc[1] += p[1];
                        acc[2] += p[2];
                        acc[3] += p[3];
                    }
                }
            }
            const std::uint64_t row_count = rows[y].second - rows[y].first;
            std::uint8_t* d = out.pixel(0, y);
            for (std::uint32_t x = 0; x < width; ++x) {
                // At least 1, because ranges never yields an empty span, so the division below is
                // defined.
                const std::uint64_t n = row_count * (cols[x].second - cols[x].first);
                for (int c = 0; c < 4; ++c) {
                    // Adding n / 2 rounds to nearest, halves upwards: a total of 7 over 2 pixels
                    // gives (7 + 1) / 2 = 4. The result cannot exceed 255.
                    d[x * 4 + c] = static_cast<std::uint8_t>((sums[x * 4 + c] + n / 2) / n);
                }
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        return base::err(fmt::format("no memory to resize {}x{} to {}x{}", image.width,
                                     image.height, width, height));
    }
}

}  // namespace kelvo::image
