// Crop clamping, mask compositing, areas kept and cleared, the premultiplied ARGB32 layout,
// luminance, flips and rotations, rounded corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "image/image.hpp"
#include "support/images.hpp"

namespace {

using namespace kelvo::image;
using kelvo::testing::pattern_image;
using Px = std::array<int, 4>;

Px at(const Image& img, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

Image one_pixel(Px p) {
    Image img = Image::blank(1, 1);
    for (int c = 0; c < 4; ++c) img.rgba[c] = static_cast<std::uint8_t>(p[c]);
    return img;
}

TEST(Crop, ClampsToThePicture) {
    const Image src = pattern_image(10, 8);
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* name;
        std::uint32_t x, y, w, h;
        std::uint32_t want_x, want_y, want_w, want_h;
    };
    const Case cases[] = {
        {"inside", 2, 3, 4, 2, 2, 3, 4, 2},
        {"past the right and bottom", 7, 6, 10, 10, 7, 6, 3, 2},
        {"whole picture and more", 0, 0, kMax, kMax, 0, 0, 10, 8},
        {"starts at the right edge", 10, 0, 5, 5, 10, 0, 0, 5},
        {"starts beyond the bottom", 0, 50, 5, 5, 0, 8, 5, 0},
        {"far outside", kMax, kMax, kMax, kMax, 10, 8, 0, 0},
        {"zero width", 1, 1, 0, 4, 1, 1, 0, 4},
        {"zero height", 1, 1, 4, 0, 1, 1, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image out = crop(src, c.x, c.y, c.w, c.h);
        ASSERT_EQ(out.width, c.want_w);
        ASSERT_EQ(out.height, c.want_h);
        if (c.want_w == 0 || c.want_h == 0) {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(out.rgba.empty());
            EXPECT_FALSE(encode_png(out, PngSpeed::Default));
            continue;
        }
        for (std::uint32_t y = 0; y < out.height; ++y) {
            for (std::uint32_t x = 0; x < out.width; ++x) {
                ASSERT_EQ(at(out, x, y), at(src, c.want_x + x, c.want_y + y));
            }
        }
    }
}

TEST(Overlay, PixelRule) {
    struct Case {
        const char* name;
        Px mask, target, want;
    };
    const Case cases[] = {
        {"mask alpha 0 keeps the target", {10, 20, 30, 0}, {1, 2, 3, 200}, {1, 2, 3, 200}},
        {"mask alpha 255 replaces it", {10, 20, 30, 255}, {1, 2, 3, 200}, {10, 20, 30, 255}},
        {"half over opaque stays opaque", {255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
        {"half over opaque, light",
         {255, 255, 255, 127},
         {255, 255, 255, 255},
         {255, 255, 255, 255}},
        // 23.5, 47.1 and 70.6: each channel truncated, not one level brighter.
        {"a dark stroke over black", {30, 60, 90, 200}, {0, 0, 0, 255}, {23, 47, 70, 255}},
        {"half over transparent keeps the mask colour",
         {200, 100, 50, 128},
         {9, 9, 9, 0},
         {200, 100, 50, 128}},
        {"opaque over transparent", {7, 8, 9, 255}, {0, 0, 0, 0}, {7, 8, 9, 255}},
        {"nothing over transparent", {7, 8, 9, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // Alpha 159.87.
        {"partial over partial", {100, 150, 200, 64}, {50, 60, 70, 128}, {70, 96, 122, 159}},
    };
    for (const Case& c : cases) {
        Image target = one_pixel(c.target);
        overlay_mask(target, one_pixel(c.mask));
        EXPECT_EQ(at(target, 0, 0), c.want) << c.name;
    }
}

// Every alpha pair against the exact straight-alpha source-over formula, truncated: the result
// is the exact value's whole part, or one less where the exact value is a whole number that
// single precision misses from below; an opaque target stays opaque.
TEST(Overlay, TruncatesTheExactFormulaEverywhere) {
    const auto truncated = [](int got, double exact) {
        return got == static_cast<int>(std::floor(exact + 1e-4)) ||
               got == static_cast<int>(std::floor(exact - 1e-4));
    };
    for (int ma = 0; ma <= 255; ma += 3) {
        for (int ta = 0; ta <= 255; ta += 5) {
            const Px mask = {231, 17, 128, ma};
            const Px tgt = {12, 240, 99, ta};
            Image target = one_pixel(tgt);
            overlay_mask(target, one_pixel(mask));
            const Px got = at(target, 0, 0);
            const double am = ma / 255.0, at_ = ta / 255.0;
            const double ao = am + at_ * (1 - am);
            if (ma == 0) {
                ASSERT_EQ(got, tgt);
                continue;
            }
            if (ta == 255) {
                ASSERT_EQ(got[3], 255);
            } else {
                ASSERT_TRUE(truncated(got[3], ao * 255)) << ma << " over " << ta << ": " << got[3];
            }
            for (int c = 0; c < 3; ++c) {
                const double want = (mask[c] * am + tgt[c] * at_ * (1 - am)) / ao * 255 / 255;
                ASSERT_TRUE(truncated(got[c], want)) << ma << " over " << ta << " channel " << c
                                                     << ": " << got[c] << " for " << want;
            }
        }
    }
}

TEST(Overlay, OnlyTheOverlapIsTouched) {
    const Image base = pattern_image(6, 4);
    const Image red = kelvo::testing::solid_image(8, 2, 255, 0, 0, 255);
    // At (0, 0): the mask's columns past the target are dropped, rows below it stay.
    Image target = base;
    overlay_mask(target, red);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(at(target, x, y), (y < 2 ? Px{255, 0, 0, 255} : at(base, x, y)));
        }
    }
    // At a negative offset only the part that falls inside lands.
    target = base;
    overlay(target, red, -7, 3);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(at(target, x, y), (y == 3 && x == 0 ? Px{255, 0, 0, 255} : at(base, x, y)));
        }
    }
    // Wholly outside: nothing changes.
    target = base;
    overlay(target, red, 6, 0);
    overlay(target, red, 0, -2);
    EXPECT_EQ(target, base);
}

TEST(Areas, OnlyTheAreasKeepTheirPixels) {
    const Image src = pattern_image(7, 5);
    // One inside, one cut by the right and bottom edges, one partly left of the picture, one
    // wholly outside.
    const std::vector<base::ScreenArea> areas = {
        {1, 0, 2, 2}, {5, 3, 4, 4}, {-2, 4, 3, 1}, {9, 0, 2, 2}};
    auto kept = [&](std::uint32_t x, std::uint32_t y) {
        return (x >= 1 && x < 3 && y < 2) || (x >= 5 && y >= 3) || (x < 1 && y == 4);
    };
    const Image copied = copy_areas(src, areas);
    Image cleared = src;
    clear_outside(cleared, areas);
    ASSERT_EQ(copied.width, src.width);
    ASSERT_EQ(copied.height, src.height);
    for (std::uint32_t y = 0; y < src.height; ++y) {
        for (std::uint32_t x = 0; x < src.width; ++x) {
            SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
            const Px want = kept(x, y) ? at(src, x, y) : Px{0, 0, 0, 0};
            EXPECT_EQ(at(copied, x, y), want);
            EXPECT_EQ(at(cleared, x, y), want);
        }
    }
    // No areas: nothing is kept.
    cleared = src;
    clear_outside(cleared, {});
    EXPECT_EQ(cleared, Image::blank(src.width, src.height));
}

TEST(Argb32, PicturesComposeInOrderOntoPremultipliedWords) {
    // A frame of 4 by 2 made from three pictures and one that lies outside it.
    std::vector<std::uint32_t> frame(4 * 2, 0);
    const Image red = kelvo::testing::solid_image(2, 2, 255, 0, 0, 255);
    overlay_argb32(frame, 4, 2, red, -1, 0);  // its right column lands in column 0
    Image half = Image::blank(2, 1);          // white at half, then nothing
    half.rgba = {255, 255, 255, 128, 9, 9, 9, 0};
    overlay_argb32(frame, 4, 2, half, 1, 1);
    const Image green = kelvo::testing::solid_image(1, 1, 0, 255, 0, 64);
    overlay_argb32(frame, 4, 2, green, 0, 0);  // over the red
    overlay_argb32(frame, 4, 2, red, 4, 0);    // outside
    const std::uint32_t want[] = {
        // green (0, 64, 0) at 64 over opaque red: 64 + 255 * 191 / 255 = 255 alpha,
        // red 255 * 191 / 255 = 191, green 64.
        0xffbf4000u, 0, 0, 0,
        // red; white at half over nothing; the transparent pixel leaves it.
        0xffff0000u, 0x80808080u, 0, 0};
    for (std::size_t i = 0; i < frame.size(); ++i)
        EXPECT_EQ(frame[i], want[i]) << "pixel " << i % 4 << "," << i / 4;

    // A frame whose size does not match is left alone.
    std::vector<std::uint32_t> small(3, 7);
    overlay_argb32(small, 2, 2, red, 0, 0);
    EXPECT_EQ(small, std::vector<std::uint32_t>(3, 7));
}

TEST(Argb32, BandsOnSeveralThreadsGiveThePixelsOfOne) {
    // Tall and large enough to be split over threads; the reference is made in runs too short
    // to be split.
    const Image tall = pattern_image(9, 1500, /*opaque=*/false, 3);
    std::vector<std::uint32_t> reference(std::size_t{tall.width} * tall.height);
    for (std::size_t row = 0; row < tall.height; ++row)
        to_premultiplied_argb32(std::span(tall.rgba).subspan(row * tall.stride(), tall.stride()),
                                std::span(reference).subspan(row * tall.width, tall.width));
    std::vector<std::uint32_t> composed(reference.size(), 0);
    overlay_argb32(composed, tall.width, tall.height, tall, 0, 0);
    EXPECT_EQ(composed, reference);  // over nothing, source-over is the conversion

    const Image wide = pattern_image(1500, 1500, /*opaque=*/false, 4);
    std::vector<std::uint32_t> whole(std::size_t{wide.width} * wide.height);
    to_premultiplied_argb32(wide.rgba, whole);
    std::vector<std::uint32_t> rows(whole.size());
    for (std::size_t row = 0; row < wide.height; ++row)
        to_premultiplied_argb32(std::span(wide.rgba).subspan(row * wide.stride(), wide.stride()),
                                std::span(rows).subspan(row * wide.width, wide.width));
    EXPECT_EQ(whole, rows);
}

TEST(Luma, Bt709IntegerRule) {
    const std::pair<Px, int> cases[] = {
        {{255, 255, 255, 255}, 255}, {{0, 0, 0, 255}, 0},      {{255, 0, 0, 255}, 54},
        {{0, 255, 0, 255}, 182},     {{0, 0, 255, 255}, 18},   {{10, 20, 30, 255}, 18},
        {{10, 20, 30, 0}, 18},       {{200, 100, 50, 9}, 117},
    };
    for (auto [px, want] : cases) {
        const GrayImage g = to_luma(one_pixel(px));
        ASSERT_EQ(g.luma.size(), 1u);
        EXPECT_EQ(g.luma[0], want) << px[0] << "," << px[1] << "," << px[2];
    }
    const GrayImage g = to_luma(pattern_image(13, 7));
    EXPECT_EQ(g.width, 13u);
    EXPECT_EQ(g.height, 7u);
    EXPECT_EQ(g.luma.size(), 91u);
}

TEST(Luma, EveryColourFollowsTheIntegerRule) {
    // All 2^24 colours, with a varying alpha, through the fast path and its tail (an odd count).
    Image img = Image::blank(4097, 4096);
    for (std::uint32_t c = 0; c < (1u << 24); ++c) {
        std::uint8_t* p = img.rgba.data() + std::size_t{c} * 4;
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c >> 16);
        p[3] = static_cast<std::uint8_t>(c * 7);
    }
    const GrayImage g = to_luma(img);
    std::size_t wrong = 0;
    for (std::uint32_t c = 0; c < (1u << 24); ++c) {
        const std::uint32_t r = c & 0xFF, gr = (c >> 8) & 0xFF, b = c >> 16;
        if (g.luma[c] != (2126u * r + 7152u * gr + 722u * b) / 10000u) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Luma, BandOfRows) {
    const Image img = pattern_image(13, 9);
    const GrayImage whole = to_luma(img);
    const struct {
        std::uint32_t first, rows, want_rows;
    } cases[] = {{0, 9, 9}, {4, 5, 5}, {4, 100, 5}, {8, 1, 1}, {9, 3, 0}, {20, 3, 0}, {3, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << "+" << c.rows);
        const GrayImage band = to_luma(img, c.first, c.rows);
        EXPECT_EQ(band.width, 13u);
        ASSERT_EQ(band.height, c.want_rows);
        ASSERT_EQ(band.luma.size(), std::size_t{13} * c.want_rows);
        EXPECT_TRUE(std::equal(band.luma.begin(), band.luma.end(),
                               whole.luma.begin() + std::size_t{13} * std::min(c.first, 9u)));
    }
}

// A rectangle's luma is the luma of the same crop, however the rectangle meets the picture's
// edges, and so is the view of that rectangle in the whole picture's luma; widths that are not
// a multiple of four take the single-pixel tail. Tall enough that the rows are split over
// threads.
TEST(Luma, RectangleIsTheLumaOfTheCrop) {
    const Image img = pattern_image(37, 700);
    const GrayImage whole = to_luma(img);
    const struct {
        std::uint32_t x, y, width, height;
    } cases[] = {{0, 0, 37, 700}, {5, 3, 9, 600},   {30, 650, 100, 100},
                 {36, 699, 1, 1}, {37, 0, 4, 4},    {0, 700, 4, 4},
                 {3, 4, 0, 5},    {100, 900, 3, 3}, {1, 2, 35, 697}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.x << "," << c.y << " " << c.width << "x" << c.height);
        const GrayImage want = to_luma(crop(img, c.x, c.y, c.width, c.height));
        const GrayImage got = to_luma(img, c.x, c.y, c.width, c.height);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.luma, want.luma);
        // The same rectangle of the whole picture's luma, where it lies.
        const GrayView view = crop_view(whole, c.x, c.y, c.width, c.height);
        ASSERT_EQ(view.width, want.width);
        ASSERT_EQ(view.height, want.height);
        EXPECT_EQ(view.stride, 37u);
        std::vector<std::uint8_t> rows;
        for (std::uint32_t y = 0; y < view.height; ++y)
            rows.insert(rows.end(), view.row(y), view.row(y) + view.width);
        EXPECT_EQ(rows, want.luma);
    }
}

