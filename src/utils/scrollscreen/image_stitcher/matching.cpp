// Which corners of the two pictures show the same spot, which of those pairs agree, and the
// vertical shift they vote for. All arithmetic on rows and columns is signed 32-bit; distances,
// ratios and scores are 32-bit floats, summed in the order written here (the results must not
// depend on the compiler's choice of order).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "base/log.hpp"
#include "detail.hpp"
#include "image_stitcher.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher {

using detail::say;

namespace {

constexpr float kFarApart = std::numeric_limits<float>::max();
constexpr std::size_t kDescriptorSize = 10;

// Row and column windows of a candidate pair.
constexpr std::int32_t kStrictColumns = 50;  // columns less than this apart
constexpr std::int32_t kRelaxedColumns = 100;
constexpr std::int32_t kMaxRows = 499;  // rows 1 .. this apart

constexpr std::int32_t kIgnoredShift = 9;  // displacements of this or less are not voted

bool rows_plausible(std::int32_t y1, std::int32_t y2) {
    return y2 != y1 && std::abs(y2 - y1) <= kMaxRows;
}

// The nearest and second-nearest feature of `features2` to `f`, scanning in order: a distance
// replaces the best only when strictly smaller, so of equally near features the first stays
// best and the next one makes the second distance equal to it. This is what a stable sort of
// all distances would put first and second.
struct Nearest {
    float best;
    float second;
    std::size_t index = std::numeric_limits<std::size_t>::max();
};

// The descriptors of features2 entry by entry (entry k of feature j at k * stride + j), when
// all have the usual length, so that eight distances are summed side by side. The stride is a
// multiple of eight; the columns past the last feature hold infinities, whose distance is
// infinite and is never taken.
struct PackedDescriptors {
    std::vector<float> values;
    std::size_t stride = 0;
    bool usable = false;
};

constexpr std::size_t kBlock = 8;
using Floats8 = float __attribute__((vector_size(kBlock * sizeof(float))));

PackedDescriptors pack(const std::vector<FeaturePoint>& features) {
    PackedDescriptors packed;
    for (const FeaturePoint& f : features) {
        if (f.descriptor.size() != kDescriptorSize) return packed;
    }
    packed.stride = (features.size() + kBlock - 1) / kBlock * kBlock;
    packed.values.assign(kDescriptorSize * packed.stride, std::numeric_limits<float>::infinity());
    for (std::size_t j = 0; j < features.size(); ++j) {
        for (std::size_t k = 0; k < kDescriptorSize; ++k) {
            packed.values[k * packed.stride + j] = features[j].descriptor[k];
        }
    }
    packed.usable = true;
    return packed;
}

// Scanning in the order of features2: a distance replaces the best only when strictly smaller,
// and otherwise the second when strictly smaller than that.
void take(Nearest& n, float t, std::size_t j) {
    if (t < n.best) {
        n.second = n.best;
        n.best = t;
        n.index = j;
    } else if (t < n.second) {
        n.second = t;
    }
}

// Each lane sums its own feature's squares in entry order, as the scalar distance does. A block
// whose smallest distance is not below the second-best so far changes nothing and is passed
// over (the root is monotonic, so the smallest sum tells).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the vectors never cross a call
[[gnu::target_clones("avx2", "default")]] void nearest_in_blocks(const float* a,
                                                                 const PackedDescriptors& p,
                                                                 Nearest& n) {
    for (std::size_t j0 = 0; j0 < p.stride; j0 += kBlock) {
        Floats8 sum{};
        for (std::size_t k = 0; k < kDescriptorSize; ++k) {
            Floats8 b;
            std::memcpy(&b, p.values.data() + k * p.stride + j0, sizeof b);
            const Floats8 diff = a[k] - b;
            sum += diff * diff;
        }
        float least = sum[0];
        for (std::size_t l = 1; l < kBlock; ++l) least = std::min(least, sum[l]);
        if (!(std::sqrt(least) < n.second)) continue;
        for (std::size_t l = 0; l < kBlock; ++l) take(n, std::sqrt(sum[l]), j0 + l);
    }
}
#pragma GCC diagnostic pop

Nearest nearest_two(const FeaturePoint& f, const std::vector<FeaturePoint>& features2,
                    const PackedDescriptors& packed, float start) {
    Nearest n{start, start};
    if (packed.usable && f.descriptor.size() == kDescriptorSize) {
        nearest_in_blocks(f.descriptor.data(), packed, n);
    } else {
        for (std::size_t j = 0; j < features2.size(); ++j) {
            take(n, descriptor_distance(f, features2[j]), j);
        }
    }
    return n;
}

// nearest_two for every feature of features1.
std::vector<Nearest> nearest_all(const std::vector<FeaturePoint>& features1,
                                 const std::vector<FeaturePoint>& features2, float start) {
    const PackedDescriptors packed = pack(features2);
    std::vector<Nearest> nearest;
    nearest.reserve(features1.size());
    for (const FeaturePoint& f : features1)
        nearest.push_back(nearest_two(f, features2, packed, start));
    return nearest;
}

// Middle value; of an even count the mean of the two middle ones, rounded toward zero.
std::int32_t median_of(std::vector<std::int32_t> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return static_cast<std::int32_t>((std::int64_t{values[n / 2 - 1]} + values[n / 2]) / 2);
}

}  // namespace

