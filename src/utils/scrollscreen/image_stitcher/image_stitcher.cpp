// The stitching flow: for each frame, find its shift against the picture built so far in up to
// two matching passes, then paste it at that shift.
#include "image_stitcher.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/log.hpp"
#include "detail.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher {

using detail::say;

namespace {

bool consistent(const Image& image) {
    return image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

// Placement of the two pictures in the result (rows may lie beyond 32 bits in theory; the
// stitcher refuses such results before composing).
struct Geometry {
    std::int64_t shift;  // s = -dy: row of image 2 relative to image 1
    std::uint32_t width;
    std::int64_t height;
    std::int64_t overlap;
    std::int64_t row1, row2;  // rows of image 1 and image 2 in the result
    FixedBars bars;
};

Geometry geometry_of(const Image& image1, const Image& image2, std::int32_t dy,
                     FixedBars bars = {}) {
    Geometry g{};
    g.bars = bars;
    g.shift = -std::int64_t{dy};
    g.width = std::min(image1.width, image2.width);
    const std::int64_t h1 = image1.height, h2 = image2.height;
    if (g.shift >= 0) {
        g.overlap = std::max<std::int64_t>(h1 - g.shift, 0);
        g.height = h1 + std::max<std::int64_t>(h2 - g.overlap, 0);
        g.row1 = 0;
        g.row2 = g.shift;
    } else {
        g.overlap = std::max<std::int64_t>(h2 + g.shift, 0);
        g.height = h2 + std::max<std::int64_t>(h1 - g.overlap, 0);
        g.row1 = -g.shift;
        g.row2 = 0;
    }
    return g;
}

Geometry announce(const Image& image1, const Image& image2, std::int32_t dy, const PrintLine& print,
                  FixedBars bars) {
    say(print, "直接位移拼接: img1={}x{}, img2={}x{}, dy={}", image1.width, image1.height,
        image2.width, image2.height, dy);
    const Geometry g = geometry_of(image1, image2, dy, bars);
    say(print, "实际拼接偏移量: {}", g.shift);
    base::log::info(kLogTarget, "[长截图]计算结果高度（考虑阴影规避）: {}", g.height);
    return g;
}

void copy_rows(Image& out, std::int64_t at, const Image& from, std::int64_t first,
               std::int64_t end) {
    const std::size_t bytes = std::size_t{out.width} * 4;
    for (std::int64_t r = first; r < end; ++r) {
        std::memcpy(out.pixel(0, static_cast<std::uint32_t>(at + r)),
                    from.pixel(0, static_cast<std::uint32_t>(r)), bytes);
    }
}

// Where both pictures lie, the upper one keeps the first three fifths of the shared rows; known
// bars move the seam below the lower picture's header and above the upper one's footer.
std::int64_t seam_of(const Geometry& g) {
    const std::int64_t seam = 3 * g.overlap / 5;
    const std::int64_t low = g.bars.top, high = g.overlap - std::int64_t{g.bars.bottom};
    if (low > high) return seam;
    return std::clamp(seam, low, high);
}

// Image 2's rows over the result that already holds image 1.
void paste_second(Image& out, const Image& image2, const Geometry& g) {
    const std::int64_t h2 = image2.height;
    const std::int64_t seam = seam_of(g);
    std::int64_t first = 0, end = h2;
    if (g.shift >= 0) {
        first = std::min(seam, h2);  // the lower picture starts below the seam
    } else {
        end = std::min(g.row1 + seam, h2);  // the upper picture ends at it
    }
    end = std::min(end, std::int64_t{out.height} - g.row2);
    copy_rows(out, g.row2, image2, first, end);
}

void finished(const Geometry& g, const PrintLine& print) {
    say(print, "直接位移拼接完成（已规避阴影），结果尺寸: {}x{}", g.width, g.height);
}

Image compose_copy(const Image& image1, const Image& image2, const Geometry& g,
                   const PrintLine& print) {
    Image out = Image::blank(g.width, static_cast<std::uint32_t>(g.height));
    say(print, "图像放置位置（考虑阴影规避）: img1_y={}, img2_y={}", g.row1, g.row2);
    copy_rows(out, g.row1, image1, 0, std::min<std::int64_t>(image1.height, g.height - g.row1));
    paste_second(out, image2, g);
    finished(g, print);
    return out;
}

// Image 1 stays at row 0 and keeps its rows: it grows downwards where it lies (the new rows
// zero), so only image 2's rows are written. Equal widths, image 2 not above image 1. When the
// memory cannot be had (bad_alloc), image 1 is as it was.
void compose_in_place(Image& image1, const Image& image2, std::int32_t dy, const PrintLine& print,
                      FixedBars bars) {
    const Geometry g = announce(image1, image2, dy, print, bars);
    image1.rgba.resize(std::size_t{g.width} * static_cast<std::size_t>(g.height) * 4);
    image1.height = static_cast<std::uint32_t>(g.height);
    say(print, "图像放置位置（考虑阴影规避）: img1_y={}, img2_y={}", g.row1, g.row2);
    paste_second(image1, image2, g);
    finished(g, print);
}

// Shift cache and stop flag of a call whose caller shares none.
struct OwnState {
    std::atomic<std::int32_t> cache{0};
    std::atomic<bool> stop{false};
};

enum class Pass { Direct, Optimised };

struct PassOutcome {
    std::optional<std::int32_t> shift;
    std::optional<std::string> error;  // the pair cannot be stitched at all
};

PassOutcome run_pass(Pass pass, const Image& image1, const Image& image2, float scale,
                     const PrintLine& print) {
    const bool direct = pass == Pass::Direct;
    if (direct) {
        say(print, "开始轻量级混合匹配算法");
    } else {
        base::log::warn(kLogTarget, "[长截图]特征匹配失败，尝试优化参数重新匹配");
        say(print, "开始优化特征匹配算法");
    }
    const FixedSideRegions strips = detect_fixed_side_regions(scale, image1, image2, print);
    if (direct) {
        base::log::info(kLogTarget, "固定区域信息: 左侧={}, 右侧={}", strips.left, strips.right);
    } else {
        base::log::info(kLogTarget, "优化匹配 - 固定区域信息: 左侧={}, 右侧={}", strips.left,
                        strips.right);
    }
    // Only image 1's bottom band is searched: convert no more of it.
    const std::uint32_t band = image1.height > image2.height ? image1.height - image2.height : 0;
    const GrayBand grey1 = gray_band(image1, band);
    const GrayBand grey2 = gray_band(image2);
    auto regions = select_feature_regions(scale, grey1, grey2, strips, print);
    if (!regions) return {std::nullopt, regions.error()};
    const auto& f1 = regions->features1;
    const auto& f2 = regions->features2;
    const std::size_t needed = direct ? 3 : 2;
    const bool enough = f1.size() >= needed && f2.size() >= needed;
    if (direct) {
        base::log::info(kLogTarget, "[长截图]智能区域特征检测: img1={}, img2={}, 区域1偏移={}",
                        f1.size(), f2.size(), regions->region_offset_y);
        if (!enough) {
            say(print, "特征点不足 (需要至少{}个，实际: img1={}, img2={})", needed, f1.size(),
                f2.size());
        }
    } else {
        base::log::info(kLogTarget, "[长截图]优化特征检测: img1={}, img2={}, 区域1偏移={}",
                        f1.size(), f2.size(), regions->region_offset_y);
        if (!enough) {
            say(print, "优化匹配 - 特征点不足 (需要至少{}个，实际: img1={}, img2={})", needed,
                f1.size(), f2.size());
        }
    }
    if (!enough) return {};
    const char* failed = direct ? "所有匹配方法失败" : "优化匹配方法失败";
    std::vector<MatchedPointPair> pairs;
    if (direct) {
        pairs = filter_geometric_consistency(match_features_strict(f1, f2, print), print);
        if (pairs.size() < needed) {
            say(print, "几何过滤后匹配数量不足，尝试放宽匹配条件");
            pairs = match_features_relaxed(f1, f2, print);
        }
    } else {
        pairs = match_features_relaxed(f1, f2, print);
    }
    if (pairs.size() < needed) {
        say(print, "{}", failed);
        return {};
    }
    pairs = offset_match_points(pairs, regions->region_offset_y, print);
    const std::optional<std::int32_t> shift = vote_displacement(pairs, print);
    if (!shift) {
        say(print, "{}", failed);
        return {};
    }
    if (direct) {
        say(print, "特征匹配成功，位移dy={} (已考虑固定头部区域)", *shift);
        base::log::info(kLogTarget, "[长截图]直接特征匹配成功，位移dy={}", *shift);
    } else {
        say(print, "优化特征匹配成功，位移dy={} (已考虑固定头部区域)", *shift);
        base::log::info(kLogTarget, "[长截图]优化特征匹配成功，位移dy={}", *shift);
    }
    return {shift, std::nullopt};
}

const char* reason_of(RowMatch::Verdict v) {
    switch (v) {
        case RowMatch::Verdict::Shift:
            return "另有吻合的位移";
        case RowMatch::Verdict::NoMovement:
            return "内容没有移动";
        case RowMatch::Verdict::Ambiguous:
            return "位移不唯一";
        case RowMatch::Verdict::NoMatch:
            return "像素不吻合";
    }
    return "";
}

// The shift of a pair and what is known of its fixed bars.
struct FoundShift {
    std::int32_t dy = 0;
    FixedBars bars;
};

// A refusal: its log record and its text, and how the pair ended.
base::Result<FoundShift> refuse(PairOutcome* outcome, PairOutcome how, const char* record,
                                const char* text) {
    if (outcome) *outcome = how;
    base::log::error(kLogTarget, "{}", record);
    return base::err(std::string(text));
}

// The shift of a pair of equally wide pictures with rows, or the error that ends the stitch.
// The vote's shift is taken only when the rows agree at it and at no other shift as well; when
// the vote finds none, or one the rows refute, the rows' own unique shift is taken.
base::Result<FoundShift> find_shift(const Image& image1, const Image& image2, float scale,
                                    const std::atomic<bool>& should_stop,
                                    std::atomic<std::int32_t>& cache, const PrintLine& print,
                                    PairOutcome* outcome) {
    FoundShift found;
    std::int64_t overlap = 0;
    if (should_stop.load()) {
        say(print, "检测到中止请求，停止重叠检测");
        cache.exchange(0);
    } else {
        cache.exchange(0);
        say(print, "已清零位移缓存，开始新的特征匹配...");
        PassOutcome voted = run_pass(Pass::Direct, image1, image2, scale, print);
        if (voted.error) return base::err(*voted.error);
        if (!voted.shift) {
            voted = run_pass(Pass::Optimised, image1, image2, scale, print);
            if (voted.error) return base::err(*voted.error);
        }
        const RowMatch rows = match_rows(image1, image2);
        found.bars = rows.bars;
        const bool unique = rows.verdict == RowMatch::Verdict::Shift;
        if (voted.shift && unique && rows.dy == *voted.shift) {
            found.dy = *voted.shift;
        } else {
            if (voted.shift) {
                say(print, "位移校验未通过: dy={}, {}", *voted.shift, reason_of(rows.verdict));
                base::log::warn(kLogTarget, "[长截图]位移dy={}校验未通过: {}", *voted.shift,
                                reason_of(rows.verdict));
            }
            if (!unique) {
                say(print, "行匹配失败: {}", reason_of(rows.verdict));
                if (rows.verdict == RowMatch::Verdict::NoMovement)
                    return refuse(outcome, PairOutcome::NoMovement,
                                  "[长截图]所有匹配方法都失败，拼接失败", "匹配点不足，拼接失败");
                if (rows.verdict == RowMatch::Verdict::Ambiguous)
                    return refuse(outcome, PairOutcome::Refused, "[长截图]位移不唯一，拼接失败",
                                  "位移不唯一，拼接失败");
                if (voted.shift)
                    return refuse(outcome, PairOutcome::Refused, "[长截图]位移校验失败，拼接失败",
                                  "位移校验失败，拼接失败");
                return refuse(outcome, PairOutcome::Refused, "[长截图]所有匹配方法都失败，拼接失败",
                              "匹配点不足，拼接失败");
            }
            found.dy = rows.dy;
            say(print, "行匹配成功，位移dy={} (固定区域: 顶部={}, 底部={})", found.dy,
                found.bars.top, found.bars.bottom);
            base::log::info(kLogTarget, "[长截图]行匹配成功，位移dy={}", found.dy);
        }
        // A frame that lies inside the picture so far adds no row (a notch up in the middle of a
        // long picture): pasted there, its header and footer would cut through the content.
        const std::int64_t row2 = -std::int64_t{found.dy};
        if (row2 >= 0 && row2 + image2.height <= image1.height) {
            say(print, "新截图位于长图之内，没有新内容");
            return refuse(outcome, PairOutcome::Refused, "[长截图]新截图没有新内容，拼接失败",
                          "新截图没有新内容，拼接失败");
        }
        cache.exchange(found.dy);
        const std::int64_t h1 = image1.height, h2 = image2.height;
        const std::int64_t c = found.dy < 0 ? h2 + found.dy : h1 - found.dy;
        overlap = std::min(9 * std::min(h1, h2) / 10, std::max<std::int64_t>(c, 0));
    }
    // The overlap serves these two lines only; the composition places by the shift.
    say(print, "中间区域最佳匹配 - 重叠高度: {}, 偏移量: {}", overlap, found.dy);
    base::log::info(kLogTarget, "[长截图]中间区域最佳匹配 - 重叠高度: {}", overlap);
    const std::int32_t cached = cache.load();
    if (cached == 0) {
        if (outcome) *outcome = PairOutcome::Other;
        base::log::error(kLogTarget,
                         "[长截图]重叠高度为0，无法拼接，图片未检测到重叠高度，拼接失败");
        return base::err("图片未检测到重叠高度，拼接失败");
    }
    say(print, "特征匹配成功，使用位移拼接(dy={})", cached);
    found.dy = cached;
    return found;
}

// Shift cache and stop flag of a call whose caller shares none.
struct Shared {
    OwnState own;
    const std::atomic<bool>& should_stop;
    std::atomic<std::int32_t>& cache;
    explicit Shared(const StitchEnvironment& env)
        : should_stop(env.should_stop ? *env.should_stop : own.stop),
          cache(env.shift_cache ? *env.shift_cache : own.cache) {}
};

// One pair: image 2 onto image 1 where image 1 lies. `unchanged` (top rows of image 1 that are
// still its first frame's) is lowered to what the pair leaves. After an error image 1 is as it
// was.
base::Status stitch_pair(Image& image1, const Image& image2, std::size_t index, float scale,
                         Shared& shared, const PrintLine& print, PairOutcome* outcome,
                         std::uint64_t& unchanged) {
    if (outcome) *outcome = PairOutcome::Other;
    say(print, "处理第 {} 帧拼接", index);
    say(print, "尝试拼接图像 - 图像1: {}x{}, 图像2: {}x{}", image1.width, image1.height,
        image2.width, image2.height);
    const char* unequal = nullptr;
    if (image1.width != image2.width) {
        unequal = "图片宽度不匹配，返回高度更长的图片";
    } else if (image1.height == 0 || image2.height == 0) {
        unequal = "图片高度为0，返回高度更长的图片";
    }
    if (unequal) {
        say(print, "{}", unequal);
        if (image1.height < image2.height) {
            image1 = image2;
            unchanged = 0;
        }
        return {};
    }
    say(print, "使用特征匹配方法进行拼接");
    auto found =
        find_shift(image1, image2, scale, shared.should_stop, shared.cache, print, outcome);
    if (!found) return base::err(found.error());
    const Geometry g = geometry_of(image1, image2, found->dy, found->bars);
    if (g.height > std::numeric_limits<std::uint32_t>::max()) {
        if (outcome) *outcome = PairOutcome::Other;
        base::log::error(kLogTarget, "[长截图]拼接结果高度{}过大", g.height);
        return base::err("图片尺寸过大，拼接失败");
    }
    // Image 1 keeps its place and its rows down to the seam only when it lies higher.
    if (g.shift < 0) {
        unchanged = 0;
    } else {
        const std::int64_t kept = g.shift + std::min<std::int64_t>(seam_of(g), image2.height);
        unchanged = std::min(unchanged, static_cast<std::uint64_t>(kept));
    }
    if (image1.width == image2.width && g.shift >= 0) {
        compose_in_place(image1, image2, found->dy, print, found->bars);
    } else {
        image1 = compose_by_direct_shift(image1, image2, found->dy, print, found->bars);
    }
    if (outcome) *outcome = PairOutcome::Stitched;
    return {};
}

bool frames_consistent(const std::vector<Image>& frames) {
    for (const Image& frame : frames) {
        if (!consistent(frame)) {
            base::log::error(kLogTarget, "[长截图]图片数据与尺寸{}x{}不符", frame.width,
                             frame.height);
            return false;
        }
    }
    return true;
}

base::Result<Image> stitch_frames(std::vector<Image>& frames, float scale,
                                  const StitchEnvironment& env, std::uint32_t* unchanged_rows) {
    if (env.outcome) *env.outcome = PairOutcome::Other;
    if (frames.empty()) {
        base::log::error(kLogTarget, "[长截图]没有图片帧可供拼接");
        return base::err("没有图片帧可供拼接");
    }
    if (!frames_consistent(frames)) return base::err("图片数据与尺寸不符，拼接失败");
    if (frames.size() == 1) {
        if (unchanged_rows) *unchanged_rows = frames.front().height;
        return std::move(frames.front());
    }
    Shared shared(env);
    Image image1 = std::move(frames.front());
    // Top rows of image 1 that are still the first frame's.
    std::uint64_t unchanged = image1.height;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (auto s =
                stitch_pair(image1, frames[i], i, scale, shared, env.print, env.outcome, unchanged);
            !s)
            return base::err(s.error());
    }
    if (unchanged_rows) *unchanged_rows = static_cast<std::uint32_t>(unchanged);
    return image1;
}

}  // namespace

