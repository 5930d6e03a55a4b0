// The frame's rows against the bottom rows of the picture built so far, at every shift.
//
// A shift k says that frame row r shows what band row r + k shows, where the band is the
// picture's bottom, as tall as the frame (k > 0: the view scrolled down by k rows). Each shift
// is first judged on digests of the rows (block sums), which can only let through more shifts
// than the pixels would, never fewer: when every channel of a row agrees within the tolerance,
// so do its block sums. The shifts the digests let through are then compared on the pixels, the
// most promising first, until none left could still agree as well as the best.
#include <algorithm>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detail.hpp"
#include "image/parallel.hpp"
#include "image_stitcher.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher {

namespace {

constexpr std::uint32_t kBlockWidth = 32;
// Blocks of a row's digest are compared this many at a time.
constexpr std::uint32_t kLanes = 8;
// A shift is judged on at least this many rows of both pictures outside the bars, of which at
// least kMinStructure show something.
constexpr std::uint32_t kMinRows = 8;
constexpr std::uint32_t kMinStructure = 8;
// Rows of a shift that may disagree: one in this many (a caret, a spinner).
constexpr std::uint32_t kDisagreeingShare = 32;
// Another agreeing shift is a rival of the best unless its mean difference is more than
// kRivalFactor times the best's plus kRivalMargin levels.
constexpr double kRivalFactor = 2.0;
constexpr double kRivalMargin = 1.0;
// More candidates than this to compare on the pixels: the content repeats too much to tell.
constexpr std::size_t kMaxPixelChecks = 8;
constexpr std::size_t kShiftsPerTask = 64;

// Per row: the sum of the four channels of each block of kBlockWidth pixels (at most
// 32 * 4 * 255, so 16 bits hold it and the difference of two), the row's total, and whether the
// row shows anything (two blocks whose means differ beyond the tolerance). Rows are padded to a
// whole number of kLanes blocks with zero sums.
struct Digest {
    std::uint32_t rows = 0, blocks = 0, padded = 0;
    std::vector<std::int16_t> sums;  // rows x padded
    std::vector<std::int64_t> totals;
    std::vector<std::uint8_t> structured;
    const std::int16_t* row(std::size_t r) const { return sums.data() + r * padded; }
};

// The largest difference of a block's sums that pixels agreeing within the tolerance could
// make (the padding's never differs).
struct Limits {
    std::vector<std::int16_t> block;  // padded
    std::int64_t total = 0;
};

std::uint32_t blocks_of(std::uint32_t width) {
    return (width + kBlockWidth - 1) / kBlockWidth;
}

std::uint32_t padded_of(std::uint32_t width) {
    return (blocks_of(width) + kLanes - 1) / kLanes * kLanes;
}

Limits limits_of(std::uint32_t width) {
    Limits l;
    l.block.assign(padded_of(width), std::numeric_limits<std::int16_t>::max());
    for (std::uint32_t b = 0; b < blocks_of(width); ++b) {
        const std::uint32_t n = std::min(kBlockWidth, width - b * kBlockWidth);
        l.block[b] = static_cast<std::int16_t>(kRowTolerance * 4 * n);
    }
    l.total = std::int64_t{kRowTolerance} * 4 * width;
    return l;
}

// Sum of n bytes.
std::uint32_t byte_sum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
    }
    sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc) +
                                     _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#endif
    for (; i < n; ++i) sum += p[i];
    return sum;
}

Digest digest_of(const Image& image, std::uint32_t first_row, std::uint32_t rows) {
    Digest d;
    d.rows = rows;
    d.blocks = blocks_of(image.width);
    d.padded = padded_of(image.width);
    d.sums.assign(std::size_t{rows} * d.padded, 0);
    d.totals.assign(rows, 0);
    d.structured.assign(rows, 0);
    // Means compared as sums of full blocks: the last block's is scaled up to a full one.
    const std::uint32_t last = image.width - (d.blocks - 1) * kBlockWidth;
    const std::int64_t spread = std::int64_t{kRowTolerance} * 4 * kBlockWidth;
    kelvo::image::detail::parallel_ranges(
        rows, detail::part_size(rows, 64), [&](std::size_t r0, std::size_t r1) {
            for (std::size_t r = r0; r < r1; ++r) {
                const std::uint8_t* p = image.pixel(0, first_row + static_cast<std::uint32_t>(r));
                std::int16_t* sums = d.sums.data() + r * d.padded;
                std::int64_t total = 0, low = std::numeric_limits<std::int64_t>::max(), high = -1;
                for (std::uint32_t b = 0; b < d.blocks; ++b) {
                    const std::uint32_t n = b + 1 < d.blocks ? kBlockWidth : last;
                    const std::uint32_t sum = byte_sum(p + std::size_t{b} * kBlockWidth * 4, n * 4);
                    sums[b] = static_cast<std::int16_t>(sum);
                    total += sum;
                    const std::int64_t full = std::int64_t{sum} * kBlockWidth / n;
                    low = std::min(low, full);
                    high = std::max(high, full);
                }
                d.totals[r] = total;
                d.structured[r] = high - low > spread ? 1 : 0;
            }
        });
    return d;
}