// 3 x 2 picture whose red channel numbers the pixels:  a b c / d e f.
Image lettered() {
    Image img = Image::blank(3, 2);
    for (std::uint32_t i = 0; i < 6; ++i) {
        img.rgba[i * 4] = static_cast<std::uint8_t>('a' + i);
        img.rgba[i * 4 + 3] = 255;
    }
    return img;
}

std::string letters(const Image& img) {
    std::string s;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        if (y) s += '/';
        for (std::uint32_t x = 0; x < img.width; ++x) s += static_cast<char>(img.pixel(x, y)[0]);
    }
    return s;
}

TEST(Transforms, FlipsAndQuarterTurns) {
    const Image src = lettered();
    EXPECT_EQ(letters(flip_horizontal(src)), "cba/fed");
    EXPECT_EQ(letters(flip_vertical(src)), "def/abc");
    EXPECT_EQ(letters(rotate90(src)), "da/eb/fc");
    EXPECT_EQ(letters(rotate180(src)), "fed/cba");
    EXPECT_EQ(letters(rotate270(src)), "cf/be/ad");
    EXPECT_EQ(flip_vertical(flip_horizontal(src)), rotate180(src));
    EXPECT_EQ(rotate270(rotate90(src)), src);
    EXPECT_EQ(rotate90(rotate90(rotate90(rotate90(src)))), src);
    // Order matters: flip then turn differs from turn then flip.
    EXPECT_NE(rotate90(flip_horizontal(src)), flip_horizontal(rotate90(src)));
    const Image big = pattern_image(37, 11, false);
    EXPECT_EQ(rotate90(big).width, 11u);
    EXPECT_EQ(rotate270(rotate90(big)), big);
}

