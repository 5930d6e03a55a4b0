// The rows' road: every shift of the frame against the bottom of the long picture on the
// pixels, the verdicts it gives on synthetic pages, and how the stitching flow uses it: the
// vote's shift is checked there, a shift the vote cannot find is found there, and a pair that no
// single shift explains is refused with the long picture left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <regex>
#include <string>

#include "stitch_fixture.hpp"
#include "synthetic_page.hpp"

namespace {

using namespace stitch_test;
using kelvo::testing::FrameNoise;
using kelvo::testing::PageContent;
using kelvo::testing::PageSpec;
using Verdict = st::RowMatch::Verdict;

const st::PrintLine kQuiet = [](std::string_view) {};

kelvo::testing::SyntheticPage page_of(PageContent content, std::uint32_t width,
                                      std::uint32_t header, std::uint32_t footer,
                                      std::uint64_t seed, std::uint32_t rows = 4000) {
    PageSpec spec;
    spec.width = width;
    spec.header = header;
    spec.footer = footer;
    spec.seed = seed;
    spec.content = content;
    spec.content_height = rows;
    return kelvo::testing::make_page(spec);
}

const char* name_of(Verdict v) {
    switch (v) {
        case Verdict::Shift:
            return "shift";
        case Verdict::NoMovement:
            return "no movement";
        case Verdict::Ambiguous:
            return "ambiguous";
        case Verdict::NoMatch:
            return "no match";
    }
    return "?";
}

TEST(RowMatch, VerdictsOnSyntheticPages) {
    struct Case {
        const char* name;
        PageContent content;
        std::uint32_t width, frame, header, footer;
        // The long picture shows the page from offset 0 (or from `first`) down to `last`; the
        // frame is at `next`.
        std::uint32_t first, last, next, noise;
        Verdict verdict;
        std::int32_t dy;
        std::uint64_t seed = 1;
    };
    const Case cases[] = {
        {"first pair, 120 rows", PageContent::Mixed, 1000, 600, 48, 24, 0, 0, 120, 0,
         Verdict::Shift, -120},
        {"one row", PageContent::Mixed, 1000, 600, 48, 24, 0, 0, 1, 0, Verdict::Shift, -1},
        {"onto a long picture", PageContent::Mixed, 800, 500, 40, 20, 0, 2000, 2270, 0,
         Verdict::Shift, -2270},
        {"nearly a whole view", PageContent::Mixed, 1000, 600, 48, 24, 0, 0, 500, 0, Verdict::Shift,
         -500},
        {"table, 7 rows", PageContent::Table, 1280, 720, 60, 30, 0, 0, 7, 0, Verdict::Shift, -7},
        {"table onto a long picture", PageContent::Table, 1280, 720, 60, 30, 0, 1500, 1930, 0,
         Verdict::Shift, -1930},
        {"noise +-2", PageContent::Mixed, 1000, 600, 48, 24, 0, 0, 200, 2, Verdict::Shift, -200},
        {"noise +-2 on a table, 3 rows", PageContent::Table, 1000, 600, 48, 24, 0, 0, 3, 2,
         Verdict::Shift, -3},
        {"no fixed bars", PageContent::Mixed, 900, 500, 0, 0, 0, 0, 90, 0, Verdict::Shift, -90},
        {"scrolled up from the first frame", PageContent::Mixed, 1000, 600, 48, 24, 300, 300, 180,
         0, Verdict::Shift, 120},
        {"nothing moved", PageContent::Mixed, 1000, 600, 48, 24, 0, 800, 800, 0,
         Verdict::NoMovement, 0},
        {"nothing moved, noise +-2", PageContent::Table, 1000, 600, 48, 24, 0, 800, 800, 2,
         Verdict::NoMovement, 0},
        {"periodic rows", PageContent::Periodic, 1000, 600, 48, 24, 0, 0, 130, 0,
         Verdict::Ambiguous, 0},
        {"periodic rows onto a long picture", PageContent::Periodic, 1000, 600, 48, 24, 0, 900,
         1000, 1, Verdict::Ambiguous, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = page_of(c.content, c.width, c.header, c.footer, c.seed);
        const Image long_picture = kelvo::testing::long_image(page, c.frame, c.last, c.first);
        const Image frame = kelvo::testing::frame_at(page, c.frame, c.next, {c.noise, 9});
        const st::RowMatch m = st::match_rows(long_picture, frame);
        EXPECT_STREQ(name_of(m.verdict), name_of(c.verdict));
        if (c.verdict == Verdict::Shift) {
            EXPECT_EQ(m.dy, c.dy);
            // The header and the footer are seen as such (content rows next to them may look
            // alike too).
            EXPECT_GE(m.bars.top, c.header);
            EXPECT_GE(m.bars.bottom, c.footer);
            EXPECT_LT(m.bars.top + m.bars.bottom, c.frame / 2);
        }
    }
}

TEST(RowMatch, PicturesThatShowNothingAlikeOrNothingAtAll) {
    const auto a = page_of(PageContent::Mixed, 800, 40, 20, 1);
    const auto b = page_of(PageContent::Mixed, 800, 40, 20, 2);
    // Another page's frame: no shift agrees.
    EXPECT_EQ(
        st::match_rows(kelvo::testing::frame_at(a, 500, 0), kelvo::testing::frame_at(b, 500, 70))
            .verdict,
        Verdict::NoMatch);
    // A plain picture and a plain frame: every row agrees where it is.
    Image plain = Image::blank(600, 400);
    std::memset(plain.rgba.data(), 0xEE, plain.rgba.size());
    EXPECT_EQ(st::match_rows(plain, plain).verdict, Verdict::NoMovement);
    // The same plain frame under another header: the header differs, the rest is blank: no
    // row shows anything, so no shift is proven.
    Image headed = plain;
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 600; x += 3) headed.pixel(x, y)[0] = 0;
    EXPECT_EQ(st::match_rows(plain, headed).verdict, Verdict::NoMatch);
    // Pictures that do not fit the road are no match, never a shift.
    EXPECT_EQ(st::match_rows(Image::blank(600, 300), plain).verdict, Verdict::NoMatch);
    EXPECT_EQ(st::match_rows(plain, Image::blank(500, 300)).verdict, Verdict::NoMatch);
    EXPECT_EQ(st::match_rows(Image{}, Image{}).verdict, Verdict::NoMatch);
}

TEST(RowMatch, ABlinkingCaretInTheOverlapStillAgrees) {
    // 720-row frames scrolled by 100: 548 rows compared, of which 17 may disagree.
    const auto page = page_of(PageContent::Mixed, 1000, 48, 24, 3);
    const Image a = kelvo::testing::frame_at(page, 720, 0);
    Image b = kelvo::testing::frame_at(page, 720, 100);
    // A caret 2 px wide and 16 rows tall shown in the new frame only.
    for (std::uint32_t y = 200; y < 216; ++y)
        for (std::uint32_t x = 400; x < 402; ++x) std::memset(b.pixel(x, y), 0, 3);
    const st::RowMatch m = st::match_rows(a, b);
    EXPECT_EQ(m.verdict, Verdict::Shift);
    EXPECT_EQ(m.dy, -100);
    // One twice as tall is more than a caret: refused, not guessed.
    for (std::uint32_t y = 216; y < 232; ++y)
        for (std::uint32_t x = 400; x < 402; ++x) std::memset(b.pixel(x, y), 0, 3);
    EXPECT_EQ(st::match_rows(a, b).verdict, Verdict::NoMatch);
}

TEST(RowMatch, OnlyTheTopAndTheBottomOfTheLongPictureAreRead) {
    const auto page = page_of(PageContent::Mixed, 800, 40, 20, 4, 6000);
    Image long_picture = kelvo::testing::long_image(page, 500, 4000);
    const Image frame = kelvo::testing::frame_at(page, 500, 4180);
    const st::RowMatch before = st::match_rows(long_picture, frame);
    // Everything between the header and the bottom band scribbled over.
    Random rnd(1);
    for (std::uint32_t y = 40; y < long_picture.height - 500; ++y)
        for (std::uint32_t x = 0; x < 800 * 4; ++x)
            long_picture.pixel(0, y)[x] = static_cast<std::uint8_t>(rnd.below(256));
    const st::RowMatch after = st::match_rows(long_picture, frame);
    EXPECT_EQ(before.verdict, Verdict::Shift);
    EXPECT_EQ(before.dy, -4180);
    EXPECT_EQ(after.verdict, before.verdict);
    EXPECT_EQ(after.dy, before.dy);
    EXPECT_EQ(after.bars, before.bars);
}

// ---- The flow -----------------------------------------------------------------------------------

// The shift the vote printed, when it found one.
std::optional<std::int32_t> voted(const Printed& printed) {
    static const std::regex line(
        R"(^(?:优化)?特征匹配成功，位移dy=(-?\d+) \(已考虑固定头部区域\)$)");
    for (const auto& l : printed.lines) {
        std::smatch m;
        if (std::regex_match(l, m, line)) return std::stoi(m[1]);
    }
    return std::nullopt;
}

TEST(StitchFlow, AWrongVoteOnATableIsRefutedByTheRows) {
    // Look for a pair of a table with look-alike rows whose vote names a wrong shift.
    const auto page = page_of(PageContent::Table, 1280, 60, 30, 3);
    std::optional<std::uint32_t> offset;
    std::int32_t wrong = 0;
    for (std::uint32_t next = 40; next < 500 && !offset; next += 13) {
        Printed printed;
        Image long_picture = kelvo::testing::frame_at(page, 720, 0);
        (void)st::stitch_onto(long_picture, kelvo::testing::frame_at(page, 720, next), 1.0f,
                              {nullptr, nullptr, printed.sink()});
        const auto v = voted(printed);
        if (v && *v != -static_cast<std::int32_t>(next)) offset = next, wrong = *v;
    }
    ASSERT_TRUE(offset) << "no wrong vote on this table";
    const std::int32_t truth = -static_cast<std::int32_t>(*offset);

    Printed printed;
    LogRecords log;
    std::atomic<std::int32_t> cache{0};
    st::PairOutcome outcome{};
    Image long_picture = kelvo::testing::frame_at(page, 720, 0);
    ASSERT_TRUE(st::stitch_onto(long_picture, kelvo::testing::frame_at(page, 720, *offset), 1.0f,
                                {nullptr, &cache, printed.sink(), nullptr, &outcome})
                    .ok());
    EXPECT_EQ(cache.load(), truth);
    EXPECT_EQ(outcome, st::PairOutcome::Stitched);
    EXPECT_TRUE(printed.has(fmt::format("位移校验未通过: dy={}, 另有吻合的位移", wrong)));
    EXPECT_TRUE(
        printed.has(fmt::format("行匹配成功，位移dy={} (固定区域: 顶部=60, 底部=30)", truth)) ||
        printed.has(fmt::format("行匹配成功，位移dy={} (固定区域: 顶部=61, 底部=30)", truth)));
    EXPECT_TRUE(printed.has(fmt::format("特征匹配成功，使用位移拼接(dy={})", truth)));
    EXPECT_TRUE(log.has(fmt::format("WARN [长截图]位移dy={}校验未通过: 另有吻合的位移", wrong)));
    EXPECT_TRUE(long_picture == kelvo::testing::long_image(page, 720, *offset));
}

TEST(StitchFlow, TheRowsFindWhatTheVoteCannot) {
    // Below scale 1 no feature is kept and both passes fail; a shift of 5 rows is below what
    // the vote counts; with noise the vote's confidence falls short.
    struct Case {
        const char* name;
        float scale;
        std::uint32_t next, noise;
    };
    const Case cases[] = {
        {"a scale below 1", 0.5f, 120, 0},
        {"5 rows", 1.0f, 5, 0},
        {"noise +-1", 1.0f, 160, 1},
    };
    const auto page = page_of(PageContent::Mixed, 800, 48, 24, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printed printed;
        LogRecords log;
        std::atomic<std::int32_t> cache{0};
        Image long_picture = kelvo::testing::frame_at(page, 500, 0, {c.noise, 1});
        auto s =
            st::stitch_onto(long_picture, kelvo::testing::frame_at(page, 500, c.next, {c.noise, 2}),
                            c.scale, {nullptr, &cache, printed.sink()});
        ASSERT_TRUE(s.ok()) << s.error();
        const auto truth = -static_cast<std::int32_t>(c.next);
        EXPECT_EQ(cache.load(), truth);
        if (!voted(printed)) {
            EXPECT_TRUE(printed.has("开始优化特征匹配算法"));  // both passes ran
            EXPECT_FALSE(log.has("ERROR [长截图]所有匹配方法都失败，拼接失败"));
        }
        EXPECT_TRUE(log.has(fmt::format("INFO [长截图]行匹配成功，位移dy={}", truth)));
        EXPECT_EQ(long_picture.height, 500 + c.next);
    }
}

TEST(StitchFlow, RefusalsLeaveTheLongPictureAsItWas) {
    const auto mixed = page_of(PageContent::Mixed, 800, 48, 24, 6);
    const auto periodic = page_of(PageContent::Periodic, 800, 48, 24, 6);
    const auto other = page_of(PageContent::Mixed, 800, 48, 24, 7);
    struct Case {
        const char* name;
        Image long_picture, frame;
        const char* error;
        st::PairOutcome outcome;
    };
    const Case cases[] = {
        {"nothing moved", kelvo::testing::long_image(mixed, 500, 900),
         kelvo::testing::frame_at(mixed, 500, 900), "匹配点不足，拼接失败",
         st::PairOutcome::NoMovement},
        {"periodic rows", kelvo::testing::long_image(periodic, 500, 600),
         kelvo::testing::frame_at(periodic, 500, 700), "位移不唯一，拼接失败",
         st::PairOutcome::Refused},
        {"another page", kelvo::testing::long_image(mixed, 500, 600),
         kelvo::testing::frame_at(other, 500, 700), nullptr, st::PairOutcome::Refused},
        {"a notch up inside the long picture", kelvo::testing::long_image(mixed, 500, 900),
         kelvo::testing::frame_at(mixed, 500, 820), "新截图没有新内容，拼接失败",
         st::PairOutcome::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image long_picture = c.long_picture;
        std::atomic<std::int32_t> cache{99};
        std::uint32_t unchanged = 99;
        st::PairOutcome outcome = st::PairOutcome::Stitched;
        LogRecords log;
        auto s = st::stitch_onto(long_picture, c.frame, 1.0f,
                                 {nullptr, &cache, kQuiet, &unchanged, &outcome});
        ASSERT_FALSE(s.ok());
        if (c.error) {
            EXPECT_EQ(s.error(), c.error);
        } else {
            EXPECT_TRUE(s.error() == "匹配点不足，拼接失败" ||
                        s.error() == "位移校验失败，拼接失败")
                << s.error();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(cache.load(), 0);
        EXPECT_EQ(unchanged, 0u);
        EXPECT_TRUE(long_picture == c.long_picture);
        bool error_logged = false;
        for (const auto& l : log.lines()) error_logged = error_logged || l.starts_with("ERROR ");
        EXPECT_TRUE(error_logged);
    }
}

TEST(StitchFlow, BarsKeepTheSeamOutOfTheHeaderAndTheFooter) {
    // Shifts so large that three fifths of the shared rows would reach into the new frame's
    // header, or stop above the long picture's footer: the bars the rows found move the seam.
    struct Case {
        const char* name;
        std::uint32_t header, footer;
    };
    const Case cases[] = {
        {"a tall header", 200, 10},  // 300 shared rows: three fifths end at 180, inside it
        {"a tall footer", 10, 150},  // the last 120 rows would keep the old footer's 150
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = page_of(PageContent::Mixed, 1000, c.header, c.footer, 8);
        Image long_picture = kelvo::testing::frame_at(page, 600, 0);
        const Image frame = kelvo::testing::frame_at(page, 600, 300);
        std::atomic<std::int32_t> cache{0};
        ASSERT_TRUE(st::stitch_onto(long_picture, frame, 1.0f, {nullptr, &cache, kQuiet}).ok());
        EXPECT_EQ(cache.load(), -300);
        EXPECT_TRUE(long_picture == kelvo::testing::long_image(page, 600, 300));
        // Three fifths alone would not give the page.
        EXPECT_FALSE(st::compose_by_direct_shift(kelvo::testing::frame_at(page, 600, 0), frame,
                                                 -300, kQuiet) == long_picture);
    }
}

}  // namespace
