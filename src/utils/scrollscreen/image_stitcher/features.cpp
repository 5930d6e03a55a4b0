// Where the stitcher looks and what it compares: the search regions of both pictures, FAST-9
// corners spread over a grid, and each corner's gradient-orientation descriptor.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/log.hpp"
#include "detail.hpp"
#include "image/parallel.hpp"
#include "image_stitcher.hpp"

// The 32-byte vectors of the corner detector are passed only to helpers that are always
// inlined, so the note that such arguments would be passed differently with AVX enabled
// concerns no call that is made.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher {

using detail::say;

GrayView GrayBand::view(std::uint32_t x, std::uint32_t y, std::uint32_t view_width,
                        std::uint32_t rows) const {
    GrayView v;
    v.width = view_width;
    v.height = rows;
    v.stride = width;
    v.data = luma.data() + std::size_t{y - first_row} * width + x;
    return v;
}

GrayBand gray_band(const Image& image, std::uint32_t first_row) {
    GrayBand band;
    band.width = image.width;
    band.height = image.height;
    band.first_row = std::min(first_row, image.height);
    band.luma = kelvo::image::to_luma(image, band.first_row, image.height - band.first_row).luma;
    return band;
}

namespace {

// ---- FAST-9 --------------------------------------------------------------------------------

// The circle of radius 3, in order around it (the contiguity of the test follows this order).
// clang-format off
constexpr std::array<std::array<int, 2>, 16> kCircle = {{
    {0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0}, {3, 1}, {2, 2}, {1, 3},
    {0, 3}, {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}}};
// clang-format on

// The largest t for which 9 contiguous circle pixels all differ from the centre by more than t
// in one direction: a pixel is a corner at threshold t exactly when this is at least t, so it
// is also the score (what a search over the thresholds 20..255 would find; it never exceeds
// 254). Negative when no arc is brighter or darker at all.
int corner_strength(const std::uint8_t* p, const std::array<std::ptrdiff_t, 16>& offset) {
    const int c = *p;
    std::array<int, 16> d{};
    for (int i = 0; i < 16; ++i) d[i] = p[offset[i]] - c;
    // Minimum and maximum of each arc of 9 by doubling windows: 2, 4, 8, then one more.
    std::array<int, 16> mn2{}, mx2{}, mn{}, mx{};
    for (int i = 0; i < 16; ++i) {
        mn2[i] = std::min(d[i], d[(i + 1) & 15]);
        mx2[i] = std::max(d[i], d[(i + 1) & 15]);
    }
    for (int i = 0; i < 16; ++i) {
        mn[i] = std::min(mn2[i], mn2[(i + 2) & 15]);
        mx[i] = std::max(mx2[i], mx2[(i + 2) & 15]);
    }
    int best = std::numeric_limits<int>::min();
    for (int i = 0; i < 16; ++i) {
        const int lo = std::min({mn[i], mn[(i + 4) & 15], d[(i + 8) & 15]});
        const int hi = std::max({mx[i], mx[(i + 4) & 15], d[(i + 8) & 15]});
        best = std::max({best, lo, -hi});  // brighter arc: its least rise; darker: least fall
    }
    return best - 1;
}

// Thirty-two pixels at a time. The vectors are the compiler's own: two SSE2 registers each on
// a plain x86-64, one AVX2 register where the processor has it (fast9_rows is built for both and
// picks at load time); the results are the same bytes either way.
constexpr int kLanes = 32;
using Bytes = std::uint8_t __attribute__((vector_size(kLanes)));

[[gnu::always_inline]] inline Bytes load(const std::uint8_t* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline Bytes splat(int value) {
    Bytes v;
    for (int i = 0; i < kLanes; ++i) v[i] = static_cast<std::uint8_t>(value);
    return v;
}

[[gnu::always_inline]] inline Bytes vmin(Bytes a, Bytes b) {
    return a < b ? a : b;
}
[[gnu::always_inline]] inline Bytes vmax(Bytes a, Bytes b) {
    return a > b ? a : b;
}

[[gnu::always_inline]] inline bool any_set(Bytes v) {
    std::uint64_t part[kLanes / 8];
    std::memcpy(part, &v, sizeof part);
    std::uint64_t all = 0;
    for (std::uint64_t w : part) all |= w;
    return all != 0;
}

// corner_strength + 1 of neighbouring pixels, at least 0. The least rise over an arc is the
// arc's darkest pixel less the centre, the least fall the centre less its brightest pixel, so
// the arcs are taken over the circle pixels themselves.
[[gnu::always_inline]] inline Bytes strength_of(const std::uint8_t* p,
                                                const std::array<std::ptrdiff_t, 16>& offset) {
    std::array<Bytes, 16> q, lo2, hi2, lo4, hi4;
    for (int i = 0; i < 16; ++i) q[i] = load(p + offset[i]);
    for (int i = 0; i < 16; ++i) {
        lo2[i] = vmin(q[i], q[(i + 1) & 15]);
        hi2[i] = vmax(q[i], q[(i + 1) & 15]);
    }
    for (int i = 0; i < 16; ++i) {
        lo4[i] = vmin(lo2[i], lo2[(i + 2) & 15]);
        hi4[i] = vmax(hi2[i], hi2[(i + 2) & 15]);
    }
    Bytes darkest_best{}, brightest_best = splat(255);
    for (int i = 0; i < 16; ++i) {
        const Bytes far = q[(i + 8) & 15];
        darkest_best = vmax(darkest_best, vmin(vmin(lo4[i], lo4[(i + 4) & 15]), far));
        brightest_best = vmin(brightest_best, vmax(vmax(hi4[i], hi4[(i + 4) & 15]), far));
    }
    const Bytes c = load(p);
    const Bytes rise = vmax(darkest_best, c) - c;    // saturated at 0
    const Bytes fall = c - vmin(brightest_best, c);  // saturated at 0
    return vmax(rise, fall);
}

// The corners of rows y_begin .. y_end - 1 (each at least 3 from the top and bottom edges).
[[gnu::target_clones("avx2", "default")]] void fast9_rows(const GrayView& image,
                                                          std::uint8_t threshold,
                                                          std::uint32_t y_begin,
                                                          std::uint32_t y_end,
                                                          std::vector<FastCorner>& corners) {
    std::array<std::ptrdiff_t, 16> offset{};
    for (int i = 0; i < 16; ++i) {
        offset[i] =
            static_cast<std::ptrdiff_t>(kCircle[i][1]) * static_cast<std::ptrdiff_t>(image.stride) +
            kCircle[i][0];
    }
    const int t = threshold;
    const std::uint32_t x_end = image.width - 3;
    // Nine contiguous circle pixels always include two neighbouring ones of the four at the
    // compass points (0, 4, 8, 12): pixels none of which has such a pair, brighter or darker,
    // hold no corner.
    const Bytes tv = splat(t);
    const Bytes bright_limit = splat(255 - t);  // p + t stays below 256
    const Bytes dark_limit = tv;                // p - t stays at or above 0
    // Corners among the pixels x .. x + kLanes - 1 of a row, from lane `first_lane` on.
    auto chunk = [&](const std::uint8_t* row, std::uint32_t x, std::uint32_t y, int first_lane)
        __attribute__((always_inline)) {
        const std::uint8_t* p = row + x;
        const Bytes c = load(p);
        const Bytes hi = c + tv;
        const Bytes lo = c - tv;
        const Bytes can_b = (c <= bright_limit);
        const Bytes can_d = (c >= dark_limit);
        Bytes b[4], d[4];
        for (int k = 0; k < 4; ++k) {
            const Bytes q = load(p + offset[k * 4]);
            b[k] = (q > hi) & can_b;
            d[k] = (q < lo) & can_d;
        }
        const Bytes pass = (b[0] & b[1]) | (b[1] & b[2]) | (b[2] & b[3]) | (b[3] & b[0]) |
                           (d[0] & d[1]) | (d[1] & d[2]) | (d[2] & d[3]) | (d[3] & d[0]);
        if (!any_set(pass)) return;
        const Bytes strength = strength_of(p, offset);  // corner_strength + 1
        const Bytes corner = strength > tv;
        if (!any_set(corner)) return;
        for (int lane = first_lane; lane < kLanes; ++lane) {
            if (corner[lane]) {
                corners.push_back({x + static_cast<std::uint32_t>(lane), y,
                                   static_cast<std::uint8_t>(strength[lane] - 1)});
            }
        }
    };
    for (std::uint32_t y = y_begin; y < y_end; ++y) {
        const std::uint8_t* row = image.data + std::size_t{y} * image.stride;
        std::uint32_t x = 3;
        for (; x + kLanes <= x_end; x += kLanes) chunk(row, x, y, 0);
        if (x == x_end) continue;
        if (x_end >= 3 + kLanes) {
            // The rest of the row as the last lanes of a chunk that overlaps the one before.
            const std::uint32_t start = x_end - kLanes;
            chunk(row, start, y, static_cast<int>(x - start));
            continue;
        }
        for (; x < x_end; ++x) {
            const int strength = corner_strength(row + x, offset);
            if (strength >= t) corners.push_back({x, y, static_cast<std::uint8_t>(strength)});
        }
    }
}

}  // namespace

std::vector<FastCorner> fast9_corners(const GrayView& image, std::uint8_t threshold) {
    std::vector<FastCorner> corners;
    if (image.width < 7 || image.height < 7) return corners;
    // Bands of rows on a few threads, joined in their order.
    constexpr std::size_t kRowsPerTask = 96;
    const std::uint32_t rows = image.height - 6;
    std::vector<std::vector<FastCorner>> bands((rows + kRowsPerTask - 1) / kRowsPerTask);
    kelvo::image::detail::parallel_ranges(
        bands.size(), detail::part_size(bands.size(), 1), [&](std::size_t b0, std::size_t b1) {
            for (std::size_t b = b0; b < b1; ++b) {
                const auto y0 = static_cast<std::uint32_t>(3 + b * kRowsPerTask);
                const auto y1 =
                    static_cast<std::uint32_t>(std::min<std::size_t>(y0 + kRowsPerTask, 3 + rows));
                fast9_rows(image, threshold, y0, y1, bands[b]);
            }
        });
    std::size_t total = 0;
    for (const auto& band : bands) total += band.size();
    corners.reserve(total);
    for (const auto& band : bands) corners.insert(corners.end(), band.begin(), band.end());
    return corners;
}

namespace {

// ---- Descriptor ----------------------------------------------------------------------------

constexpr float kPi = 3.14159265358979323846f;

// Orientation bin of every integer gradient (-255..255 in both directions), from atan2 exactly
// as the descriptor defines it: a table instead of an arctangent per sample.
class OrientationBins {
  public:
    OrientationBins() {
        for (int gy = -255; gy <= 255; ++gy) {
            for (int gx = -255; gx <= 255; ++gx) {
                const float a = std::atan2(static_cast<float>(gy), static_cast<float>(gx));
                const auto bin = static_cast<unsigned>((a + kPi) / (2.0f * kPi) * 8.0f);
                bins_[index(gx, gy)] = static_cast<std::uint8_t>(std::min(bin, 7u));
            }
        }
    }
    std::uint8_t operator()(int gx, int gy) const { return bins_[index(gx, gy)]; }

