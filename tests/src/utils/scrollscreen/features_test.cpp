// Corner detection against a brute-force reading of its definition on random pictures, the
// grid, threshold and cap rules on pictures of single bright dots, the descriptor against a
// reference computed sample by sample, and the search regions of the two pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "stitch_fixture.hpp"

namespace {

using namespace stitch_test;

// ---- FAST-9 ----------------------------------------------------------------------------------

// The circle of radius 3 around a pixel, clockwise from straight above.
constexpr std::array<std::array<int, 2>, 16> kRing = {{{0, -3},
                                                       {1, -3},
                                                       {2, -2},
                                                       {3, -1},
                                                       {3, 0},
                                                       {3, 1},
                                                       {2, 2},
                                                       {1, 3},
                                                       {0, 3},
                                                       {-1, 3},
                                                       {-2, 2},
                                                       {-3, 1},
                                                       {-3, 0},
                                                       {-3, -1},
                                                       {-2, -2},
                                                       {-1, -3}}};

// Tries each of the 16 starting points on the ring and accepts if nine pixels in a row are all
// brighter than c + t or all darker than c - t. Both comparisons are strict and done in int, so c
// + t may pass 255 without wrapping. The caller must keep x and y at least 3 pixels from each
// border, because the ring is read without a range check.
bool is_corner(const st::GrayView& g, std::uint32_t x, std::uint32_t y, int t) {
    const int c = g.at(x, y);
    for (int start = 0; start < 16; ++start) {
        bool brighter = true, darker = true;
        // The index wraps at 16, so a run may cross the top of the ring: start 12 covers entries
        // 12 to 15 and then 0 to 4.
        for (int k = 0; k < 9; ++k) {
            const auto& d = kRing[(start + k) % 16];
            const int v = g.at(x + d[0], y + d[1]);
            brighter = brighter && v > c + t;
            darker = darker && v < c - t;
        }
        if (brighter || darker) return true;
    }
    return false;
}

// Lists the corners row by row, left to right. The tests compare whole lists with this one, so the
// order counts as well as the content.
std::vector<st::FastCorner> brute_force(const st::GrayView& g, int threshold) {
    std::vector<st::FastCorner> out;
    // The margin is added to y rather than subtracted from the height: both are unsigned, and
    // height - 3 would wrap to a huge value for a picture less than 3 rows high.
    for (std::uint32_t y = 3; y + 3 < g.height; ++y) {
        for (std::uint32_t x = 3; x + 3 < g.width; ++x) {
            if (!is_corner(g, x, y, threshold)) continue;
            int score = threshold;
            // The score is the largest threshold at which the pixel is still a corner. Raising t
            // only makes the test stricter, so the first hit on the way down from 255 is that
            // maximum, and the loop hits at the latest at `threshold`, which has just passed.
            for (int t = 255; t >= threshold; --t) {
                if (is_corner(g, x, y, t)) {
                    score = t;
                    break;
                }
            }
            out.push_back({x, y, static_cast<std::uint8_t>(score)});
        }
    }
    return out;
}

// Noise gives unrelated pixels, Blocks gives flat areas with hard edges, and Smooth gives a ramp
// with a little noise on it.
enum class Content { Noise, Blocks, Smooth };

// The seed fixes the picture, so a failing case can be repeated. The values are taken modulo 256,
// which puts abrupt jumps from bright to dark even into the Smooth ramp.
Grey random_picture(std::uint32_t w, std::uint32_t h, Content content, std::uint64_t seed) {
    Random rnd(seed);
    Grey g(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            switch (content) {
                case Content::Noise:
                    g.at(x, y) = static_cast<std::uint8_t>(rnd.below(256));
                    break;
                case Content::Blocks:
                    // Blocks are 5 pixels wide and 4 high, each of one value: the block one to the
                    // right and one down from the origin has 37 + 91 = 128.
                    g.at(x, y) = static_cast<std::uint8_t>(((x / 5) * 37 + (y / 4) * 91) % 256);
                    break;
                case Content::Smooth:
                    g.at(x, y) = static_cast<std::uint8_t>((x * 3 + y * 2 + rnd.below(40)) % 256);
                    break;
            }
        }
    }
    // Isolated white pixels add small features to the flat blocks. Two of them may fall on the
    // same place, so there are at most 40.
    if (content == Content::Blocks) {
        for (int spots = 0; spots < 40; ++spots) g.at(rnd.below(w), rnd.below(h)) = 255;
    }
    return g;
}

// A centre needs 3 pixels on both sides, so a row of width w has w - 6 candidates: 31, 32 and 33
// for widths 37, 38 and 39. A 7 x 7 picture has a single candidate, and pictures 6 pixels wide or
// high have none, so both lists must be empty there.
TEST(Fast9, ScoresEqualBruteForceOnRandomPictures) {
    struct Case {
        std::uint32_t w, h;
        Content content;
    };
    // Widths below, at and beyond a run of 32 pixels, heights over several row bands.
    const Case cases[] = {
        {7, 7, Content::Noise},     {8, 9, Content::Noise},     {37, 12, Content::Noise},
        {38, 12, Content::Noise},   {39, 20, Content::Blocks},  {71, 50, Content::Noise},
        {100, 37, Content::Blocks}, {64, 230, Content::Smooth}, {130, 40, Content::Smooth},
        {6, 40, Content::Noise},    {40, 6, Content::Noise}};
    std::uint64_t seed = 1;
    for (const Case& c : cases) {
        const Grey g = random_picture(c.w, c.h, c.content, seed++);
        for (int threshold : {20, 51, 128}) {
            SCOPED_TRACE(::testing::Message()
                         << c.w << "x" << c.h << " content " << static_cast<int>(c.content)
                         << " threshold " << threshold);
            const auto want = brute_force(g.view(), threshold);
            const auto got = st::fast9_corners(g.view(), static_cast<std::uint8_t>(threshold));
            // The sizes must match before the loop indexes both lists; a shorter result would
            // otherwise be read past its end.
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(got[i], want[i])
                    << "corner " << i << " at " << want[i].x << "," << want[i].y;
            }
        }
    }
}

TEST(Fast9, ReadsAViewInsideALargerPicture) {
    // The noise goes on beyond the window on all sides, so a detector that took the stride for the
    // width, or looked past the window's edge, would give other corners.
    const Grey big = random_picture(90, 60, Content::Noise, 99);
    // A 50 x 30 window at (17, 11): rows keep the big picture's stride.
    const st::GrayView window{big.pixels.data() + 11 * 90 + 17, 50, 30, 90};
    // The reference runs on a tightly packed copy, so the expected list does not depend on stride
    // handling. It also fixes the coordinates as relative to the window, not to the big picture.
    Grey copy(50, 30);
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 50; ++x) copy.at(x, y) = big.pixels[(11 + y) * 90 + 17 + x];
    }
    EXPECT_EQ(st::fast9_corners(window, 20), brute_force(copy.view(), 20));
}

TEST(Fast9, SmallestScoresAndExtremes) {
    // A single dot of value v on black is a corner of score v - 1, and the only one.
    Grey g(21, 21);
    // The black ring is darker than v - t as long as t is at most v - 1, hence the score; 21 is
    // the smallest value that passes threshold 20. A black pixel near the dot has just one bright
    // pixel on its ring, far from the nine it needs.
    for (int v : {21, 52, 129, 255}) {
        g.at(10, 10) = static_cast<std::uint8_t>(v);
        const auto corners = st::fast9_corners(g.view(), 20);
        ASSERT_EQ(corners.size(), 1u) << v;
        EXPECT_EQ(corners[0], (st::FastCorner{10, 10, static_cast<std::uint8_t>(v - 1)}));
    }
    g.at(10, 10) = 20;  // a difference of 20 is not more than 20
    EXPECT_TRUE(st::fast9_corners(g.view(), 20).empty());
}

// ---- Grid, threshold and cap -------------------------------------------------------------------

struct Dot {
    std::uint32_t x, y;
    // At most 254, since the dot is drawn with the byte value score + 1 and 255 would wrap to
    // black.
    int score;
};

// Dots on black, each a corner of its own score (see SmallestScoresAndExtremes).
Grey dots(std::uint32_t w, std::uint32_t h, const std::vector<Dot>& list) {
    Grey g(w, h);
    // A corner of score 50 is drawn with value 51, one above the score.
    for (const Dot& d : list) g.at(d.x, d.y) = static_cast<std::uint8_t>(d.score + 1);
    return g;
}

// Drops the descriptors but keeps the order, so comparing the result checks position, score and
// sequence together.
std::vector<Dot> points_of(const std::vector<st::FeaturePoint>& points) {
    std::vector<Dot> out;
    for (const auto& p : points) out.push_back({p.x, p.y, static_cast<int>(p.score)});
    return out;
}

// Comparing vectors of Dot needs this operator. It sits in the same namespace as Dot so that
// lookup from inside the standard library finds it.
bool operator==(const Dot& a, const Dot& b) {
    return a.x == b.x && a.y == b.y && a.score == b.score;
}
// Lets a failed comparison print the dots in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Dot& d) {
    return os << "(" << d.x << "," << d.y << " s" << d.score << ")";
}

// Cells are 15 x 15 pixels. In the first case (9, 4) and (4, 10) share cell (0, 0), and the upper
// dot is met first and stays because an equal score does not replace it. In the 20 x 20 case (16,
// 16) falls in a cell only 5 pixels wide and is also the last centre whose ring still fits.
TEST(FastFeatures, GridRules) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::vector<Dot> dots;
        std::vector<Dot> want;
    };
    const Case cases[] = {
        {"equal scores in a cell: the upper one holds it",
         40,
         40,
         {{9, 4, 90}, {4, 10, 90}},
         {{9, 4, 90}}},
        {"equal scores on one row: the left one", 40, 40, {{4, 6, 90}, {11, 6, 90}}, {{4, 6, 90}}},
        {"a stronger corner met later takes the cell",
         40,
         40,
         {{4, 4, 60}, {10, 10, 61}},
         {{10, 10, 61}}},
        {"a weaker one met later does not", 40, 40, {{4, 4, 61}, {10, 10, 60}}, {{4, 4, 61}}},
        {"score 50 never takes a cell, 51 can", 40, 40, {{4, 4, 50}, {20, 4, 51}}, {{20, 4, 51}}},
        {"cells in grid order, row by row",
         60,
         60,
         {{20, 5, 70}, {5, 20, 200}, {35, 5, 100}},
         {{20, 5, 70}, {35, 5, 100}, {5, 20, 200}}},
        {"the last, partial column and row of cells",
         20,
         20,
         {{16, 16, 77}, {4, 4, 66}},
         {{4, 4, 66}, {16, 16, 77}}},
        {"a region less than 7 pixels wide has no corners", 6, 40, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Grey g = dots(c.w, c.h, c.dots);
        // Scale 1 allows 700 points, far more than these cases have, so the cap has no part in the
        // result. That is why the dot of score 200 may come last: below the cap the order is that
        // of the grid, not of strength.
        EXPECT_EQ(points_of(st::extract_fast_features(1.0f, g.view())), c.want);
    }
}

// One dot in each whole 15 x 15 cell of a 600 x 300 region (40 x 20 = 800 cells), of the
// scores given.
std::vector<Dot> one_per_cell(const std::function<int(std::size_t)>& score) {
    // The callback receives the dot's index in grid order, since the list's size is read before
    // the dot is added. Scores should lie between 51 and 254: a lower one leaves its cell empty, a
    // higher one does not fit the byte.
    std::vector<Dot> list;
    for (std::uint32_t cy = 0; cy < 20; ++cy) {
        for (std::uint32_t cx = 0; cx < 40; ++cx) {
            // Off the cell's edge so that rings of neighbouring dots never meet.
            list.push_back({cx * 15 + 6 + (cx % 3), cy * 15 + 5 + (cy % 4), score(list.size())});
        }
    }
    return list;
}

// The rule itself: grid order, then above `limit` the strongest first (equal scores in grid
// order), cut at `limit`.
std::vector<Dot> capped(std::vector<Dot> grid_order, std::size_t limit) {
    // Strictly more than the limit: a list of exactly `limit` dots stays in grid order. A limit of
    // 0 empties the list.
    if (grid_order.size() > limit) {
        // The sort must be stable, because the dots that survive among equal scores are the ones
        // earliest in the grid.
        std::stable_sort(grid_order.begin(), grid_order.end(),
                         [](const Dot& a, const Dot& b) { return a.score > b.score; });
        grid_order.resize(limit);
    }
    return grid_order;
}

