// The long picture with its left-behind rows packed: stitching onto it is stitching onto the
// whole picture (the same lines, outcomes and pixels, step after step), the packed rows hold no
// memory, and every way to the whole picture gives it back exactly, also after the picture has
// grown past the rows reserved for it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "synthetic_page.hpp"
#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"
#include "utils/scrollscreen/screen/long_picture.hpp"

namespace {

namespace screen = nv_screenshot_lib::utils::scrollscreen::screen;
namespace st = nv_screenshot_lib::utils::scrollscreen::image_stitcher;
using kelvo::image::Image;
using kelvo::testing::PageContent;

// How many of the pages wholly inside the picture's rows [from, to) hold memory.
std::size_t resident_pages(const Image& picture, std::uint32_t from, std::uint32_t to) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto* base = picture.rgba.data();
    const std::uintptr_t a =
        (reinterpret_cast<std::uintptr_t>(base + std::size_t{from} * picture.stride()) + page - 1) /
        page * page;
    const std::uintptr_t b =
        reinterpret_cast<std::uintptr_t>(base + std::size_t{to} * picture.stride()) / page * page;
    if (b <= a) return 0;
    std::vector<unsigned char> in((b - a) / page);
    EXPECT_EQ(::mincore(reinterpret_cast<void*>(a), b - a, in.data()), 0);
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

Image rows_of(const Image& picture, std::uint32_t from, std::uint32_t to) {
    return kelvo::image::crop(picture, 0, from, picture.width, to - from);
}

struct Step {
    bool ok = false;
    std::string error;
    st::PairOutcome outcome{};
    std::uint32_t unchanged = 0;
    std::vector<std::string> lines;
};

Step stitch(Image& onto, const Image& frame) {
    Step s;
    std::atomic<std::int32_t> cache{0};
    const st::StitchEnvironment env{nullptr, &cache,
                                    [&](std::string_view l) { s.lines.emplace_back(l); },
                                    &s.unchanged, &s.outcome};
    auto done = st::stitch_onto(onto, frame, 1.0f, env);
    s.ok = done.ok();
    if (!done) s.error = done.error();
    return s;
}

TEST(LongPicture, StitchingOntoItIsStitchingOntoTheWholePicture) {
    constexpr int kCaptures = 5;
    std::mt19937 rnd(7);
    for (int capture = 0; capture < kCaptures; ++capture) {
        kelvo::testing::PageSpec spec;
        spec.width = capture % 2 ? 480 : 640;
        spec.header = capture % 3 == 0 ? 0 : 30;
        spec.footer = capture % 3 == 0 ? 0 : 16;
        spec.content = capture % 3 == 1 ? PageContent::Table : PageContent::Mixed;
        spec.seed = 100 + capture;
        const std::uint32_t frame = 180 + 20 * (capture % 3);
        const std::uint32_t view = frame - spec.header - spec.footer;
        // From the last frame taken: mostly steps of a fifth of the view or so, some of a few
        // rows, some that do not move, and some back up (refused: a frame inside the picture).
        constexpr int kSteps = 40;
        spec.content_height = kSteps * (2 * view / 5) + view;
        const auto page = kelvo::testing::make_page(spec);
        SCOPED_TRACE(::testing::Message() << "capture " << capture);

        Image whole = kelvo::testing::frame_at(page, frame, 0, {1, spec.seed});
        screen::LongPicture packed(whole);
        std::uint32_t taken = 0;
        for (int i = 1; i <= kSteps; ++i) {
            const std::uint32_t kind = rnd() % 10;
            const std::uint32_t offset = kind == 0   ? taken
                                         : kind == 1 ? taken + 1 + rnd() % 9
                                         : kind == 2 && taken > 40
                                             ? taken - 30
                                             : taken + view / 5 + rnd() % (view / 5);
            SCOPED_TRACE(::testing::Message() << "frame at " << offset);
            const Image next = kelvo::testing::frame_at(page, frame, offset,
                                                        {1, spec.seed + static_cast<unsigned>(i)});
            const Step expected = stitch(whole, next);
            ASSERT_TRUE(packed.prepare_for(next).ok());
            const Step got = stitch(packed.image(), next);
            ASSERT_EQ(got.ok, expected.ok) << got.error << " / " << expected.error;
            EXPECT_EQ(got.error, expected.error);
            EXPECT_EQ(got.outcome, expected.outcome);
            EXPECT_EQ(got.unchanged, expected.unchanged);
            ASSERT_EQ(got.lines, expected.lines);
            if (got.ok) taken = offset;
            packed.pack();
            // Outside the packed rows the picture is the whole one; the packed rows keep no
            // memory and come back exactly.
            ASSERT_EQ(packed.height(), whole.height);
            const std::uint32_t a = packed.packed_begin(), b = packed.packed_end();
            if (b > a && (i % 10 == 0 || i == kSteps)) {
                EXPECT_GE(a, frame);
                EXPECT_LE(b + 2 * frame, whole.height);
                EXPECT_TRUE(rows_of(packed.image(), 0, a) == rows_of(whole, 0, a));
                EXPECT_TRUE(rows_of(packed.image(), b, whole.height) ==
                            rows_of(whole, b, whole.height));
                EXPECT_EQ(resident_pages(packed.image(), a, b), 0u);
            }
        }
        EXPECT_GT(packed.packed_end(), packed.packed_begin()) << "nothing was packed";
        EXPECT_LT(packed.packed_bytes() * 2,
                  std::size_t{packed.packed_end() - packed.packed_begin()} * whole.stride());
        auto back = packed.whole();
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(*back == whole);
        // A preview made anew from the packed picture is the whole picture's.
        screen::PicturePreview from_packed, from_whole;
        ASSERT_TRUE(from_packed.reset(packed.rows(), 5, 1).ok());
        ASSERT_TRUE(from_whole.reset(whole, 5, 1).ok());
        EXPECT_TRUE(from_packed.since(0).rgba == from_whole.since(0).rgba);
        // Row by row from anywhere, in contiguous pieces, in order.
        for (std::uint32_t from :
             {0u, packed.packed_begin() + 7, packed.packed_end() - 1, packed.packed_end() + 3}) {
            SCOPED_TRACE(from);
            std::uint32_t next_row = from;
            auto read = packed.rows().read(from, [&](std::uint32_t y, std::uint32_t n,
                                                     const std::uint8_t* p) {
                ASSERT_EQ(y, next_row);
                EXPECT_TRUE(std::equal(p, p + std::size_t{n} * whole.stride(), whole.pixel(0, y)));
                next_row = y + n;
            });
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(next_row, whole.height);
        }
    }
}

TEST(LongPicture, AFrameOfAnotherSizeGetsTheWholePictureBack) {
    const Image frame = kelvo::testing::frame_at(
        kelvo::testing::make_page({.width = 64, .content_height = 4000, .header = 0, .footer = 0}),
        200, 0);
    screen::LongPicture packed(frame);
    // Grown by hand to twelve frames of rows, each row its own colour.
    Image& image = packed.image();
    const std::uint32_t rows = 12 * 200;
    image.rgba.resize(std::size_t{rows} * image.stride());
    image.height = rows;
    for (std::uint32_t y = 200; y < rows; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c) image.pixel(x, y)[c] = static_cast<std::uint8_t>(y + c);
    const Image whole = image;
    packed.pack();
    ASSERT_GT(packed.packed_end(), packed.packed_begin());
    // A taller frame: the stitch must see every row.
    const Image taller = Image::blank(64, 300);
    ASSERT_TRUE(packed.prepare_for(taller).ok());
    EXPECT_EQ(packed.packed_end(), packed.packed_begin());
    EXPECT_TRUE(packed.image() == whole);
    // Packing goes on from there, the taller frame's rows kept at the top.
    packed.pack();
    EXPECT_GE(packed.packed_begin(), 300u);
    EXPECT_TRUE(*packed.whole() == whole);
}

TEST(LongPicture, APictureThatOutgrowsItsReservedRowsKeepsItsPackedRowsOutOfMemory) {
    // Narrow: the rows reserved up front are soon used up, and the pixels move.
    const std::uint32_t width = 16, frame = 512;
    screen::LongPicture packed(Image::blank(width, frame));
    Image& image = packed.image();
    Image whole = image;
    const std::uint8_t* first_place = image.rgba.data();
    bool moved = false;
    while (image.height < 70000) {
        const std::uint32_t from = image.height, to = from + 500;
        image.rgba.resize(std::size_t{to} * image.stride());
        whole.rgba.resize(image.rgba.size());
        image.height = whole.height = to;
        for (std::uint32_t y = from; y < to; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c) {
                    const auto v = static_cast<std::uint8_t>((y * 7 + x * 3 + c) % 251);
                    image.pixel(x, y)[c] = v;
                    whole.pixel(x, y)[c] = v;
                }
        moved = moved || image.rgba.data() != first_place;
        packed.pack();
        EXPECT_EQ(resident_pages(image, packed.packed_begin(), packed.packed_end()), 0u);
    }
    EXPECT_TRUE(moved);
    auto back = packed.whole();
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == whole);
}

}  // namespace
