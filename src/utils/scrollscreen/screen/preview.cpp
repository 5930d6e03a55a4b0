// The long picture's preview, made again only where a step changed the picture.
#include "utils/scrollscreen/screen/preview.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nv_screenshot_lib::utils::scrollscreen::screen {

using kelvo::image::Image;

namespace {

// Changes kept one by one; older ones are merged.
constexpr std::size_t kKeptChanges = 64;

// Adds in 64 bits so that a large `a` cannot wrap; 1000 over 3 gives 334. `b` must not be zero.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>((std::uint64_t{a} + b - 1) / b);
}

}  // namespace

std::uint32_t preview_factor(std::uint32_t width, double shown_width) {
    // The negated comparison also catches NaN, which a plain `< 1` would let through.
    if (!(shown_width >= 1) || !std::isfinite(shown_width)) shown_width = 1;
    // Rounding up keeps the preview no wider than shown: 1080 pixels shown at 400 give 2.7, so a
    // factor of 3 and 360 columns.
    const double f = std::ceil(static_cast<double>(width) / shown_width);
    return f < 1 ? 1 : f > 65536 ? 65536 : static_cast<std::uint32_t>(f);
}

// Allows two preview rows for each shown one, so 700.5 gives 1401. A height that is below 1, NaN
// or infinite gets the full limit.
std::uint32_t preview_rows_for(double shown_height) {
    if (!(shown_height >= 1) || !std::isfinite(shown_height)) return kMaxPreviewRows;
    const double rows = std::ceil(shown_height * 2);
    return rows >= kMaxPreviewRows ? kMaxPreviewRows : static_cast<std::uint32_t>(rows);
}

void PicturePreview::clear() {
    *this = PicturePreview{};
}

RowSource rows_of(const Image& picture) {
    RowSource source;
    source.width = picture.width;
    source.height = picture.height;
    // Holds the picture by reference, so it must outlive the source. The rows are contiguous and
    // go out as one piece; a start at or below the bottom hands out nothing.
    source.read = [&picture](std::uint32_t from, const RowPiece& piece) -> base::Status {
        if (from < picture.height) piece(from, picture.height - from, picture.pixel(0, from));
        return {};
    };
    return source;
}

base::Status PicturePreview::reset(const RowSource& picture, std::uint32_t factor,
                                   std::uint64_t revision, std::uint32_t max_rows) {
    // At least one row must be allowed, or the doubling below could not end for a picture that has
    // rows.
    max_rows_ = std::clamp<std::uint32_t>(max_rows, 1, kMaxPreviewRows);
    // The factor is a divisor, so it is at least 1, and it doubles until the rows fit: 10000 rows
    // at factor 3 with a limit of 1000 go 3334, 1667, 834 and end at factor 12.
    factor_ = std::max<std::uint32_t>(1, factor);
    while (ceil_div(picture.height, factor_) > max_rows_) factor_ *= 2;
    picture_width_ = picture.width;
    picture_height_ = picture.height;
    width_ = ceil_div(picture.width, factor_);
    height_ = ceil_div(picture.height, factor_);
    changes_.clear();
    revision_ = revision;
    // One entry at row 0 makes since() hand the whole preview to a caller with an older revision.
    log_change(revision, 0);
    auto shrunk = shrink_rows(picture, 0);
    // A failed read leaves some rows not made, so the preview is dropped rather than kept half
    // new.
    if (!shrunk) clear();
    return shrunk;
}

base::Status PicturePreview::update(const RowSource& picture, std::uint32_t unchanged_rows,
                                    std::uint64_t revision) {
    if (factor_ == 0) return reset(picture, 1, revision);
    const bool too_tall = ceil_div(picture.height, factor_) > max_rows_;
    // The old pixels cannot be reused with another factor or width. reset() starts from the
    // current factor, so a growing picture only gets coarser here.
    if (too_tall || picture.width != picture_width_)
        return reset(picture, factor_, revision, max_rows_);
    // Rows past the old picture's bottom are new whatever the caller says. Growing from 1000 to
    // 1400 rows with 1200 called unchanged counts 1000; at factor 3 work starts at block row 333,
    // which covers rows 999 to 1001.
    unchanged_rows = std::min({unchanged_rows, picture.height, picture_height_});
    // The block row holding the first changed row is made again whole.
    const std::uint32_t first = unchanged_rows / factor_;
    picture_height_ = picture.height;
    height_ = ceil_div(picture.height, factor_);
    revision_ = revision;
    log_change(revision, first);
    auto shrunk = shrink_rows(picture, first);
    if (!shrunk) clear();
    return shrunk;
}

// Averages blocks of factor_ by factor_ pixels from block row `first` down, holding one block row
// of sums at a time. This needs the source to deliver its rows in order without gaps.
base::Status PicturePreview::shrink_rows(const RowSource& picture, std::uint32_t first) {
    const std::uint32_t f = factor_;
    const std::uint32_t w = picture.width, h = picture.height;
    // Rows above `first` survive the resize in their places, because update() gets here only with
    // the width unchanged.
    rgba_.resize(std::size_t{width_} * height_ * 4);
    std::vector<std::uint32_t> sums(std::size_t{width_} * 4);
    // Every source row is added to its block row's sums; a block row is written out once its
    // last row is in.
    auto add_row = [&](std::uint32_t y, const std::uint8_t* row) {
        for (std::uint32_t px = 0; px < width_; ++px) {
            const std::uint32_t x0 = px * f;
            // The last block may be narrower: 10 columns at factor 4 end with a block of columns 8
            // and 9.
            const std::uint32_t x1 = std::min(w, x0 + f);
            std::uint32_t* sum = &sums[std::size_t{px} * 4];
            for (std::uint32_t x = x0; x < x1; ++x) {
                const std::uint8_t* p = row + std::size_t{x} * 4;
                sum[0] += p[0];
                sum[1] += p[1];
                sum[2] += p[2];
                sum[3] += p[3];
            }
        }
        const std::uint32_t py = y / f;
        // The bottom block row ends with the picture and may be short: with 10 rows at factor 4 it
        // is written after row 9 and averages two rows.
        if (y + 1 != std::min(h, (py + 1) * f)) return;
        const std::uint32_t rows = y + 1 - py * f;
        std::uint8_t* out = rgba_.data() + std::size_t{py} * width_ * 4;
        for (std::uint32_t px = 0; px < width_; ++px) {
            const std::uint32_t x0 = px * f;
            // Counts the pixels really in the block, so cut-off blocks at the right and bottom
            // edges are not darkened.
            const std::uint32_t n = (std::min(w, x0 + f) - x0) * rows;
            for (int c = 0; c < 4; ++c)
                out[std::size_t{px} * 4 + c] =
                    static_cast<std::uint8_t>((sums[std::size_t{px} * 4 + c] + n / 2) / n);
        }
        std::fill(sums.begin(), sums.end(), 0u);
    };
    const std::size_t stride = std::size_t{w} * 4;
    // Starts at the first source row of the block row, not at the first changed one, as the sums
    // need its unchanged rows too.
    return picture.read(first * f,
                        [&](std::uint32_t y0, std::uint32_t rows, const std::uint8_t* pixels) {
                            for (std::uint32_t r = 0; r < rows; ++r)
                                add_row(y0 + r, pixels + r * stride);
                        });
}

void PicturePreview::log_change(std::uint64_t revision, std::uint32_t first_row) {
    changes_.emplace_back(revision, first_row);
    if (changes_.size() > kKeptChanges) {
        // Merging keeps the newer revision and the higher-up row: (5, 40) and (6, 90) become (6,
        // 40). A caller at revision 5 then gets more rows than it needs, but misses none.
        changes_[1].second = std::min(changes_[0].second, changes_[1].second);
        changes_.erase(changes_.begin());
    }
}

// Returns one stretch from the topmost row changed after `since` down to the bottom, even if rows
// in between are the same.
PreviewBand PicturePreview::since(std::uint64_t since) const {
    PreviewBand band;
    band.revision = revision_;
    band.width = picture_width_;
    band.height = picture_height_;
    band.preview_width = width_;
    band.preview_height = height_;
    // Starting at the bottom means that a caller who is up to date gets a band of zero rows.
    std::uint32_t y = height_;
    // A revision newer than this preview's cannot be compared with its changes, so everything is
    // sent.
    if (since > revision_) {
        y = 0;
    } else {
        for (const auto& [revision, row] : changes_)
            if (revision > since) y = std::min(y, row);
    }
    y = std::min(y, height_);
    band.y = y;
    band.rows = height_ - y;
    const std::size_t row_bytes = std::size_t{width_} * 4;
    band.rgba.assign(rgba_.begin() + static_cast<std::ptrdiff_t>(y * row_bytes),
                     rgba_.begin() + static_cast<std::ptrdiff_t>(std::size_t{height_} * row_bytes));
    return band;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