base::Result<Image> stitch_images(ImageStitcher stitcher, const StitchEnvironment& env) {
    if (env.unchanged_rows) *env.unchanged_rows = 0;
    try {
        return stitch_frames(stitcher.frames, stitcher.scale, env, env.unchanged_rows);
    } catch (const std::bad_alloc&) {
        if (env.unchanged_rows) *env.unchanged_rows = 0;
        base::log::error(kLogTarget, "[长截图]内存不足，拼接失败");
        return base::err("内存不足，拼接失败");
    }
}

base::Status stitch_onto(Image& long_picture, const Image& frame, float scale,
                         const StitchEnvironment& env) {
    if (env.unchanged_rows) *env.unchanged_rows = 0;
    if (env.outcome) *env.outcome = PairOutcome::Other;
    if (!consistent(long_picture) || !consistent(frame)) {
        const Image& bad = consistent(long_picture) ? frame : long_picture;
        base::log::error(kLogTarget, "[长截图]图片数据与尺寸{}x{}不符", bad.width, bad.height);
        return base::err("图片数据与尺寸不符，拼接失败");
    }
    Shared shared(env);
    std::uint64_t unchanged = long_picture.height;
    try {
        if (auto s = stitch_pair(long_picture, frame, 1, scale, shared, env.print, env.outcome,
                                 unchanged);
            !s)
            return s;
    } catch (const std::bad_alloc&) {
        if (env.outcome) *env.outcome = PairOutcome::Other;
        base::log::error(kLogTarget, "[长截图]内存不足，拼接失败");
        return base::err("内存不足，拼接失败");
    }
    if (env.unchanged_rows) *env.unchanged_rows = static_cast<std::uint32_t>(unchanged);
    return {};
}