// Whether some block of two rows' digests differs beyond its limit.
bool digests_differ(const std::int16_t* x, const std::int16_t* y, const std::int16_t* limit,
                    std::uint32_t padded) {
#if defined(__SSE2__)
    for (std::uint32_t i = 0; i < padded; i += kLanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit + i));
        const __m128i d = _mm_sub_epi16(a, b);
        const __m128i ad = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
        if (_mm_movemask_epi8(_mm_cmpgt_epi16(ad, l)) != 0) return true;
    }
    return false;
#else
    for (std::uint32_t i = 0; i < padded; ++i)
        if (std::abs(int{x[i]} - int{y[i]}) > limit[i]) return true;
    return false;
#endif
}

std::int64_t digest_difference(const std::int16_t* x, const std::int16_t* y, std::uint32_t padded) {
    std::int64_t sum = 0;
    for (std::uint32_t i = 0; i < padded; ++i) sum += std::abs(int{x[i]} - int{y[i]});
    return sum;
}

// The largest channel difference of two rows and the sum of all of them.
struct RowDifference {
    int largest = 0;
    std::uint64_t sum = 0;
};

RowDifference compare(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    RowDifference d;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i largest = _mm_setzero_si128(), sum = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        largest = _mm_max_epu8(largest, _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    alignas(16) std::uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
    for (std::uint8_t v : lanes) d.largest = std::max(d.largest, int{v});
    d.sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum)) +
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(sum, 8)));
#endif
    for (; i < bytes; ++i) {
        const int v = std::abs(int{a[i]} - int{b[i]});
        d.largest = std::max(d.largest, v);
        d.sum += static_cast<std::uint64_t>(v);
    }
    return d;
}

bool agree(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    return compare(a, b, bytes).largest <= kRowTolerance;
}

// The rows of the frame that are compared at shift k: [lo, hi).
struct Span {
    std::int64_t lo = 0, hi = 0;
    std::uint32_t rows() const { return hi > lo ? static_cast<std::uint32_t>(hi - lo) : 0; }
};

struct Candidate {
    std::int32_t k = 0;
    double digest_difference = 0;  // a lower bound of the pixels' mean difference
    double pixel_difference = 0;
};

class Matcher {
  public:
    Matcher(const Image& image1, const Image& image2)
        : a_(image1), b_(image2), h_(image2.height), d_(image1.height - image2.height) {}