  private:
    static std::size_t index(int gx, int gy) {
        return static_cast<std::size_t>(gy + 255) * 511 + static_cast<std::size_t>(gx + 255);
    }
    std::array<std::uint8_t, 511 * 511> bins_{};
};

const OrientationBins& orientation_bins() {
    static const OrientationBins bins;
    return bins;
}

constexpr int kSampleFrom = -7;  // sampling offsets -7 .. +6 in both directions
constexpr float kSamples = 196.0f;

std::vector<float> describe(const GrayView& img, std::uint32_t x, std::uint32_t y) {
    const OrientationBins& bins = orientation_bins();
    const int w = static_cast<int>(img.width);
    const int h = static_cast<int>(img.height);
    // Sample columns and rows, clamped to 1 .. size - 2 (the lower bound first).
    std::array<std::uint32_t, 14> xs{}, ys{};
    for (int i = 0; i < 14; ++i) {
        xs[i] = static_cast<std::uint32_t>(
            std::min(std::max(static_cast<int>(x) + kSampleFrom + i, 1), w - 2));
        ys[i] = static_cast<std::uint32_t>(
            std::min(std::max(static_cast<int>(y) + kSampleFrom + i, 1), h - 2));
    }
    // Each bin is added to in sample order, as is the sum; adding 0 to the other bins leaves
    // them as they are, so the histogram can stay in registers.
    std::array<float, 8> hist{};
    float sum = 0.0f;
    int count = 0;
    for (std::uint32_t py : ys) {
        const std::uint8_t* row = img.data + std::size_t{py} * img.stride;
        const std::uint8_t* above = row - img.stride;
        const std::uint8_t* below = row + img.stride;
        for (std::uint32_t px : xs) {
            const int gxi = int{row[px + 1]} - int{row[px - 1]};
            const int gyi = int{below[px]} - int{above[px]};
            // gx² + gy² is a whole number below 2^24, exact in a float, so this is the
            // magnitude of the float gradient; it is above 2.0 exactly when the integer is above 4.
            const int squares = gxi * gxi + gyi * gyi;
            if (squares <= 4) continue;
            const float m = std::sqrt(static_cast<float>(squares));
            const unsigned bin = bins(gxi, gyi);
            for (unsigned k = 0; k < 8; ++k) hist[k] += k == bin ? m : 0.0f;
            ++count;
            sum += m;
        }
    }
    float norm2 = 0.0f;
    for (float v : hist) norm2 += v * v;
    const float norm = std::sqrt(norm2);
    std::vector<float> out(10, 0.0f);
    for (int k = 0; k < 8; ++k) out[k] = norm > 0.0f ? hist[k] / norm : hist[k];
    out[8] = count > 0 ? sum / static_cast<float>(count) : 0.0f;
    out[9] = static_cast<float>(count) / kSamples;
    return out;
}

// Points kept per picture: 700 per whole unit of scale (none below 1.0).
std::size_t point_limit(float scale) {
    return static_cast<std::size_t>(detail::whole_units(scale)) * kPointsPerScale;
}

// Per grid cell, the strongest corner (the first met of equally strong ones) among `corners`
// of score above 50, in grid order: indices into corners.
std::vector<std::uint32_t> cell_winners(const std::vector<FastCorner>& corners,
                                        const GrayView& region) {
    const std::uint32_t cols = region.width / kGridCell + 1;
    const std::uint32_t rows = region.height / kGridCell + 1;
    constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> cell(std::size_t{cols} * rows, kEmpty);
    std::vector<std::uint8_t> cell_score(cell.size(), 0);  // of the corner held
    for (std::uint32_t i = 0; i < corners.size(); ++i) {
        const FastCorner& c = corners[i];
        if (!(static_cast<float>(c.score) > kMinKeptScore)) continue;
        const std::uint32_t cx = std::min(c.x / kGridCell, region.width / kGridCell);
        const std::uint32_t cy = std::min(c.y / kGridCell, region.height / kGridCell);
        const std::size_t k = std::size_t{cy} * cols + cx;
        if (cell[k] == kEmpty || c.score > cell_score[k]) {
            cell[k] = i;
            cell_score[k] = c.score;
        }
    }
    std::vector<std::uint32_t> winners;
    for (std::uint32_t held : cell) {
        if (held != kEmpty) winners.push_back(held);
    }
    return winners;
}

}  // namespace

std::vector<FeaturePoint> extract_fast_features(float scale, const GrayView& region) {
    const std::size_t limit = point_limit(scale);
    // Corners scored 50 or less never take a grid cell, so they need not be found at all: a
    // pixel is a corner of score above 50 exactly when it is one at threshold 51, and its
    // score does not depend on the threshold it was found with.
    //
    // Most pictures have far more than `limit` cells whose strongest corner scores 128 or more.
    // Then a search at 128 alone gives the same points: every such cell has the same winner
    // (all corners of its score were found), and the cells it misses score below 128, below
    // every cell it found, so they fall behind all of them when the strongest `limit` are kept.
    // Only with `limit` or fewer such cells is the search at 51 needed.
    static_assert(kMinKeptScore + 1 > kFastThreshold);
    constexpr std::uint8_t kQuickThreshold = 128;
    std::vector<FastCorner> corners;
    std::vector<std::uint32_t> chosen;
    if (limit > 0) {
        corners = fast9_corners(region, kQuickThreshold);
        chosen = cell_winners(corners, region);
        if (chosen.size() <= limit) {
            corners = fast9_corners(region, static_cast<std::uint8_t>(kMinKeptScore + 1));
            chosen = cell_winners(corners, region);
        }
    }
    if (chosen.size() > limit) {
        std::stable_sort(chosen.begin(), chosen.end(), [&](std::uint32_t a, std::uint32_t b) {
            return corners[a].score > corners[b].score;
        });
        chosen.resize(limit);
    }
    std::vector<FeaturePoint> points(chosen.size());
    constexpr std::size_t kPointsPerTask = 128;
    kelvo::image::detail::parallel_ranges(
        chosen.size(), detail::part_size(chosen.size(), kPointsPerTask),
        [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) {
                const FastCorner& c = corners[chosen[i]];
                points[i] = {c.x, c.y, static_cast<float>(c.score), describe(region, c.x, c.y)};
            }
        });
    base::log::info(kLogTarget, "[长截图]快速特征检测提取了 {} 个特征", points.size());
    return points;
}

