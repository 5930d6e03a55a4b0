// The two matchers' ratio tests and windows, the geometric filter and the shift vote, on
// features whose descriptor distances are chosen: image 1's features have all-zero
// descriptors and image 2's carry their distance in the first entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "stitch_fixture.hpp"

namespace {

using namespace stitch_test;
using Pairs = std::vector<st::MatchedPointPair>;

// The ten equal-length entries make a distance computable. Only the first entry differs between
// two such features, so their Euclidean distance is the difference of those entries: 0.1 against
// 1.0 gives 0.9.
st::FeaturePoint at(std::uint32_t x, std::uint32_t y, float distance = 0.0f) {
    st::FeaturePoint f{x, y, 100.0f, std::vector<float>(10, 0.0f)};
    f.descriptor[0] = distance;
    return f;
}

// Swallows the matchers' messages in checks where only the returned pairs or shift matter; tests
// of the messages pass a Printed sink instead.
const st::PrintLine kQuiet = [](std::string_view) {};

TEST(DescriptorDistance, EuclideanOrFarApart) {
    st::FeaturePoint a = at(0, 0), b = at(0, 0, 0.2f);
    EXPECT_EQ(st::descriptor_distance(a, b), 0.2f);
    // Against the all-zero descriptor this is sqrt(9 + 16) = 5, which shows that the entries are
    // squared and summed and the root is taken.
    b.descriptor = {3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(st::descriptor_distance(a, b), 5.0f);
    // Nine entries against ten: unequal lengths give the largest float rather than a distance over
    // the common entries, so such a feature can never pass as a near match.
    b.descriptor.pop_back();
    EXPECT_EQ(st::descriptor_distance(a, b), std::numeric_limits<float>::max());
    // Two empty descriptors have equal lengths and nothing to sum, so the result is 0 and not the
    // largest float.
    a.descriptor.clear();
    b.descriptor.clear();
    EXPECT_EQ(st::descriptor_distance(a, b), 0.0f);
}

TEST(StrictMatcher, RatioTiersAndWindows) {
    struct Case {
        const char* name;
        std::vector<st::FeaturePoint> features2;  // against one feature of image 1 at (100, 200)
        Pairs want;
    };
    // The filler at (0, 0) is 100 columns away, outside the window, so it serves as the second
    // distance only. With distances 0 and 1 the ratio is 0 and the row and column windows alone
    // decide. In the tier cases the windows always hold and the ratio decides: 0.19/0.25 = 0.76
    // passes below 0.8, 0.2/0.27 = 0.74 fails the middle tier's 0.7, and 0.4/0.64 = 0.625 fails
    // the last tier's 0.6. Best 0.7 fails on its distance, although its ratio is only 0.007.
    const Case cases[] = {
        {"two nearest at distance 0: 0/0 fails", {at(100, 300), at(100, 310)}, {}},
        {"a perfect match with a second above 0",
         {at(100, 300), at(100, 310, 0.5f)},
         {{100, 200, 100, 300}}},
        {"best below 0.2 allows a ratio below 0.8",
         {at(100, 300, 0.19f), at(0, 0, 0.25f)},
         {{100, 200, 100, 300}}},
        {"best 0.2 is the middle tier: ratio 0.74 fails",
         {at(100, 300, 0.2f), at(0, 0, 0.27f)},
         {}},
        {"best 0.2 with ratio 0.67 passes",
         {at(100, 300, 0.2f), at(0, 0, 0.3f)},
         {{100, 200, 100, 300}}},
        {"best 0.4 is the loosest tier: ratio 0.63 fails",
         {at(100, 300, 0.4f), at(0, 0, 0.64f)},
         {}},
        {"best 0.4 with ratio 0.57 passes",
         {at(100, 300, 0.4f), at(0, 0, 0.7f)},
         {{100, 200, 100, 300}}},
        {"best 0.7 is too far", {at(100, 300, 0.7f), at(0, 0, 100.0f)}, {}},
        {"columns 49 apart", {at(149, 300), at(0, 0, 1.0f)}, {{100, 200, 149, 300}}},
        {"columns 50 apart", {at(150, 300), at(0, 0, 1.0f)}, {}},
        {"columns 49 apart the other way", {at(51, 300), at(0, 0, 1.0f)}, {{100, 200, 51, 300}}},
        {"the same row", {at(100, 200), at(0, 0, 1.0f)}, {}},
        {"one row down", {at(100, 201), at(0, 0, 1.0f)}, {{100, 200, 100, 201}}},
        {"200 rows up", {at(100, 0), at(0, 0, 1.0f)}, {{100, 200, 100, 0}}},
        {"499 rows down", {at(100, 699), at(0, 0, 1.0f)}, {{100, 200, 100, 699}}},
        {"500 rows down", {at(100, 700), at(0, 0, 1.0f)}, {}},
        {"one candidate is too few", {at(100, 300)}, {}},
        {"the nearest decides, not a farther one in the windows",
         {at(400, 300), at(100, 300, 0.1f), at(0, 0, 1.0f)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The single feature of image 1 has a zero descriptor, so each candidate's distance is
        // exactly the number written in its case.
        EXPECT_EQ(st::match_features_strict({at(100, 200)}, c.features2, kQuiet), c.want);
    }
    // 499 rows up from row 499, and the sign of the row difference does not matter.
    EXPECT_EQ(st::match_features_strict({at(100, 499)}, {at(100, 0), at(0, 0, 1.0f)}, kQuiet),
              (Pairs{{100, 499, 100, 0}}));
}

// Covers what happens after single matches are accepted: they are ranked by score, and a feature
// of image 2 goes to the best-ranked one that claims it.
TEST(StrictMatcher, EachFeatureOfImageTwoInOnePairTheBestScored) {
    // Features 1a and 1b both find g first. Their scores: (1 - ratio) / (best + 1).
    st::FeaturePoint g = at(100, 300);
    st::FeaturePoint other = at(0, 0, 1.0f);
    st::FeaturePoint f_far = at(100, 200), f_near = at(101, 210);
    // The ratio is 0.1/0.9 = 0.11, so the score is 0.89/1.1 = 0.81. The other feature scores 1 and
    // must win g although it comes second in the list.
    f_far.descriptor[0] = 0.1f;   // best 0.1, second 0.9
    f_near.descriptor[0] = 0.0f;  // best 0, second 1: the higher score
    Printed printed;
    EXPECT_EQ(st::match_features_strict({f_far, f_near}, {g, other}, printed.sink()),
              (Pairs{{101, 210, 100, 300}}));
    // The printed count is taken after duplicates are dropped: two features matched, one pair is
    // reported.
    EXPECT_EQ(printed.lines, (std::vector<std::string>{"智能匹配找到 1 个高质量匹配"}));
    // Equal scores: the first of them.
    EXPECT_EQ(st::match_features_strict({at(100, 200), at(110, 220)}, {g, other}, kQuiet),
              (Pairs{{100, 200, 100, 300}}));
    // Kept in score order, not in the order of image 1: f_far scores 0.89, f_b (a perfect
    // match of h in another descriptor entry) 1.
    st::FeaturePoint f_b = at(10, 10), h = at(10, 50);
    // Moving both by 5 in the second entry keeps f_b at distance 0 from h and 5 from g, and puts h
    // about 5 away from f_far. Each feature thus has its own clear nearest match and no claim
    // collides.
    f_b.descriptor[1] = h.descriptor[1] = 5.0f;
    EXPECT_EQ(st::match_features_strict({f_far, f_b}, {g, h, at(0, 0, 9.0f)}, kQuiet),
              (Pairs{{10, 10, 10, 50}, {100, 200, 100, 300}}));
}

// The limits are wider than the strict matcher's: one ratio limit of 0.75 for every distance, best
// below 0.8, and columns less than 100 apart.
TEST(RelaxedMatcher, RatioAndWindows) {
    struct Case {
        const char* name;
        std::vector<st::FeaturePoint> features2;
        Pairs want;
    };
    // 0.2/0.27 = 0.74 passes here, though the strict matcher refuses the same pair, while 0.2/0.26
    // = 0.77 does not. A lone candidate at 0.79 passes because its ratio to the largest float is
    // practically 0; the strict matcher needs two candidates.
    const Case cases[] = {
        {"two nearest at distance 0: no second above 0", {at(100, 300), at(100, 310)}, {}},
        {"ratio 0.74", {at(100, 300, 0.2f), at(0, 0, 0.27f)}, {{100, 200, 100, 300}}},
        {"ratio 0.77", {at(100, 300, 0.2f), at(0, 0, 0.26f)}, {}},
        {"best 0.8 is too far", {at(100, 300, 0.8f), at(0, 0, 100.0f)}, {}},
        {"columns 99 apart", {at(199, 300), at(0, 0, 1.0f)}, {{100, 200, 199, 300}}},
        {"columns 100 apart", {at(0, 300), at(0, 0, 1.0f)}, {}},
        {"the same row", {at(100, 200), at(0, 0, 1.0f)}, {}},
        {"499 rows", {at(100, 699), at(0, 0, 1.0f)}, {{100, 200, 100, 699}}},
        {"500 rows", {at(100, 700), at(0, 0, 1.0f)}, {}},
        {"a single candidate: the second distance is the largest float",
         {at(100, 300, 0.79f)},
         {{100, 200, 100, 300}}},
        {"no candidate", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st::match_features_relaxed({at(100, 200)}, c.features2, kQuiet), c.want);
    }
    // Two features of image 1 may share their match, in the order of image 1.
    Printed printed;
    // Both features are at distance 0 from the same candidate. No scores are compared and no
    // claims are kept, so both pairs come back.
    EXPECT_EQ(st::match_features_relaxed({at(100, 200), at(101, 210)},
                                         {at(100, 300), at(0, 0, 1.0f)}, printed.sink()),
              (Pairs{{100, 200, 100, 300}, {101, 210, 100, 300}}));
    EXPECT_EQ(printed.lines, (std::vector<std::string>{"放宽匹配条件后找到 2 个匹配"}));
}

// The matchers as their rules read, over every distance: a stable sort of the candidates for
// the strict one, the running best and second for the relaxed one.
Pairs strict_by_the_rules(const std::vector<st::FeaturePoint>& f1,
                          const std::vector<st::FeaturePoint>& f2) {
    // The index into image 2 is kept beside the pair because claims are settled per feature, not
    // per coordinate: two features could lie at the same point.
    struct M {
        std::size_t i2;
        float score;
        st::MatchedPointPair pair;
    };
    std::vector<M> matches;
    for (const auto& f : f1) {
        std::vector<std::pair<std::size_t, float>> cand;
        for (std::size_t j = 0; j < f2.size(); ++j)
            cand.emplace_back(j, st::descriptor_distance(f, f2[j]));
        // Stability decides ties: of equally distant candidates the one with the lower index
        // counts as nearest, and the result would otherwise be undefined among them.
        std::stable_sort(cand.begin(), cand.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        if (cand.size() < 2) continue;
        // Two distances of 0 make this 0/0, which is NaN; the test below has to refuse it.
        const float best = cand[0].second, ratio = best / cand[1].second;
        // The ratio limit tightens as the best distance grows. The distance limits 0.5 and 0.6
        // always hold within their own tiers (below 0.2 and below 0.4), so only the last tier's
        // 0.7 can refuse anything.
        const float rl = best < 0.2f ? 0.8f : best < 0.4f ? 0.7f : 0.6f;
        const float dl = best < 0.2f ? 0.5f : best < 0.4f ? 0.6f : 0.7f;
        // Written as a negated conjunction so that a NaN ratio, for which every comparison is
        // false, is skipped. Testing ratio >= rl instead would let it through.
        if (!(ratio < rl && best < dl)) continue;
        const auto& g = f2[cand[0].first];
        // Converted to signed before subtracting, so that a match to the left or higher up gives a
        // negative difference for std::abs.
        const int x1 = static_cast<int>(f.x), y1 = static_cast<int>(f.y);
        const int x2 = static_cast<int>(g.x), y2 = static_cast<int>(g.y);
        // The windows are applied to the nearest candidate alone. If it falls outside, the feature
        // gets no match; the second nearest is not tried.
        if (std::abs(x2 - x1) >= 50 || y2 == y1 || std::abs(y2 - y1) > 499) continue;
        // Both factors fall as the match gets worse, so a score is at most 1, reached when the
        // best distance is 0 and the second is above it.
        matches.push_back({cand[0].first, (1 - ratio) * (1 / (best + 1)), {x1, y1, x2, y2}});
    }
    // Equal scores stay in the order of image 1, so the earlier feature claims a shared match
    // first.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const M& a, const M& b) { return a.score > b.score; });
    Pairs out;
    std::vector<bool> taken(f2.size());
    for (const M& m : matches) {
        // Matches arrive best first, so the first to reach a feature of image 2 keeps it and later
        // ones are dropped.
        if (!taken[m.i2]) out.push_back(m.pair);
        taken[m.i2] = true;
    }
    return out;
}

Pairs relaxed_by_the_rules(const std::vector<st::FeaturePoint>& f1,
                           const std::vector<st::FeaturePoint>& f2) {
    Pairs out;
    for (const auto& f : f1) {
        // Both start at the largest float. A candidate at exactly that distance is not below it
        // and so never sets the index.
        float best = std::numeric_limits<float>::max(), second = best;
        std::optional<std::size_t> index;
        for (std::size_t j = 0; j < f2.size(); ++j) {
            const float t = st::descriptor_distance(f, f2[j]);
            if (t < best) {
                // The old best must move to second before it is overwritten. A distance equal to
                // the best takes the other branch, so the earlier index stays and second becomes
                // equal to best.
                second = best, best = t, index = j;
            } else if (t < second) {
                second = t;
            }
        }
        // No index means no candidates, or none below the largest float. Requiring second > 0
        // keeps the division from being 0/0.
        if (!index || !(second > 0 && best < 0.8f && best / second < 0.75f)) continue;
        const auto& g = f2[*index];
        const int x1 = static_cast<int>(f.x), y1 = static_cast<int>(f.y);
        const int x2 = static_cast<int>(g.x), y2 = static_cast<int>(g.y);
        if (std::abs(x2 - x1) < 100 && y2 != y1 && std::abs(y2 - y1) <= 499)
            out.push_back({x1, y1, x2, y2});
    }
    return out;
}

TEST(Matchers, EqualTheirRulesOnRandomFeatures) {
    Random rnd(3);
    // Columns below 120 and rows below 600 put pairs on both sides of the column limits 50 and 100
    // and of the row limit 499.
    auto features = [&](std::size_t n, std::size_t length) {
        std::vector<st::FeaturePoint> out;
        for (std::size_t i = 0; i < n; ++i) {
            st::FeaturePoint f{rnd.below(120), rnd.below(600), 100.0f, {}};
            // Coarse values, so that equal and nearly equal distances occur.
            for (std::size_t k = 0; k < length; ++k)
                f.descriptor.push_back(static_cast<float>(rnd.below(5)) * 0.07f);
            out.push_back(f);
        }
        return out;
    };
    // One feature leaves the strict matcher without a second distance, and two are the fewest it
    // accepts.
    for (std::size_t n2 : {1u, 2u, 7u, 8u, 9u, 150u}) {
        SCOPED_TRACE(::testing::Message() << n2 << " features in image 2");
        const auto f1 = features(150, 10);
        // For 150 features the copies' sources repeat after 30 steps, since 30 * 5 = 150: features
        // 0 and 90 here both copy feature 0 of image 1 and tie at distance 0.
        auto f2 = features(n2, 10);
        // Some exact copies of features of image 1: distance 0, and ties between them.
        for (std::size_t i = 0; i < n2 / 3; ++i)
            f2[i * 3].descriptor = f1[i * 5 % f1.size()].descriptor;
        const Pairs strict = st::match_features_strict(f1, f2, kQuiet);
        const Pairs relaxed = st::match_features_relaxed(f1, f2, kQuiet);
        EXPECT_EQ(strict, strict_by_the_rules(f1, f2));
        EXPECT_EQ(relaxed, relaxed_by_the_rules(f1, f2));
        // Guards against an empty agreement: matchers and rules that both returned nothing would
        // pass the comparisons above.
        if (n2 == 150) {
            EXPECT_GE(strict.size(), 5u);
            EXPECT_GE(relaxed.size(), 5u);
        }
        // A descriptor of another length anywhere: every distance to it is the largest float.
        f2.back().descriptor.pop_back();
        // With a single feature in image 2 its only distance is now the largest float, so the
        // relaxed matcher must return nothing as well.
        EXPECT_EQ(st::match_features_strict(f1, f2, kQuiet), strict_by_the_rules(f1, f2));
        EXPECT_EQ(st::match_features_relaxed(f1, f2, kQuiet), relaxed_by_the_rules(f1, f2));
    }
}

// Pairs with the given row displacements (and column displacement 0).
Pairs moved(const std::vector<int>& dys, const std::vector<int>& dxs = {}) {
    Pairs out;
    for (std::size_t i = 0; i < dys.size(); ++i) {
        // Starting at row 600 keeps the second row positive even for the displacement -300, and
        // counting up makes each pair distinct so that a wrongly kept one shows.
        const int x = 100 + static_cast<int>(i), y = 600 + static_cast<int>(i);
        out.push_back({x, y, x + (i < dxs.size() ? dxs[i] : 0), y + dys[i]});
    }
    return out;
}

TEST(GeometricFilter, MedianToleranceAndColumns) {
    struct Case {
        const char* name;
        Pairs in;
        std::vector<std::size_t> kept;  // indices of `in`
        std::vector<std::string> lines;
    };
    // Worked numbers: for -102 to -99 the middle mean is -100.5, cut to -100; the deviation is
    // sqrt(1.25) = 1.12 and the tolerance 1, so -102 goes. Large deviations stop at a tolerance of
    // 15. Around 110 that keeps only 100 and 110; with five pairs the wider pass adds 130, 20
    // away, but not 300. With four pairs two survivors are left as they are. Deviation 0 gives
    // tolerance 0, which still keeps pairs exactly on the median.
    const Case cases[] = {
        {"two pairs pass unchanged", moved({-100, 300}), {0, 1}, {"几何一致性过滤后剩余 2 个匹配"}},
        {"an even count takes the middle pair's mean toward zero",
         moved({-102, -101, -100, -99}),
         {1, 2, 3},
         {"几何一致性分析: 中位数位移=-100, 标准差=1.12, 容忍度=1",
          "几何一致性过滤后剩余 3 个匹配"}},
        {"four pairs of which two agree: too few for the wider tolerance",
         moved({-100, -100, -300, 50}),
         {0, 1},
         {"几何一致性分析: 中位数位移=-100, 标准差=124.37, 容忍度=15",
          "几何一致性过滤后剩余 2 个匹配"}},
        {"five pairs: the wider tolerance",
         moved({-100, 100, 110, 130, 300}),
         {1, 2, 3},
         {"几何一致性分析: 中位数位移=110, 标准差=127.03, 容忍度=15", "使用更宽松的几何容忍度",
          "几何一致性过滤后剩余 3 个匹配"}},
        {"a column outlier goes when three stay",
         moved({-100, -100, -100, -100}, {0, 3, -4, 12}),
         {0, 1, 2},
         {"几何一致性分析: 中位数位移=-100, 标准差=0.00, 容忍度=0",
          "几何一致性过滤后剩余 3 个匹配"}},
        {"and stays when fewer would",
         moved({-100, -100, -100}, {0, 20, 40}),
         {0, 1, 2},
         {"几何一致性分析: 中位数位移=-100, 标准差=0.00, 容忍度=0",
          "几何一致性过滤后剩余 3 个匹配"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Printed printed;
        const Pairs got = st::filter_geometric_consistency(c.in, printed.sink());
        Pairs want;
        // Built from indices in rising order, so the comparison also demands that survivors keep
        // their input order.
        for (std::size_t i : c.kept) want.push_back(c.in[i]);
        EXPECT_EQ(got, want);
        EXPECT_EQ(printed.lines, c.lines);
    }
}

TEST(OffsetMatchPoints, RowsOfImageOne) {
    const Pairs pairs = moved({-100, -120});
    Printed printed;
    EXPECT_EQ(st::offset_match_points(pairs, 0, printed.sink()), pairs);
    EXPECT_TRUE(printed.lines.empty());
    Pairs want = pairs;
    // Only image 1's row moves, here 600 to 2800; columns and image 2's row must come back
    // untouched.
    for (auto& p : want) p.y1 += 2200;
    // The same sink is reused: the call with offset 0 printed nothing, so the lines checked next
    // belong to this call alone.
    EXPECT_EQ(st::offset_match_points(pairs, 2200, printed.sink()), want);
    EXPECT_EQ(printed.lines, (std::vector<std::string>{"调整匹配点坐标，区域1偏移: 2200",
                                                       "调整后的匹配点数量: 2"}));
}

// n pairs with the displacement d, then one each of the further displacements.
std::vector<int> votes(int n, int d, const std::vector<int>& others = {}) {
    // The parentheses ask for n copies of d; braces would mean a list holding the two values n and
    // d.
    std::vector<int> out(static_cast<std::size_t>(n), d);
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

// Each value occurs once, from `from` downwards: distinct(35, -200) gives -200 to -234. Such
// fillers lower the winner's confidence without ever rivalling its votes.
std::vector<int> distinct(int n, int from) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(from - i);
    return out;
}

TEST(Vote, TiersAndIgnoredDisplacements) {
    struct Case {
        const char* name;
        std::vector<int> dys;
        std::optional<int> want;
    };
    // Displacements of 3 cast no vote, yet they count in the consistency check.
    std::vector<int> small_ones(25, 3);
    // Confidence is the winner's votes over the displacements of at least 10 rows either way:
    // 15/50 = 0.3, 15/51 = 0.294, 10/50 = 0.2, 5/34 = 0.147. The low tier also asks how many pairs
    // lie near the winner, out of all pairs. The ten values from -81 to -120 are within 20 of
    // -100, so with the 5 votes 15 of 15 are near; 25 small ones make it 15 of 40 and the vote
    // fails.
    const Case cases[] = {
        {"15 votes at confidence 0.3: high", votes(15, -100, distinct(35, -200)), -100},
        {"15 votes below 0.3: not high, middle", votes(15, -100, distinct(36, -200)), -100},
        {"14 votes at confidence 1: middle", votes(14, -100), -100},
        {"10 votes at 0.2: middle", votes(10, -100, distinct(40, -200)), -100},
        {"9 votes at 1.0: low, all consistent", votes(9, -100), -100},
        {"5 votes at 1/3 with 15 of 15 near: low passes",
         votes(5, -100, {-81, -85, -90, -95, -99, -101, -105, -110, -115, -120}), -100},
        {"the same with 25 small displacements: 15 of 40 near",
         [&] {
             auto v = votes(5, -100, {-81, -85, -90, -95, -99, -101, -105, -110, -115, -120});
             v.insert(v.end(), small_ones.begin(), small_ones.end());
             return v;
         }(),
         std::nullopt},
        {"4 votes", votes(4, -100), std::nullopt},
        {"5 votes below 0.15", votes(5, -100, distinct(29, -200)), std::nullopt},
        {"9 and -9 are ignored", votes(20, 9, votes(20, -9)), std::nullopt},
        {"10 and -10 count", votes(20, 10, votes(19, -10)), 10},
        {"-10 wins with more votes", votes(19, 10, votes(20, -10)), -10},
        {"of equal votes the one met first", votes(15, -60, votes(15, -50)), -60},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(st::vote_displacement(moved(c.dys), kQuiet), c.want);
    }
}

TEST(Vote, Lines) {
    {
        Printed printed;
        LogRecords log;
        EXPECT_EQ(st::vote_displacement(moved(votes(15, -100, distinct(35, -200))), printed.sink()),
                  -100);
        EXPECT_EQ(printed.lines,
                  (std::vector<std::string>{"位移投票结果: dy=-100, 频率=15/50, 置信度=0.300",
                                            "高置信度匹配成功"}));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "INFO [长截图]位移统计: 总匹配数=50, 小偏移数=0, 有效偏移数=50",
                                   "INFO [长截图]高置信度匹配成功"}));
    }
    {
        Printed printed;
        LogRecords log;
        auto v = votes(5, -100, {-81, -85, -90, -95, -99, -101, -105, -110, -115, -120});
        // Zeros leave the confidence at 5/15 but raise the pair total to 40, so only the
        // consistency check sees them.
        v.insert(v.end(), 25, 0);
        EXPECT_EQ(st::vote_displacement(moved(v), printed.sink()), std::nullopt);
        // The low-confidence success line is printed before the consistency check, so it appears
        // even when no shift is returned. Only the return value tells whether the vote succeeded.
        EXPECT_EQ(printed.lines, (std::vector<std::string>{
                                     "位移投票结果: dy=-100, 频率=5/15, 置信度=0.333",
                                     "低置信度匹配成功（需要进一步验证）",
                                     "几何一致性验证: 15/40 (0.375)", "位移投票失败：置信度不足"}));
        EXPECT_TRUE(log.has("INFO [长截图]位移统计: 总匹配数=40, 小偏移数=25, 有效偏移数=15"));
        EXPECT_TRUE(log.has("INFO [长截图]低置信度匹配成功（需要进一步验证）"));
    }
    {
        Printed printed;
        LogRecords log;
        // With no pairs the statistics are still logged, then the vote stops before a confidence
        // is worked out, which would divide by zero.
        EXPECT_EQ(st::vote_displacement({}, printed.sink()), std::nullopt);
        EXPECT_EQ(printed.lines, (std::vector<std::string>{"没有有效的位移数据"}));
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "INFO [长截图]位移统计: 总匹配数=0, 小偏移数=0, 有效偏移数=0"}));
    }
}

}  // namespace