    RowMatch run() {
        RowMatch m;
        m.bars = bars();
        // Below the header every row the same where it is (but for a caret): nothing moved.
        if (unmoved(m.bars.top)) {
            m.verdict = RowMatch::Verdict::NoMovement;
            return m;
        }
        bars_ = m.bars;
        limits_ = limits_of(a_.width);
        frame_ = digest_of(b_, 0, h_);
        band_ = digest_of(a_, d_, h_);
        std::vector<Candidate> candidates = by_digests();
        std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
            return x.digest_difference < y.digest_difference ||
                   (x.digest_difference == y.digest_difference && std::abs(x.k) < std::abs(y.k));
        });
        std::vector<Candidate> agreeing;
        const Candidate* best = nullptr;
        std::size_t checked = 0;
        for (Candidate& c : candidates) {
            if (best && c.digest_difference > rival_bound(*best)) break;
            if (checked++ == kMaxPixelChecks) {
                m.verdict = RowMatch::Verdict::Ambiguous;
                return m;
            }
            if (!by_pixels(c)) continue;
            agreeing.push_back(c);
            best = nullptr;
            for (const Candidate& a : agreeing)
                if (!best || a.pixel_difference < best->pixel_difference) best = &a;
        }
        if (agreeing.empty()) return m;
        std::size_t rivals = 0;
        for (const Candidate& c : agreeing)
            if (c.pixel_difference <= rival_bound(*best)) ++rivals;
        if (rivals > 1) {
            m.verdict = RowMatch::Verdict::Ambiguous;
            return m;
        }
        m.mean_difference = best->pixel_difference;
        if (best->k == 0) {
            m.verdict = RowMatch::Verdict::NoMovement;
            return m;
        }
        m.verdict = RowMatch::Verdict::Shift;
        m.dy = static_cast<std::int32_t>(-(static_cast<std::int64_t>(d_) + best->k));
        return m;
    }

  private:
    static double rival_bound(const Candidate& best) {
        return kRivalFactor * best.pixel_difference + kRivalMargin;
    }

    const std::uint8_t* band_row(std::int64_t b) const {
        return a_.pixel(0, static_cast<std::uint32_t>(d_ + b));
    }

    // Rows from the top that both pictures show alike (the picture so far keeps its first
    // frame's header at its top), and rows from the bottom alike in the frame and the band.
    FixedBars bars() const {
        const std::size_t bytes = a_.stride();
        FixedBars f;
        while (f.top < h_ && agree(b_.pixel(0, f.top), a_.pixel(0, f.top), bytes)) ++f.top;
        while (f.bottom < h_ &&
               agree(b_.pixel(0, h_ - 1 - f.bottom), band_row(h_ - 1 - f.bottom), bytes))
            ++f.bottom;
        return f;
    }

    bool unmoved(std::uint32_t top) const {
        const std::uint32_t allowed = (h_ - std::min(top, h_)) / kDisagreeingShare;
        std::uint32_t disagreeing = 0;
        for (std::uint32_t r = top; r < h_; ++r)
            if (!agree(b_.pixel(0, r), band_row(r), a_.stride()) && ++disagreeing > allowed)
                return false;
        return true;
    }

    Span span(std::int64_t k) const {
        // The band's own header rows, when the picture is not much taller than the frame.
        const std::int64_t band_top = std::max<std::int64_t>(0, std::int64_t{bars_.top} - d_);
        const std::int64_t end = std::int64_t{h_} - bars_.bottom;
        Span s;
        s.lo = std::max({std::int64_t{bars_.top}, band_top - k, -k});
        s.hi = std::min(end, end - k);
        return s;
    }

    // Judged on the digests: whether the shift can agree, and how little it can differ.
    bool by_digest(std::int32_t k, Candidate& out) const {
        const Span s = span(k);
        const std::uint32_t n = s.rows();
        if (n < kMinRows) return false;
        const std::uint32_t allowed = n / kDisagreeingShare;
        std::uint32_t disagreeing = 0, structure = 0;
        for (std::int64_t r = s.lo; r < s.hi; ++r) {
            const std::size_t fr = static_cast<std::size_t>(r);
            const std::size_t br = static_cast<std::size_t>(r + k);
            const bool shows = frame_.structured[fr] || band_.structured[br];
            structure += shows ? 1 : 0;
            // Two plain rows: their totals are enough to tell them apart.
            const bool differs =
                shows ? digests_differ(frame_.row(fr), band_.row(br), limits_.block.data(),
                                       frame_.padded)
                      : std::llabs(frame_.totals[fr] - band_.totals[br]) > limits_.total;
            if (differs && ++disagreeing > allowed) return false;
        }
        if (structure < kMinStructure) return false;
        std::int64_t difference = 0;
        for (std::int64_t r = s.lo; r < s.hi; ++r) {
            const std::size_t fr = static_cast<std::size_t>(r);
            const std::size_t br = static_cast<std::size_t>(r + k);
            difference += frame_.structured[fr] || band_.structured[br]
                              ? digest_difference(frame_.row(fr), band_.row(br), frame_.padded)
                              : std::llabs(frame_.totals[fr] - band_.totals[br]);
        }
        out.k = k;
        out.digest_difference =
            static_cast<double>(difference) / (static_cast<double>(n) * a_.stride());
        return true;
    }

    std::vector<Candidate> by_digests() const {
        const std::int64_t reach = std::int64_t{h_} - 1;
        const std::size_t count = static_cast<std::size_t>(2 * reach + 1);
        std::vector<std::vector<Candidate>> found((count + kShiftsPerTask - 1) / kShiftsPerTask);
        kelvo::image::detail::parallel_ranges(
            found.size(), detail::part_size(found.size(), 1), [&](std::size_t p0, std::size_t p1) {
                for (std::size_t p = p0; p < p1; ++p) {
                    const std::size_t i1 = std::min(count, (p + 1) * kShiftsPerTask);
                    for (std::size_t i = p * kShiftsPerTask; i < i1; ++i) {
                        Candidate c;
                        if (by_digest(
                                static_cast<std::int32_t>(static_cast<std::int64_t>(i) - reach), c))
                            found[p].push_back(c);
                    }
                }
            });
        std::vector<Candidate> all;
        for (auto& f : found) all.insert(all.end(), f.begin(), f.end());
        return all;
    }

    bool by_pixels(Candidate& c) const {
        const Span s = span(c.k);
        const std::uint32_t n = s.rows();
        const std::uint32_t allowed = n / kDisagreeingShare;
        std::uint32_t disagreeing = 0;
        std::uint64_t difference = 0;
        const std::size_t bytes = a_.stride();
        for (std::int64_t r = s.lo; r < s.hi; ++r) {
            const RowDifference d =
                compare(b_.pixel(0, static_cast<std::uint32_t>(r)), band_row(r + c.k), bytes);
            difference += d.sum;
            if (d.largest > kRowTolerance && ++disagreeing > allowed) return false;
        }
        c.pixel_difference = static_cast<double>(difference) / (static_cast<double>(n) * bytes);
        return true;
    }

    const Image& a_;
    const Image& b_;
    const std::uint32_t h_;
    const std::uint32_t d_;  // rows of image 1 above the band
    FixedBars bars_;
    Limits limits_;
    Digest frame_, band_;
};

}  // namespace

RowMatch match_rows(const Image& image1, const Image& image2) {
    if (image1.width != image2.width || image1.width == 0 || image2.height == 0 ||
        image1.height < image2.height)
        return {};
    return Matcher(image1, image2).run();
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::image_stitcher