base::Result<FeatureRegions> select_feature_regions(float scale, const GrayBand& image1,
                                                    const GrayBand& image2,
                                                    const FixedSideRegions& strips,
                                                    const PrintLine& print) {
    const std::uint32_t w1_full = image1.width, h1 = image1.height;
    const std::uint32_t w2_full = image2.width, h2 = image2.height;
    const std::uint32_t left = strips.left, right = strips.right;
    say(print, "图片尺寸: img1={}x{}, img2={}x{}, 固定区域: 左={}, 右={}", w1_full, h1, w2_full, h2,
        left, right);
    if (h1 < h2) {
        base::log::error(kLogTarget, "[长截图]长图高度{}小于新截图高度{}，无法拼接", h1, h2);
        return base::err("长图高度小于新截图高度，拼接失败");
    }
    const std::uint32_t y0 = h1 - h2;
    // Rows are signed 32-bit numbers from here on (offsets, shifts).
    if (h1 > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
        return base::err("图片尺寸过大，拼接失败");
    }
    if (image1.first_row > y0 || image2.first_row != 0) {
        return base::err("the grey pictures lack the rows of their search regions");
    }
    const std::uint64_t strip_sum = std::uint64_t{left} + right;
    auto inner = [&](std::uint32_t w) {
        return w > strip_sum ? static_cast<std::uint32_t>(w - strip_sum) : 0u;
    };
    const std::uint32_t w1 = inner(w1_full);
    const std::uint32_t w2 = inner(w2_full);
    base::log::info(kLogTarget, "有效区域: img1 x={}~{}, width={}, img2 x={}~{}, width={}", left,
                    std::uint64_t{left} + w1, w1, left, std::uint64_t{left} + w2, w2);

    GrayView region1, region2;
    FeatureRegions out;
    if (w1 < kMinSearchWidth || w2 < kMinSearchWidth) {
        say(print, "有效区域太小，回退到完整区域检测");
        say(print, "图片尺寸: img1={}x{}, img2={}x{}", w1_full, h1, w2_full, h2);
        region1 = image1.view(0, y0, w1_full, h2);
        region2 = image2.view(0, 0, w2_full, h2);
        say(print, "优化策略: 第一张图底部区域({}~{}) vs 第二张图完整区域(0~{})", y0,
            std::uint64_t{y0} + h2, h2);
        out.features1 = extract_fast_features(scale, region1);
        out.features2 = extract_fast_features(scale, region2);
    } else {
        region1 = image1.view(left, y0, w1, h2);
        region2 = image2.view(left, 0, w2, h2);
        say(print,
            "排除固定区域策略: 第一张图有效区域({}~{}x{}~{}) vs 第二张图有效区域({}~{}x0~{})", left,
            left + w1, y0, std::uint64_t{y0} + h2, left, left + w2, h2);
        out.features1 = extract_fast_features(scale, region1);
        out.features2 = extract_fast_features(scale, region2);
        say(print, "排除固定区域后特征数量: img1={}, img2={}", out.features1.size(),
            out.features2.size());
    }
    out.region_offset_y = static_cast<std::int32_t>(y0);
    return out;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher
