// The long picture's preview on its own: kept up to date from the rows a step changed, it is
// always what shrinking the whole picture gives, and the rows it hands out since a revision,
// laid over what was handed out before, make it.
#include <gtest/gtest.h>

#include <random>

#include "image/image.hpp"
#include "shrunk_reference.hpp"
#include "utils/scrollscreen/screen/preview.hpp"

namespace {

namespace screen = nv_screenshot_lib::utils::scrollscreen::screen;
using kelvo::image::Image;
using long_capture_test::shrunk;

Image noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Image img = Image::blank(width, height);
    std::mt19937 rng(seed);
    for (auto& b : img.rgba) b = static_cast<std::uint8_t>(rng());
    return img;
}

// The picture grown by `rows` noisy rows, its last `rewritten` rows redrawn too (a seam).
Image grown(Image picture, std::uint32_t rows, std::uint32_t rewritten, std::uint32_t seed) {
    const Image more = noise(picture.width, rows + rewritten, seed);
    const std::uint32_t keep = picture.height - rewritten;
    picture.rgba.resize(std::size_t{keep} * picture.stride());
    picture.rgba.insert(picture.rgba.end(), more.rgba.begin(), more.rgba.end());
    picture.height = keep + rows + rewritten;
    return picture;
}

TEST(LongCapturePreview, StepsKeepItWhatShrinkingTheWholePictureGives) {
    struct Case {
        const char* name;
        std::uint32_t width, height, factor;
        std::uint32_t rows, rewritten;  // per step
    };
    const Case cases[] = {
        {"no shrinking", 40, 30, 1, 7, 3},
        {"a factor that divides nothing", 103, 61, 7, 13, 22},
        {"steps smaller than a block", 96, 50, 8, 3, 2},
        {"steps that rewrite nothing above them", 64, 64, 4, 16, 0},
        {"a block wider than the picture", 5, 12, 9, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image picture = noise(c.width, c.height, 1);
        screen::PicturePreview preview;
        std::uint64_t revision = 10;
        ASSERT_TRUE(preview.reset(picture, c.factor, revision).ok());
        // What a page holds: the rows fetched since its last revision laid over its own.
        std::vector<std::uint8_t> page;
        std::uint64_t seen = 0;
        std::uint32_t first_changed = 0;
        for (std::uint32_t step = 0; step < 12; ++step) {
            SCOPED_TRACE(step);
            auto band = preview.since(seen);
            const std::size_t row_bytes = std::size_t{band.preview_width} * 4;
            ASSERT_EQ(band.rgba.size(), std::size_t{band.rows} * row_bytes);
            ASSERT_EQ(band.y + band.rows, band.preview_height);
            page.resize(std::size_t{band.y} * row_bytes);
            page.insert(page.end(), band.rgba.begin(), band.rgba.end());
            seen = band.revision;
            EXPECT_EQ(band.width, picture.width);
            EXPECT_EQ(band.height, picture.height);
            ASSERT_TRUE(page == shrunk(picture, c.factor).rgba);
            // From the block row of the first row the step changed.
            EXPECT_EQ(band.y, first_changed);

            const std::uint32_t unchanged = picture.height - c.rewritten;
            first_changed = unchanged / c.factor;
            picture = grown(std::move(picture), c.rows, c.rewritten, step + 2);
            ASSERT_TRUE(preview.update(picture, unchanged, ++revision).ok());
        }
        // Fetched again from nothing, or from a revision it never gave: all of it.
        for (std::uint64_t since : {std::uint64_t{0}, revision + 1}) {
            auto all = preview.since(since);
            EXPECT_EQ(all.y, 0u);
            EXPECT_TRUE(all.rgba == shrunk(picture, c.factor).rgba);
        }
        EXPECT_EQ(preview.since(revision).rows, 0u);
    }
}

TEST(LongCapturePreview, AStepThatReplacesThePictureOrMakesItTooTallMakesItAgainWhole) {
    screen::PicturePreview preview;
    Image picture = noise(30, 20, 3);
    ASSERT_TRUE(preview.reset(picture, 2, 1).ok());
    const auto first = preview.since(0);

    // Another width (a frame that did not match replaced the picture): whole again.
    Image other = noise(24, 40, 4);
    ASSERT_TRUE(preview.update(other, 20, 2).ok());
    auto band = preview.since(first.revision);
    EXPECT_EQ(band.y, 0u);
    EXPECT_TRUE(band.rgba == shrunk(other, 2).rgba);

    // Taller than a preview may be at its factor: the factor doubles until it fits.
    Image tall = noise(24, screen::kMaxPreviewRows * 2 + 5, 5);
    ASSERT_TRUE(preview.update(tall, 40, 3).ok());
    EXPECT_EQ(preview.factor(), 4u);
    EXPECT_LE(preview.height(), screen::kMaxPreviewRows);
    band = preview.since(2);
    EXPECT_EQ(band.y, 0u);
    EXPECT_TRUE(band.rgba == shrunk(tall, 4).rgba);
}

TEST(LongCapturePreview, AGrowingPictureDoublesTheFactorToStayWithinItsRows) {
    screen::PicturePreview preview;
    Image picture = noise(40, 30, 6);
    ASSERT_TRUE(preview.reset(picture, 3, 1, 16).ok());
    EXPECT_EQ(preview.factor(), 3u);
    std::uint64_t revision = 1;
    for (std::uint32_t step = 0; step < 10; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t unchanged = picture.height - 4;
        picture = grown(std::move(picture), 9, 4, 20 + step);
        ASSERT_TRUE(preview.update(picture, unchanged, ++revision).ok());
        EXPECT_LE(preview.height(), 16u);
        // Never more than it needs: a factor half as large would not fit.
        EXPECT_GT((picture.height + preview.factor() / 2 - 1) / (preview.factor() / 2), 16u);
        EXPECT_TRUE(preview.since(0).rgba == shrunk(picture, preview.factor()).rgba);
    }
    EXPECT_EQ(preview.factor(), 12u);
}

TEST(LongCapturePreview, TheFactorShowsThePictureAtMostAsWideAsThePreview) {
    const struct {
        std::uint32_t width;
        double shown;
        std::uint32_t factor;
    } cases[] = {{1920, 300, 7}, {1920, 375, 6}, {300, 300, 1}, {200, 300, 1},
                 {301, 300, 2},  {800, 0, 800},  {800, -5, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(screen::preview_factor(c.width, c.shown), c.factor);
    }
    // Twice the rows shown, within the most a preview may have.
    EXPECT_EQ(screen::preview_rows_for(1080), 2160u);
    EXPECT_EQ(screen::preview_rows_for(1200.5), 2401u);
    EXPECT_EQ(screen::preview_rows_for(20000), screen::kMaxPreviewRows);
    EXPECT_EQ(screen::preview_rows_for(0), screen::kMaxPreviewRows);
}

}  // namespace