float descriptor_distance(const FeaturePoint& a, const FeaturePoint& b) {
    if (a.descriptor.size() != b.descriptor.size()) return kFarApart;
    float sum = 0.0f;
    for (std::size_t k = 0; k < a.descriptor.size(); ++k) {
        const float diff = a.descriptor[k] - b.descriptor[k];
        sum += diff * diff;
    }
    return std::sqrt(sum);
}

std::vector<MatchedPointPair> match_features_strict(const std::vector<FeaturePoint>& features1,
                                                    const std::vector<FeaturePoint>& features2,
                                                    const PrintLine& print) {
    struct FeatureMatch {
        std::size_t index1;
        std::size_t index2;
        std::int32_t x1, y1;
        float score;
        std::int32_t x2, y2;
    };
    std::vector<FeatureMatch> matches;
    if (features2.size() >= 2) {
        const auto nearest =
            nearest_all(features1, features2, std::numeric_limits<float>::infinity());
        for (std::size_t i = 0; i < features1.size(); ++i) {
            const FeaturePoint& f = features1[i];
            const Nearest& n = nearest[i];
            const float ratio = n.best / n.second;  // 0 / 0 when both are 0: fails below
            float ratio_limit = 0.6f, distance_limit = 0.7f;
            if (n.best < 0.2f) {
                ratio_limit = 0.8f;
                distance_limit = 0.5f;
            } else if (n.best < 0.4f) {
                ratio_limit = 0.7f;
                distance_limit = 0.6f;
            }
            if (!(ratio < ratio_limit && n.best < distance_limit)) continue;
            const FeaturePoint& g = features2[n.index];
            const auto x1 = static_cast<std::int32_t>(f.x), y1 = static_cast<std::int32_t>(f.y);
            const auto x2 = static_cast<std::int32_t>(g.x), y2 = static_cast<std::int32_t>(g.y);
            if (std::abs(x2 - x1) >= kStrictColumns || !rows_plausible(y1, y2)) continue;
            const float score = (1.0f - ratio) * (1.0f / (n.best + 1.0f));
            matches.push_back({i, n.index, x1, y1, score, x2, y2});
        }
    }
    std::stable_sort(
        matches.begin(), matches.end(),
        [](const FeatureMatch& a, const FeatureMatch& b) { return a.score > b.score; });
    std::vector<bool> taken(features2.size(), false);
    std::vector<MatchedPointPair> pairs;
    for (const FeatureMatch& m : matches) {
        if (taken[m.index2]) continue;
        taken[m.index2] = true;
        pairs.push_back({m.x1, m.y1, m.x2, m.y2});
    }
    say(print, "智能匹配找到 {} 个高质量匹配", pairs.size());
    return pairs;
}

std::vector<MatchedPointPair> filter_geometric_consistency(
    const std::vector<MatchedPointPair>& pairs, const PrintLine& print) {
    const std::size_t n = pairs.size();
    if (n <= 2) {
        say(print, "几何一致性过滤后剩余 {} 个匹配", n);
        return pairs;
    }
    std::vector<std::int32_t> dys;
    dys.reserve(n);
    std::int32_t sum = 0;
    for (const MatchedPointPair& p : pairs) {
        dys.push_back(p.y2 - p.y1);
        sum += dys.back();
    }
    const std::int32_t median = median_of(dys);
    const float count = static_cast<float>(n);
    const float mean = static_cast<float>(sum) / count;
    float squares = 0.0f;
    for (std::int32_t d : dys) {
        const float diff = static_cast<float>(d) - mean;
        squares += diff * diff;
    }
    const float sd = std::sqrt(squares / count);
    auto keep_within = [&](std::int32_t tolerance) {
        std::vector<MatchedPointPair> kept;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::abs(dys[i] - median) <= tolerance) kept.push_back(pairs[i]);
        }
        return kept;
    };
    auto tolerance = static_cast<std::int32_t>(std::min(1.5f * sd, 15.0f));
    say(print, "几何一致性分析: 中位数位移={}, 标准差={:.2f}, 容忍度={}", median, sd, tolerance);
    std::vector<MatchedPointPair> kept = keep_within(tolerance);
    if (kept.size() < 3 && n >= 5) {
        say(print, "使用更宽松的几何容忍度");
        tolerance = static_cast<std::int32_t>(std::min(2.5f * sd, 25.0f));
        kept = keep_within(tolerance);
    }
    if (kept.size() >= 3) {
        std::vector<std::int32_t> dxs;
        dxs.reserve(kept.size());
        for (const MatchedPointPair& p : kept) dxs.push_back(p.x2 - p.x1);
        const std::int32_t median_dx = median_of(dxs);
        std::vector<MatchedPointPair> aligned;
        for (const MatchedPointPair& p : kept) {
            if (std::abs((p.x2 - p.x1) - median_dx) <= 10) aligned.push_back(p);
        }
        if (aligned.size() >= 3) kept = std::move(aligned);
    }
    say(print, "几何一致性过滤后剩余 {} 个匹配", kept.size());
    return kept;
}