TEST(RoundCorners, CircleRuleAndClamping) {
    Image img = kelvo::testing::solid_image(40, 30, 9, 8, 7, 255);
    round_image_corners(img, 10);
    auto alpha = [&](std::uint32_t x, std::uint32_t y) { return img.pixel(x, y)[3]; };
    const std::uint32_t r = 39, b = 29;  // last column and row
    // Examples: (3, 3) keeps its alpha (49 + 49 = 98), (2, 3) and (0, 9) lose it.
    EXPECT_EQ(alpha(3, 3), 255);
    EXPECT_EQ(alpha(2, 3), 0);
    EXPECT_EQ(alpha(0, 9), 0);
    EXPECT_EQ(alpha(0, 10), 255);
    // The same in the mirrored corners.
    EXPECT_EQ(alpha(r - 3, 3), 255);
    EXPECT_EQ(alpha(r - 2, 3), 0);
    EXPECT_EQ(alpha(3, b - 3), 255);
    EXPECT_EQ(alpha(r - 2, b - 3), 0);
    EXPECT_EQ(alpha(r, b - 9), 0);
    EXPECT_EQ(alpha(20, 0), 255);
    EXPECT_EQ(img.pixel(0, 0)[0], 9);  // colour kept

    Image same = pattern_image(5, 5);
    const Image before = same;
    round_image_corners(same, 0);
    EXPECT_EQ(same, before);

    // A radius beyond the picture is clamped to half the shorter side (here 1).
    Image tiny = kelvo::testing::solid_image(5, 3, 1, 1, 1, 255);
    round_image_corners(tiny, 1000);
    EXPECT_EQ(tiny.pixel(0, 0)[3], 0);
    EXPECT_EQ(tiny.pixel(1, 0)[3], 255);
    EXPECT_EQ(tiny.pixel(4, 2)[3], 0);
    EXPECT_EQ(tiny.pixel(2, 1)[3], 255);
    Image line = kelvo::testing::solid_image(1, 1, 1, 1, 1, 255);
    round_image_corners(line, 50);
    EXPECT_EQ(line.pixel(0, 0)[3], 255);
}

}  // namespace
