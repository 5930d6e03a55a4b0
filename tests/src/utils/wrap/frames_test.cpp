// The device-frame table, frame names and addresses, the pixel conversions and the layouts and
// compositions of computer and phone frames, without windows or monitors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frame_pictures.hpp"
#include "image/image.hpp"
#include "utils/wrap/compose.hpp"
#include "utils/wrap/frames.hpp"

namespace {

namespace wrap = nv_screenshot_lib::utils::wrap;
using kelvo::image::Image;
using namespace wrap_test;
using kelvo::fakes::at;
using kelvo::fakes::solid;

// ---- the table -------------------------------------------------------------------------------

TEST(DeviceFrameTable, HoldsTheFifteenModelsAndMatchesWholeNamesOnly) {
    // ASSERT_EQ ends the test at a wrong count, so adding or dropping a model means changing this
    // number too.
    ASSERT_EQ(wrap::device_frame_models().size(), 15u);
    auto phone = wrap::find_device_frame_model("iPhone13ProMax.png");
    ASSERT_TRUE(phone.ok());
    // Table sizes are fractional and unscaled. The 787.5 here is what later makes truncating and
    // rounding up give different heights.
    EXPECT_EQ(phone->frame_width, 390.0);
    EXPECT_EQ(phone->frame_height, 787.5);
    auto dell = wrap::find_device_frame_model("Dell.png");
    ASSERT_TRUE(dell.ok());
    EXPECT_EQ(dell->frame_height, 1489.75);
    // Each miss stays close to a real key: other letter case, no extension, another extension, a
    // trailing space, an upper-case extension. A lookup that trims, folds case or matches prefixes
    // would fail here.
    for (const char* miss : {"iphone13promax.png", "iPhone13ProMax", "iPhone13ProMax.jpg",
                             "iPhone13ProMax.png ", "MacBookPro13.PNG", ""}) {
        auto r = wrap::find_device_frame_model(miss);
        ASSERT_FALSE(r.ok()) << miss;
        // The whole message is compared, so rewording the error breaks this test.
        EXPECT_EQ(r.error(), "未找到对应的模型配置") << miss;
    }
}

TEST(DeviceFrameNames, OnlyPlainFileNamesPass) {
    // Spaces, non-ASCII letters, several single dots and a leading dot are all allowed.
    for (const char* ok : {"MacBookPro13.png", "我的 手机mobile.jpeg", "a.b.c.png", ".hidden.png"})
        EXPECT_TRUE(wrap::check_wrap_name(ok).ok()) << ok;
    // These are std::string rather than const char* because one name holds a NUL byte: the
    // explicit length 7 keeps the part after it, where a C string would end at "a". Two dots in a
    // row are refused even inside a name, as in "x..png".
    for (std::string bad :
         {std::string(""), std::string("."), std::string(".."), std::string("../store.json"),
          std::string("a/b.png"), std::string("a\\b.png"), std::string("x..png"),
          std::string("a\0b.png", 7), std::string(256, 'a')}) {
        auto r = wrap::check_wrap_name(bad);
        ASSERT_FALSE(r.ok()) << bad;
        // Only a part of the message is required, so the error may carry further detail around it.
        EXPECT_NE(r.error().find("无效的模型文件名"), std::string::npos);
    }
}

TEST(DeviceFrameNames, AddressesArePercentEncoded) {
    const std::string base = "https://static.example/zu-vurerodudu/static";
    // The base goes in unchanged, its slashes and colon included; only the name is encoded.
    EXPECT_EQ(wrap::frame_url(base, "MacBookPro13.png"), base + "/wrappers/MacBookPro13.png");
    // Encoding works on UTF-8 bytes, so each of the two Chinese characters becomes three escapes.
    // The space turns into %20, not a plus sign, and a real plus into %2B. An unescaped ? or #
    // would end the path and cut the name short.
    EXPECT_EQ(wrap::frame_url(base, "华为 a+b?#.png"),
              base + "/wrappers/%E5%8D%8E%E4%B8%BA%20a%2Bb%3F%23.png");
}

// ---- conversions -----------------------------------------------------------------------------

TEST(PixelConversions, TruncateClampAndTreatNanAsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        std::uint32_t size, up;
        std::int32_t coordinate;
        std::int64_t offset;
    };
    // Every conversion saturates at the limits of its type: 5e9 gives the largest uint32 and int32
    // but fits an int64 unchanged. Negative sizes become 0, while coordinates and offsets keep the
    // sign and drop the fraction toward zero, so -3.7 gives -3, not -4. Only the second column
    // rounds up, 898.25 to 899.
    const Case cases[] = {
        {898.25, 898, 899, 898, 898},
        {-3.7, 0, 0, -3, -3},
        {1181.25, 1181, 1182, 1181, 1181},
        {5e9, 4294967295u, 4294967295u, 2147483647, 5000000000},
        {-5e9, 0, 0, -2147483647 - 1, -5000000000},
        {nan, 0, 0, 0, 0},
        {inf, 4294967295u, 4294967295u, 2147483647, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap::as_size(c.v), c.size) << c.v;
        EXPECT_EQ(wrap::as_rounded_up_size(c.v), c.up) << c.v;
        EXPECT_EQ(wrap::as_coordinate(c.v), c.coordinate) << c.v;
        EXPECT_EQ(wrap::as_offset(c.v), c.offset) << c.v;
    }
}