std::vector<MatchedPointPair> match_features_relaxed(const std::vector<FeaturePoint>& features1,
                                                     const std::vector<FeaturePoint>& features2,
                                                     const PrintLine& print) {
    std::vector<MatchedPointPair> pairs;
    if (!features2.empty()) {
        const auto nearest = nearest_all(features1, features2, kFarApart);
        for (std::size_t i = 0; i < features1.size(); ++i) {
            const FeaturePoint& f = features1[i];
            const Nearest& n = nearest[i];
            if (n.index == std::numeric_limits<std::size_t>::max()) continue;
            if (!(n.second > 0.0f && n.best < 0.8f && n.best / n.second < 0.75f)) continue;
            const FeaturePoint& g = features2[n.index];
            const auto x1 = static_cast<std::int32_t>(f.x), y1 = static_cast<std::int32_t>(f.y);
            const auto x2 = static_cast<std::int32_t>(g.x), y2 = static_cast<std::int32_t>(g.y);
            if (std::abs(x2 - x1) < kRelaxedColumns && rows_plausible(y1, y2)) {
                pairs.push_back({x1, y1, x2, y2});
            }
        }
    }
    say(print, "放宽匹配条件后找到 {} 个匹配", pairs.size());
    return pairs;
}

std::vector<MatchedPointPair> offset_match_points(const std::vector<MatchedPointPair>& pairs,
                                                  std::int32_t offset, const PrintLine& print) {
    if (offset == 0) return pairs;
    say(print, "调整匹配点坐标，区域1偏移: {}", offset);
    std::vector<MatchedPointPair> out = pairs;
    for (MatchedPointPair& p : out) p.y1 += offset;
    say(print, "调整后的匹配点数量: {}", out.size());
    return out;
}

std::optional<std::int32_t> vote_displacement(const std::vector<MatchedPointPair>& pairs,
                                              const PrintLine& print) {
    std::unordered_map<std::int32_t, std::uint32_t> votes;
    std::vector<std::int32_t> first_met;  // displacements in the order they were first voted
    std::uint32_t small = 0, valid = 0;
    for (const MatchedPointPair& p : pairs) {
        const std::int32_t d = p.y2 - p.y1;
        if (std::abs(d) <= kIgnoredShift) {
            ++small;
            continue;
        }
        ++valid;
        if (votes[d]++ == 0) first_met.push_back(d);
    }
    base::log::info(kLogTarget, "[长截图]位移统计: 总匹配数={}, 小偏移数={}, 有效偏移数={}",
                    pairs.size(), small, valid);
    if (valid == 0) {
        say(print, "没有有效的位移数据");
        return std::nullopt;
    }
    std::int32_t best = first_met.front();
    std::uint32_t best_votes = 0;
    for (std::int32_t d : first_met) {
        if (votes[d] > best_votes) {
            best = d;
            best_votes = votes[d];
        }
    }
    const float confidence = static_cast<float>(best_votes) / static_cast<float>(valid);
    say(print, "位移投票结果: dy={}, 频率={}/{}, 置信度={:.3f}", best, best_votes, valid,
        confidence);
    if (best_votes >= 15 && confidence >= 0.3f) {
        base::log::info(kLogTarget, "[长截图]高置信度匹配成功");
        say(print, "高置信度匹配成功");
        return best;
    }
    if (best_votes >= 10 && confidence >= 0.2f) {
        base::log::info(kLogTarget, "[长截图]中等置信度匹配成功");
        say(print, "中等置信度匹配成功");
        return best;
    }
    if (best_votes >= 5 && confidence >= 0.15f) {
        base::log::info(kLogTarget, "[长截图]低置信度匹配成功（需要进一步验证）");
        say(print, "低置信度匹配成功（需要进一步验证）");
        std::uint32_t consistent = 0;
        for (const MatchedPointPair& p : pairs) {
            const std::int32_t d = p.y2 - p.y1;
            if (p.y2 != p.y1 && std::abs(d - best) <= 20) ++consistent;
        }
        const float share = static_cast<float>(consistent) / static_cast<float>(pairs.size());
        say(print, "几何一致性验证: {}/{} ({:.3f})", consistent, pairs.size(), share);
        if (share >= 0.4f) return best;
    }
    say(print, "位移投票失败：置信度不足");
    return std::nullopt;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher
