// Random captures of synthetic pages, frame by frame onto the long picture as the long capture's
// step does it: a step either reports the true shift or is refused, never a wrong shift as a
// success; a refused step leaves the long picture byte for byte as it was; and the chained
// picture is the page from the first frame down to the last one taken (within the frames' own
// noise). On pages that do not repeat, a step that scrolled at most half a view is never refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "stitch_fixture.hpp"
#include "synthetic_page.hpp"

namespace {

using namespace stitch_test;
using kelvo::testing::PageContent;

const st::PrintLine kQuiet = [](std::string_view) {};

bool within(const Image& a, const Image& b, std::uint32_t noise) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        if (static_cast<std::uint32_t>(std::abs(int{a.rgba[i]} - int{b.rgba[i]})) > noise)
            return false;
    return true;
}

const char* content_name(PageContent c) {
    return c == PageContent::Mixed ? "mixed" : c == PageContent::Table ? "table" : "periodic";
}

TEST(StitchProperty, EveryStepIsExactOrRefusedAndTheChainIsThePage) {
    constexpr std::uint32_t kWidths[] = {640, 800, 1280, 1920};
    constexpr std::uint32_t kFrames[] = {360, 500, 720};
    constexpr std::uint32_t kHeaders[] = {0, 40, 72};
    constexpr std::uint32_t kFooters[] = {0, 24, 36};
    constexpr std::uint32_t kNoise[] = {0, 0, 1, 2};
    constexpr int kCaptures = 48;
    constexpr int kSteps = 6;
    Random rnd(20240611);
    for (int capture = 0; capture < kCaptures; ++capture) {
        kelvo::testing::PageSpec spec;
        spec.width = kWidths[rnd.below(4)];
        const std::uint32_t frame = kFrames[rnd.below(3)];
        spec.header = kHeaders[rnd.below(3)];
        spec.footer = kFooters[rnd.below(3)];
        const std::uint32_t r = rnd.below(10);
        spec.content = r < 5   ? PageContent::Mixed
                       : r < 8 ? PageContent::Table
                               : PageContent::Periodic;
        spec.seed = rnd.next();
        const std::uint32_t noise = kNoise[rnd.below(4)];
        const std::uint32_t view = frame - spec.header - spec.footer;
        // Steps of 1-9 rows, up to a third of the view, and up to the whole view but a few rows.
        std::vector<std::uint32_t> offsets{0};
        for (int i = 0; i < kSteps; ++i) {
            const std::uint32_t kind = rnd.below(4);
            const std::uint32_t step = kind == 0  ? 1 + rnd.below(9)
                                       : kind < 3 ? 10 + rnd.below(view / 3)
                                                  : view / 3 + rnd.below(view - view / 3 - 20);
            offsets.push_back(offsets.back() + step);
        }
        spec.content_height = offsets.back() + view;
        const auto page = kelvo::testing::make_page(spec);
        SCOPED_TRACE(::testing::Message()
                     << "capture " << capture << ": " << content_name(spec.content) << " "
                     << spec.width << "x" << frame << ", bars " << spec.header << "/" << spec.footer
                     << ", noise " << noise << ", seed " << spec.seed);

        Image long_picture = kelvo::testing::frame_at(page, frame, 0, {noise, spec.seed});
        std::uint32_t taken = 0;
        for (int i = 1; i <= kSteps; ++i) {
            SCOPED_TRACE(::testing::Message() << "frame at " << offsets[i] << " after " << taken);
            const Image next =
                kelvo::testing::frame_at(page, frame, offsets[i], {noise, spec.seed + i});
            const Image before = long_picture;
            std::atomic<std::int32_t> cache{0};
            st::PairOutcome outcome{};
            auto s = st::stitch_onto(long_picture, next, 1.0f,
                                     {nullptr, &cache, kQuiet, nullptr, &outcome});
            if (s.ok()) {
                ASSERT_EQ(cache.load(), -static_cast<std::int32_t>(offsets[i]));
                ASSERT_EQ(outcome, st::PairOutcome::Stitched);
                taken = offsets[i];
                continue;
            }
            ASSERT_TRUE(long_picture == before) << s.error();
            ASSERT_NE(outcome, st::PairOutcome::Stitched);
            if (spec.content != PageContent::Periodic) {
                ASSERT_GT(offsets[i] - taken, view / 2) << "refused: " << s.error();
            }
        }
        EXPECT_TRUE(within(long_picture, kelvo::testing::long_image(page, frame, taken), noise));
    }
}

}  // namespace