TEST(PixelConversions, CornerRadiusDependsOnTheIphonePrefixAndTheScale) {
    // The base radius is 30 for names starting with "iPhone" and 10 for others, times the scale:
    // 30 * 1.5 = 45 and 10 * 1.5 = 15. The prefix is case-sensitive and must be complete, so
    // "iphone13.png" and "iPhon" get the small radius.
    EXPECT_EQ(wrap::corner_radius("iPhone16ProMax.png", 1.5), 45u);
    EXPECT_EQ(wrap::corner_radius("ipadPro11.png", 1.5), 15u);
    EXPECT_EQ(wrap::corner_radius("iPhone13ProMax.png", 1.0), 30u);
    EXPECT_EQ(wrap::corner_radius("iphone13.png", 1.0), 10u);
    EXPECT_EQ(wrap::corner_radius("iPhon", 2.0), 20u);
}

// ---- computer frames -----------------------------------------------------------------------

TEST(PcFrameLayout, ScalesAndTruncatesTheTableGeometry) {
    auto m = *wrap::find_device_frame_model("MacBookPro13.png");
    struct Case {
        double s;
        std::uint32_t cw, ch, sw, sh;
        std::int64_t sx, sy;
    };
    // The fraction has to survive until after scaling. At 1.5 the top offset is 164, yet a 109
    // truncated first would give 163.5 and so 163; at 1.25 the left offset is 318, where 254 *
    // 1.25 = 317.5 would give 317. The canvas truncates as well: 1950 * 1.25 = 2437.5 becomes
    // 2437.
    for (const Case& c :
         {Case{1.0, 1950, 1170, 1439, 898, 254, 109}, Case{1.5, 2925, 1755, 2158, 1347, 381, 164},
          Case{1.25, 2437, 1462, 1798, 1122, 318, 136}}) {
        auto l = wrap::pc_frame_layout(m, c.s);
        EXPECT_EQ(l.canvas_width, c.cw) << c.s;
        EXPECT_EQ(l.canvas_height, c.ch) << c.s;
        EXPECT_EQ(l.screen_width, c.sw) << c.s;
        EXPECT_EQ(l.screen_height, c.sh) << c.s;
        EXPECT_EQ(l.screen_x, c.sx) << c.s;
        EXPECT_EQ(l.screen_y, c.sy) << c.s;
    }
}

TEST(PcFrameLayout, FitKeepsTheAspectRatio) {
    // The smaller of the two ratios wins: 1170 / 2341 is just under 1950 / 3900, so the width
    // comes to 3900 * 1170 / 2341 = 1949.17, cut to 1949.
    EXPECT_EQ(wrap::fit_within(3900, 2341, 1950, 1170),
              (std::pair<std::uint32_t, std::uint32_t>{1949, 1170}));
    EXPECT_EQ(wrap::fit_within(1950, 1170, 1950, 1170),
              (std::pair<std::uint32_t, std::uint32_t>{1950, 1170}));
    // Smaller pictures are enlarged to fill the box, here by 2.
    EXPECT_EQ(wrap::fit_within(975, 585, 1950, 1170),
              (std::pair<std::uint32_t, std::uint32_t>{1950, 1170}));
    // The height would be 1 * 100 / 4000 = 0.025; it is held at 1 so that a side never vanishes.
    EXPECT_EQ(wrap::fit_within(4000, 1, 100, 100),
              (std::pair<std::uint32_t, std::uint32_t>{100, 1}));
}

TEST(PcFrameComposition, ShowsTheCaptureThroughTheFrameAtTheExactOffsets) {
    auto m = *wrap::find_device_frame_model("MacBookPro13.png");
    auto layout = wrap::pc_frame_layout(m, 1.0);
    // The hole is larger than the capture's area, so the capture's own edges can be probed.
    Image frame = frame_with_hole(1950, 1170, 200, 80, 1550, 970);
    auto out = wrap::compose_pc_frame(solid(1920, 1080, kRed), frame, layout);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_EQ(out->width, 1950u);
    ASSERT_EQ(out->height, 1170u);
    EXPECT_EQ(at(*out, 10, 10), kGrey);
    // Pixel pairs on either side of each edge pin the area to the pixel. Column 253 lies inside
    // the hole, which starts at 200, but left of the capture, so nothing covers it.
    EXPECT_EQ(at(*out, 253, 500), kClear);
    EXPECT_EQ(at(*out, 254, 500), kRed);
    EXPECT_EQ(at(*out, 1692, 500), kRed);  // 254 + 1439 - 1
    EXPECT_EQ(at(*out, 1693, 500), kClear);
    EXPECT_EQ(at(*out, 500, 108), kClear);
    EXPECT_EQ(at(*out, 500, 109), kRed);
    EXPECT_EQ(at(*out, 500, 1006), kRed);  // 109 + 898 - 1
    EXPECT_EQ(at(*out, 500, 1007), kClear);
}

TEST(PcFrameComposition, AFrameOfAnotherProportionLeavesTheLastColumnOpen) {
    auto m = *wrap::find_device_frame_model("MacBookPro13.png");
    auto layout = wrap::pc_frame_layout(m, 1.0);
    auto out = wrap::compose_pc_frame(solid(1920, 1080, kRed), solid(3900, 2341, kGrey), layout);
    ASSERT_TRUE(out.ok());
    // Row 5 is above the capture's area, which starts at row 109, so only the frame can colour
    // these two pixels.
    EXPECT_EQ(at(*out, 1948, 5), kGrey);
    EXPECT_EQ(at(*out, 1949, 5), kClear);  // fitted to 1949 wide, outside the capture
}

TEST(PcFrameComposition, RefusesEmptyPictures) {
    auto layout = wrap::pc_frame_layout(*wrap::find_device_frame_model("XDR.png"), 1.0);
    EXPECT_FALSE(wrap::compose_pc_frame(Image{}, solid(10, 10, kGrey), layout).ok());
    EXPECT_FALSE(wrap::compose_pc_frame(solid(10, 10, kRed), Image{}, layout).ok());
    // Scale 0 leaves a canvas without area, which is refused even though both pictures are valid.
    EXPECT_FALSE(
        wrap::compose_pc_frame(solid(10, 10, kRed), solid(10, 10, kGrey),
                               wrap::pc_frame_layout(*wrap::find_device_frame_model("XDR.png"), 0))
            .ok());
}

// ---- phone frames ---------------------------------------------------------------------------

TEST(PhoneSingleLayout, RoundsUpAndTruncatesTheOffsetBeforeScaling) {
    auto m = *wrap::find_device_frame_model("iPhone13ProMax.png");
    // The screen offset counts as whole units, 23 and 22, before scaling. The crop starts at (100
    // + 23) * 1.5 = 184.5, cut to 184, and (50 + 22) * 1.5 = 108; the paste position is 23 * 1.5 =
    // 34.5, cut to 34, and 22 * 1.5 = 33. The canvas height rounds up instead: 787.5 * 1.5 =
    // 1181.25 gives 1182.
    auto l = wrap::phone_single_layout(m, 1.5, 100, 50, 0, 0);
    EXPECT_EQ(l.canvas_width, 585u);
    EXPECT_EQ(l.canvas_height, 1182u);
    EXPECT_EQ(l.screen_width, 516u);
    EXPECT_EQ(l.screen_height, 1116u);
    EXPECT_EQ(l.crop_x, 184u);
    EXPECT_EQ(l.crop_y, 108u);
    EXPECT_EQ(l.paste_x, 34);
    EXPECT_EQ(l.paste_y, 33);
    EXPECT_EQ(l.radius, 45u);
    // Left of the monitor: the crop starts at its edge.
    EXPECT_EQ(wrap::phone_single_layout(m, 1.0, -100, 10, 0, 0).crop_x, 0u);
}

TEST(PhoneSingleComposition, RoundsTheScreenCornersAndKeepsTheFrameOnTop) {
    auto m = *wrap::find_device_frame_model("iPhone13ProMax.png");
    auto l = wrap::phone_single_layout(m, 1.5, 100, 50, 0, 0);
    // Large enough for the whole crop, which ends at column 184 + 516 = 700 and row 108 + 1116 =
    // 1224.
    const Image capture = solid(1920, 1620, kRed);
    // A frame transparent all over shows the screen area alone: 516 x 1116 at (34, 33), its
    // corners cut with radius 45.
    auto bare = wrap::compose_phone_single(capture, Image::blank(390, 788), l);
    ASSERT_TRUE(bare.ok()) << bare.error();
    EXPECT_EQ(bare->width, 585u);
    EXPECT_EQ(bare->height, 1182u);
    // The four outermost pixels of the screen area; 515 and 1115 are its width and height less
    // one. Only alpha is compared, so the colour left under a cut corner does not matter.
    for (auto [x, y] :
         {std::pair{34u, 33u}, {34u + 515, 33u}, {34u, 33u + 1115}, {34u + 515, 33u + 1115}})
        EXPECT_EQ(at(*bare, x, y).a, 0) << x << "," << y;
    // Column 79 is where the 45-pixel corner curve has ended, so even the top row is opaque from
    // there.
    EXPECT_EQ(at(*bare, 34 + 45, 33), kRed);  // the edge's middle is kept
    EXPECT_EQ(at(*bare, 33, 500), kClear);    // left of the screen area
    EXPECT_EQ(at(*bare, 34, 500), kRed);

    auto framed =
        wrap::compose_phone_single(capture, frame_with_hole(390, 788, 23, 22, 344, 744), l);
    ASSERT_TRUE(framed.ok());
    // The 390 x 788 frame is enlarged by 1.5 to fill the 585 x 1182 canvas. This probe falls on
    // its border near (2, 2), the next one near (200, 400), well inside the hole.
    EXPECT_EQ(at(*framed, 3, 3), kGrey);
    EXPECT_EQ(at(*framed, 300, 600), kRed);
}

TEST(PhoneCrossLayout, CutsTheFrameOutOfTheAssembledCanvas) {
    auto m = *wrap::find_device_frame_model("iPhone13ProMax.png");
    auto b = wrap::frame_bounds(m, 1800, 100);
    EXPECT_EQ(b.right, 2190);
    // 100 + 787.5 = 887.5 is truncated, which is why the crop below is 787 high and not 788 as in
    // the single layout.
    EXPECT_EQ(b.bottom, 887);
    auto l = wrap::phone_cross_layout(m, 1.0, b, 0, 0, 3840, 1080);
    EXPECT_EQ(l.crop_x, 1800u);
    EXPECT_EQ(l.crop_y, 100u);
    EXPECT_EQ(l.crop_width, 390u);
    EXPECT_EQ(l.crop_height, 787u);
    // Screen positions are relative to the crop, not to the canvas, so this is 23 rather than
    // 1823.
    EXPECT_EQ(l.screen_x, 23u);
    EXPECT_EQ(l.screen_y, 22u);
    EXPECT_EQ(l.screen_width, 344u);
    EXPECT_EQ(l.screen_height, 744u);
    EXPECT_EQ(l.radius, 30u);
}

TEST(PhoneCrossLayout, MovesAFrameThatSticksOutInwardAndCutsAnOversizedOne) {
    auto m = *wrap::find_device_frame_model("iPhone13ProMax.png");
    // Past the right and bottom edges: moved back so that it ends at the canvas's edge.
    auto l = wrap::phone_cross_layout(m, 1.0, wrap::frame_bounds(m, 3700, 500), 0, 0, 3840, 1080);
    // 3700 + 390 passes 3840, so the crop moves left to 3450 and keeps its full width; likewise
    // 500 + 787 passes 1080 and the top moves up to 293.
    EXPECT_EQ(l.crop_x, 3840u - 390u);
    EXPECT_EQ(l.crop_y, 1080u - 787u);
    EXPECT_EQ(l.crop_width, 390u);
    // Left of the canvas: starts at 0.
    EXPECT_EQ(
        wrap::phone_cross_layout(m, 1.0, wrap::frame_bounds(m, -50, 0), 0, 0, 3840, 1080).crop_x,
        0u);
    // Taller than the canvas: starts at the top and is cut to the canvas; the screen area with it.
    auto tall = wrap::phone_cross_layout(m, 1.0, wrap::frame_bounds(m, 100, 100), 0, 0, 3840, 600);
    EXPECT_EQ(tall.crop_y, 0u);
    EXPECT_EQ(tall.crop_height, 600u);
    // The screen area follows the same rule within the crop: 22 + 744 passes 600, and 744 is more
    // than 600 in itself, so it starts at 0 and is cut to 600.
    EXPECT_EQ(tall.screen_y, 0u);
    EXPECT_EQ(tall.screen_height, 600u);
}

TEST(PhoneCrossComposition, TakesEachPartFromItsMonitor) {
    auto m = *wrap::find_device_frame_model("iPhone13ProMax.png");
    Image canvas = solid(3840, 1080, kRed);
    Image right = solid(1920, 1080, kBlue);
    // The canvas stands for two monitors side by side, red up to column 1919 and blue from 1920.
    // The frame placed at 1800 straddles the seam.
    kelvo::image::overlay(canvas, right, 1920, 0);
    auto l = wrap::phone_cross_layout(m, 1.0, wrap::frame_bounds(m, 1800, 100), 0, 0, 3840, 1080);
    auto out = wrap::compose_phone_cross(canvas, frame_with_hole(390, 787, 23, 22, 344, 744), l);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->width, 390u);
    EXPECT_EQ(out->height, 787u);
    // Canvas column 1919 is crop column 119, 1920 is 120.
    EXPECT_EQ(at(*out, 119, 400), kRed);
    EXPECT_EQ(at(*out, 120, 400), kBlue);
    EXPECT_EQ(at(*out, 23, 22).a, 0);  // rounded corner
    // One radius in from both sides of the corner, so the rounding no longer reaches it; column 53
    // is still left of the seam at 120.
    EXPECT_EQ(at(*out, 23 + 30, 22 + 30), kRed);
    EXPECT_EQ(at(*out, 5, 5), kGrey);
}

}  // namespace
