// Lanczos3 against ImageMagick's Lanczos filter, its border and alpha behaviour, and area
// averaging for thumbnails.
#include <gtest/gtest.h>

#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "support/images.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::image;
using namespace kelvo::platform;
using kelvo::testing::max_channel_difference;
using kelvo::testing::pattern_image;
using kelvo::testing::solid_image;

// Each case writes a pattern as PNG, lets ImageMagick and resize_lanczos3 scale the same pixels,
// and compares the two results channel by channel.
TEST(Lanczos3, WithinOneLevelOfImageMagick) {
    if (!kelvo::testing::program_exists("convert")) GTEST_FAIL() << "ImageMagick is missing";
    struct Case {
        // Source width and height, then target width and height; the two sides scale
        // independently.
        std::uint32_t sw, sh, dw, dh;
    };
    const Case cases[] = {
        {300, 200, 150, 100},  // halving
        {301, 199, 123, 77},   // odd factors
        {64, 48, 150, 97},     // enlarging
        {200, 100, 200, 37},   // one side only
        {90, 60, 250, 20},     // wider and much lower
        {960, 540, 480, 270},
        // Device frames: a 1080p capture into the screen area of a laptop frame at scale 1,
        // and a phone frame's picture enlarged to its canvas at scale 1.5.
        {1920, 1080, 1439, 898},
        {390, 788, 585, 1182},
    };
    kelvo::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Image src = pattern_image(c.sw, c.sh, true, c.sw);
        ASSERT_TRUE(write_image_file(dir / "src.png", src, PngSpeed::Fast));
        // The "!" forces the exact size: without it 200x100 into 200x37 would keep its proportions
        // and come out as 74x37. PNG32 keeps the reference in RGBA even where a smaller PNG type
        // would do.
        ASSERT_EQ(kelvo::testing::run_program(
                      {"convert", (dir / "src.png").string(), "-filter", "Lanczos", "-resize",
                       std::to_string(c.dw) + "x" + std::to_string(c.dh) + "!",
                       "PNG32:" + (dir / "ref.png").string()}),
                  0);
        auto ref = read_image_file(dir / "ref.png");
        ASSERT_TRUE(ref) << ref.error();
        auto ours = resize_lanczos3(src, c.dw, c.dh);
        ASSERT_TRUE(ours) << ours.error();
        EXPECT_LE(max_channel_difference(*ours, *ref), 1);
        // A negative result would slip through the upper bound alone, so it is ruled out here.
        EXPECT_GE(max_channel_difference(*ours, *ref), 0);
    }
}

// Near a border part of the filter falls outside the picture. Unless the remaining weights still
// sum to one, the edges would turn darker or lighter than the rest, so the comparison is exact and
// covers shrinking, enlarging and both at once.
TEST(Lanczos3, FlatPicturesStayFlatUpToTheBorders) {
    const Image src = solid_image(17, 9, 10, 200, 30, 255);
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
        {1, 1}, {3, 2}, {16, 9}, {18, 10}, {120, 5}};
    for (auto [w, h] : sizes) {
        auto out = resize_lanczos3(src, w, h);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, solid_image(w, h, 10, 200, 30, 255)) << w << "x" << h;
    }
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
    // Left half opaque red, right half transparent green: no green may appear anywhere.
    Image src = Image::blank(20, 4);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 20; ++x) {
            std::uint8_t* p = src.pixel(x, y);
            if (x < 10) {
                p[0] = 255;
                p[3] = 255;
            } else {
                // Alpha is left at zero here, so this green is stored but invisible. A filter that
                // mixed the channels without weighting them by alpha would carry it across the
                // edge at column 10.
                p[1] = 255;
            }
        }
    }
    // Two widths shrink and one enlarges. The height stays at 4 and all source rows are equal, so
    // looking at row 1 is enough.
    for (std::uint32_t w : {9u, 13u, 40u}) {
        auto out = resize_lanczos3(src, w, 4);
        ASSERT_TRUE(out);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = out->pixel(x, 1);
            EXPECT_EQ(p[1], 0) << "column " << x << " of " << w;
            // Partly covered pixels must still be full red: the edge may lower alpha but not
            // darken the colour. At alpha 0 red is not checked, though green must be 0 even there.
            if (p[3] > 0) {
                EXPECT_EQ(p[0], 255) << "column " << x << " of " << w;
            }
        }
        EXPECT_EQ(out->pixel(0, 0)[3], 255);
        EXPECT_EQ(out->pixel(w - 1, 0)[3], 0);
    }
}

TEST(Resize, RefusesEmptySizes) {
    const Image src = pattern_image(4, 4);
    EXPECT_FALSE(resize_lanczos3(src, 0, 4));
    EXPECT_FALSE(resize_area(src, 4, 0));
    EXPECT_FALSE(resize_lanczos3(Image{}, 4, 4));
    EXPECT_FALSE(resize_area(Image{}, 4, 4));
    // The same size gives back the source exactly, with no rounding from filtering.
    EXPECT_EQ(*resize_lanczos3(src, 4, 4), src);
}

Image row_of(std::initializer_list<int> reds) {
    Image img = Image::blank(static_cast<std::uint32_t>(reds.size()), 1);
    std::uint32_t x = 0;
    for (int r : reds) {
        img.pixel(x, 0)[0] = static_cast<std::uint8_t>(r);
        // The increment belongs to this second write, so that red and alpha land in the same
        // pixel.
        img.pixel(x++, 0)[3] = 255;
    }
    return img;
}

std::vector<int> reds(const Image& img) {
    std::vector<int> out;
    for (std::uint32_t x = 0; x < img.width; ++x) out.push_back(img.pixel(x, 0)[0]);
    return out;
}

// Source column x falls into target column floor(x * target / source), and each target is the
// plain mean of its columns: 10, 20, 30 give 20 and 40, 50 give 45. When enlarging, 2 to 4
// columns, that rule would leave targets 1 and 3 empty; the expected row repeats the source pixel
// instead.
TEST(AreaAverage, EachSourcePixelCountsOnce) {
    struct Case {
        Image src;
        std::uint32_t width;
        std::vector<int> want;
    };
    const Case cases[] = {
        // floor(x * 2 / 5): 0 0 0 1 1
        {row_of({10, 20, 30, 40, 50}), 2, {20, 45}},
        {row_of({0, 1, 0, 1}), 2, {1, 1}},  // means of 0.5 round up
        {row_of({0, 0, 0, 9}), 1, {2}},     // 2.25
        {row_of({7, 200}), 4, {7, 7, 200, 200}},
        {row_of({1, 2, 3}), 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        auto out = resize_area(c.src, c.width, 1);
        ASSERT_TRUE(out);
        EXPECT_EQ(reds(*out), c.want);
    }
    // Two dimensions: a 4 x 4 checker of 0 and 100 averages to 50, alpha too.
    Image checker = Image::blank(4, 4);
    // Every 2 x 2 block holds two pixels of 100 and two of 0, so each channel is 200 / 4 = 50.
    // Colour is averaged without regard to alpha, unlike in Lanczos3: weighting by alpha would
    // give 100.
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint8_t v = (x + y) % 2 ? 100 : 0;
            std::uint8_t* p = checker.pixel(x, y);
            p[0] = p[1] = p[2] = p[3] = v;
        }
    }
    auto half = resize_area(checker, 2, 2);
    ASSERT_TRUE(half);
    EXPECT_EQ(*half, solid_image(2, 2, 50, 50, 50, 50));
    // 1920 / 228 is about 8.4, so the blocks are 8 or 9 columns wide. A flat picture stays flat
    // only if each sum is divided by its own block's pixel count.
    auto thumb = resize_area(solid_image(1920, 1080, 3, 4, 5, 255), 228, 128);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, solid_image(228, 128, 3, 4, 5, 255));
}

}  // namespace