// Each picture has 800 candidates against multiples of 700. With exactly 700 strong dots the cut
// removes just the hundred of score 127. With 701 it has to drop one of several equal dots, the
// last in grid order. With many ties it keeps the 400 of score 150 and the first 300 of score 60.
TEST(FastFeatures, CapPerWholeUnitOfScale) {
    struct Case {
        const char* name;
        std::function<int(std::size_t)> score;
    };
    const Case scores[] = {
        {"all strong", [](std::size_t i) { return 128 + static_cast<int>(i % 7) * 10; }},
        {"mostly weak",
         [](std::size_t i) { return i % 3 == 0 ? 200 : 51 + static_cast<int>(i % 60); }},
        {"exactly 700 strong",
         [](std::size_t i) { return i < 700 ? 128 + static_cast<int>(i % 2) : 127; }},
        {"701 strong", [](std::size_t i) { return i < 701 ? 130 : 90 + static_cast<int>(i % 5); }},
        {"many ties", [](std::size_t i) { return i % 2 ? 150 : 60; }},
    };
    for (const Case& c : scores) {
        const std::vector<Dot> list = one_per_cell(c.score);
        const Grey g = dots(600, 300, list);
        for (float scale : {0.99f, 1.0f, 1.99f, 2.0f, 3.5f, -1.0f}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at scale " << scale);
            // The scale is truncated first: 1.99 gives 700, 2.0 gives 1400 and so keeps all 800 in
            // grid order, and 0.99 gives 0. The guard also keeps -1 away from the conversion to an
            // unsigned type, which is undefined for such a value.
            const std::size_t limit = scale >= 1.0f ? 700 * static_cast<std::size_t>(scale) : 0;
            EXPECT_EQ(points_of(st::extract_fast_features(scale, g.view())), capped(list, limit));
        }
    }
}

// ---- Descriptor -----------------------------------------------------------------------------

std::vector<float> reference_descriptor(const st::GrayView& g, int x, int y) {
    // Returns ten floats: eight gradient direction bins scaled to unit length, the mean magnitude
    // of the counted samples, and the share of samples counted. The picture must be at least 3 x 3
    // for the clamping below to have a valid range.
    const int w = static_cast<int>(g.width), h = static_cast<int>(g.height);
    constexpr float kPi = 3.14159265358979323846f;
    float hist[8] = {};
    float sum = 0.0f;
    int count = 0;
    // The window is 14 x 14, or 196 samples, and reaches one pixel further left and up than right
    // and down. The samples are summed row by row; float addition depends on order and the test
    // compares for exact equality, so a different order could change the last bits.
    for (int dy = -7; dy <= 6; ++dy) {
        for (int dx = -7; dx <= 6; ++dx) {
            // Clamping to 1 .. w - 2 keeps both neighbours of the central difference inside the
            // picture. For a point at x = 3 the offsets -7 to -2 all land on column 1, so that
            // column is counted repeatedly rather than skipped.
            const int px = std::min(std::max(x + dx, 1), w - 2);
            const int py = std::min(std::max(y + dy, 1), h - 2);
            const auto ux = static_cast<std::uint32_t>(px), uy = static_cast<std::uint32_t>(py);
            const float gx =
                static_cast<float>(g.at(ux + 1, uy)) - static_cast<float>(g.at(ux - 1, uy));
            const float gy =
                static_cast<float>(g.at(ux, uy + 1)) - static_cast<float>(g.at(ux, uy - 1));
            const float m = std::sqrt(gx * gx + gy * gy);
            // Nearly flat samples add nothing to the histogram, the mean or the count; a magnitude
            // of exactly 2 is still left out.
            if (m <= 2.0f) continue;
            const float a = std::atan2(gy, gx);
            // Maps the angle from -pi .. pi onto 0 .. 8 and truncates, so angle 0 gives bin 4. An
            // angle of exactly pi gives 8, one past the end, and is put in bin 7.
            const auto bin = std::min(static_cast<unsigned>((a + kPi) / (2.0f * kPi) * 8.0f), 7u);
            hist[bin] += m;
            ++count;
            sum += m;
        }
    }
    float norm2 = 0.0f;
    for (float v : hist) norm2 += v * v;
    const float norm = std::sqrt(norm2);
    std::vector<float> out;
    // A window without a counted gradient has norm 0; its zero bins are passed on as they are
    // instead of being divided into NaN.
    for (float v : hist) out.push_back(norm > 0.0f ? v / norm : v);
    out.push_back(count > 0 ? sum / static_cast<float>(count) : 0.0f);
    out.push_back(static_cast<float>(count) / 196.0f);
    return out;
}

TEST(FastFeatures, DescriptorsEqualTheSampleBySampleReference) {
    // Corners everywhere, near the borders too (clamped samples, a sample at x = 1 reading
    // column 0).
    for (Content content : {Content::Noise, Content::Blocks, Content::Smooth}) {
        const Grey g = random_picture(97, 61, content, 7 + static_cast<int>(content));
        const auto points = st::extract_fast_features(1.0f, g.view());
        // Without points the loop below would pass without comparing anything.
        ASSERT_FALSE(points.empty());
        bool near_border = false;
        for (const auto& p : points) {
            SCOPED_TRACE(::testing::Message() << "point " << p.x << "," << p.y);
            ASSERT_EQ(p.descriptor.size(), 10u);
            EXPECT_EQ(p.descriptor,
                      reference_descriptor(g.view(), static_cast<int>(p.x), static_cast<int>(p.y)));
            // These are the points whose window needs clamping: x - 7 falls below 1 when x < 8,
            // and x + 6 exceeds 95, the last usable column, when x + 8 > 97. Rows work the same
            // way with 61.
            near_border = near_border || p.x < 8 || p.y < 8 || p.x + 8 > 97 || p.y + 8 > 61;
        }
        // Makes sure that each kind of picture really exercised the clamped samples.
        EXPECT_TRUE(near_border);
    }
}

TEST(FastFeatures, DescriptorOfADot) {
    // A dot on black: gradients only next to it, pointing at it; no sample is flat-clamped.
    const Grey g = dots(40, 40, {{20, 20, 200}});
    const auto points = st::extract_fast_features(1.0f, g.view());
    ASSERT_EQ(points.size(), 1u);
    const auto& d = points[0].descriptor;
    EXPECT_EQ(d, reference_descriptor(g.view(), 20, 20));
    // Four samples see the dot (left, right, above, below it), each with magnitude 201.
    EXPECT_EQ(d[8], 201.0f);
    // The dot's own sample is not counted: its neighbours on opposite sides are equally black, so
    // its gradient is 0.
    EXPECT_EQ(d[9], 4.0f / 196.0f);
    // Left of the dot the gradient points right (angle 0, bin 4), right of it left (pi, bin 7),
    // above it down (pi/2, bin 6), below it up (-pi/2, bin 2): four equal bins of 1/2.
    EXPECT_EQ(std::vector<float>(d.begin(), d.begin() + 8),
              (std::vector<float>{0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0.5f}));
}

// ---- Search regions ---------------------------------------------------------------------------

TEST(FeatureRegions, BandOfImageOneAndStrips) {
    // Image 1: 300 x 500 with dots above and inside its bottom band of 200 rows; image 2:
    // 300 x 200. Columns 0..19 and 280..299 are strips.
    const Grey g1 = dots(300, 500, {{100, 50, 90}, {100, 350, 91}, {10, 400, 92}, {290, 420, 93}});
    // Only the first dot of image 2 counts; the second, at x = 5, lies in the left strip.
    const Grey g2 = dots(300, 200, {{150, 100, 94}, {5, 30, 95}});
    Printed printed;
    auto regions = st::select_feature_regions(1.0f, g1.band(), g2.band(), {20, 20}, printed.sink());
    ASSERT_TRUE(regions.ok()) << regions.error();
    // The band is as tall as image 2, so it starts at row 500 - 200 = 300. Adding this offset to a
    // region row gives the row in image 1: 50 + 300 = 350.
    EXPECT_EQ(regions->region_offset_y, 300);
    // Region coordinates: columns from 20, rows of image 1 from 300.
    EXPECT_EQ(points_of(regions->features1), (std::vector<Dot>{{80, 50, 91}}));
    EXPECT_EQ(points_of(regions->features2), (std::vector<Dot>{{130, 100, 94}}));
    // The whole list is compared, so an extra line or another order of the lines fails as well.
    EXPECT_EQ(
        printed.lines,
        (std::vector<std::string>{
            "图片尺寸: img1=300x500, img2=300x200, 固定区域: 左=20, 右=20",
            "排除固定区域策略: 第一张图有效区域(20~280x300~500) vs 第二张图有效区域(20~280x0~200)",
            "排除固定区域后特征数量: img1=1, img2=1"}));
}

TEST(FeatureRegions, NarrowSearchFallsBackToWholeRows) {
    // Both pictures are 100 rows high, so the bottom band is all of image 1 and the row offset is
    // 0; only the columns differ between the cases.
    const Grey g1 = dots(120, 100, {{10, 50, 90}, {60, 60, 91}});
    const Grey g2 = dots(120, 100, {{12, 40, 92}});
    struct Case {
        st::FixedSideRegions strips;
        bool fallback;
    };
    // 120 - 71 = 49 columns left: too few; 50 are enough; strips wider than the picture too.
    const Case cases[] = {{{40, 31}, true}, {{40, 30}, false}, {{0, 0}, false}, {{100, 100}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.strips.left << "+" << c.strips.right);
        Printed printed;
        LogRecords log;
        auto regions =
            st::select_feature_regions(1.0f, g1.band(), g2.band(), c.strips, printed.sink());
        ASSERT_TRUE(regions.ok());
        EXPECT_EQ(regions->region_offset_y, 0);
        EXPECT_EQ(printed.has("有效区域太小，回退到完整区域检测"), c.fallback);
        if (c.fallback) {
            EXPECT_TRUE(printed.has("图片尺寸: img1=120x100, img2=120x100"));
            EXPECT_TRUE(
                printed.has("优化策略: 第一张图底部区域(0~100) vs 第二张图完整区域(0~100)"));
            // After the fallback the columns count from 0 again, although strips were given, and
            // the dot at x = 10 inside the left strip is found.
            EXPECT_EQ(points_of(regions->features1),
                      (std::vector<Dot>{{10, 50, 90}, {60, 60, 91}}));
        } else {
            // Without fallback the columns count from the end of the left strip. With a strip of
            // 40 the dot at x = 10 is cut off and the one at 60 becomes 20; with no strips both
            // keep their places.
            const std::uint32_t l = c.strips.left;
            std::vector<Dot> want;
            if (l <= 10) want.push_back({10 - l, 50, 90});
            want.push_back({60 - l, 60, 91});
            EXPECT_EQ(points_of(regions->features1), want);
        }
        // The strips are compared with the width before subtracting, as the unsigned difference
        // would wrap for 100 + 100. That case reports width 0 and the range 100~100. The line is
        // expected in the fallback cases too, with the narrow range that was rejected.
        const std::uint32_t w =
            c.strips.left + c.strips.right >= 120 ? 0 : 120 - c.strips.left - c.strips.right;
        EXPECT_TRUE(log.has(
            fmt::format("INFO 有效区域: img1 x={}~{}, width={}, img2 x={}~{}, width={}",
                        c.strips.left, c.strips.left + w, w, c.strips.left, c.strips.left + w, w)));
    }
}

TEST(FeatureRegions, ImageOneLessTallThanTheFrameIsAnError) {
    // One row short is enough to fail, while the equal heights of the test above are accepted. The
    // returned error is the general message; the two heights appear only in the log line.
    const Grey g1(100, 80), g2(100, 81);
    LogRecords log;
    auto regions =
        st::select_feature_regions(1.0f, g1.band(), g2.band(), {}, [](std::string_view) {});
    ASSERT_FALSE(regions.ok());
    EXPECT_EQ(regions.error(), "长图高度小于新截图高度，拼接失败");
    EXPECT_TRUE(log.has("ERROR [长截图]长图高度80小于新截图高度81，无法拼接"));
}

}  // namespace