FixedSideRegions detect_fixed_side_regions(float scale, const Image& image1, const Image& image2,
                                           const PrintLine& print) {
    const std::uint32_t min_w = std::min(image1.width, image2.width);
    const std::uint32_t min_h = std::min(image1.height, image2.height);
    const std::uint32_t max_h = std::max(image1.height, image2.height);
    say(print, "开始检测固定区域，图片尺寸: {}x{}", min_w, min_h);
    const std::uint64_t max_width =
        std::min<std::uint64_t>(detail::whole_units(scale) * 300, min_w / 3);
    const std::uint32_t sample_height = min_h / 2;
    const std::uint32_t sample_start = max_h - sample_height;
    const std::uint32_t sample_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{sample_start} + sample_height, min_h));

    // Mean over the sample rows of 1 - (RGBA distance / its largest value).
    auto similar = [&](std::uint32_t a, std::uint32_t b) {
        double sum = 0.0;
        for (std::uint32_t y = sample_start; y < sample_end; ++y) {
            const std::uint8_t* p = image1.pixel(a, y);
            const std::uint8_t* q = image2.pixel(b, y);
            int squares = 0;
            for (int c = 0; c < 4; ++c) squares += (p[c] - q[c]) * (p[c] - q[c]);
            sum += 1.0 - std::sqrt(static_cast<double>(squares) / 260100.0);
        }
        return sum / static_cast<double>(sample_end - sample_start) >= 0.85;
    };
    auto strip = [&](bool from_right) {
        std::uint32_t width = 0;
        if (max_width == 0 || sample_start >= sample_end) return width;
        for (std::uint32_t k = 0;; ++k) {
            const std::uint32_t a = from_right ? image1.width - 1 - k : k;
            const std::uint32_t b = from_right ? image2.width - 1 - k : k;
            if (!similar(a, b)) break;
            width = k + 1;
            if (width >= max_width) break;
        }
        return width;
    };
    FixedSideRegions strips;
    strips.left = strip(false);
    say(print, "检测到左侧相同区域宽度: {}", strips.left);
    strips.right = strip(true);
    say(print, "检测到右侧相同区域宽度: {}", strips.right);
    say(print, "检测到右侧固定区域宽度: {}", strips.right);
    say(print, "检测到左侧固定区域宽度: {}", strips.left);
    say(print, "固定区域检测完成: 左侧={}, 右侧={}", strips.left, strips.right);
    return strips;
}

Image compose_by_direct_shift(const Image& image1, const Image& image2, std::int32_t dy,
                              const PrintLine& print, FixedBars bars) {
    const Geometry g = announce(image1, image2, dy, print, bars);
    return compose_copy(image1, image2, g, print);
}

Image compose_by_direct_shift(Image&& image1, const Image& image2, std::int32_t dy,
                              const PrintLine& print, FixedBars bars) {
    if (image1.width != image2.width || dy > 0 || !consistent(image1))
        return compose_by_direct_shift(std::as_const(image1), image2, dy, print, bars);
    Image out = std::move(image1);
    compose_in_place(out, image2, dy, print, bars);
    return out;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher
