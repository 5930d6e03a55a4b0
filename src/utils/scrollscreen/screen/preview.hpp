#pragma once
// The long picture's preview: the picture shrunk by a whole factor each way (every preview pixel
// the mean of the block of pixels it stands for), kept up to date a step at a time from the rows
// the step changed, with a log of which preview rows changed at which revision so that a page
// can fetch only those.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

// Rows of the preview as a page fetches them: rows y .. y + rows - 1 of a preview of
// preview_width x preview_height, made of a long picture of width x height.
struct PreviewBand {
    std::uint64_t revision = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t preview_width = 0, preview_height = 0;
    std::uint32_t y = 0, rows = 0;
    std::vector<std::uint8_t> rgba;  // rows * preview_width * 4
};

// Rows of a picture `width` pixels wide and `height` rows tall as they are read, in order:
// `read(from, piece)` calls piece(first_row, rows, pixels) for rows `from` to the bottom, each
// piece's rows contiguous (width * 4 bytes apart), or says why it cannot.
using RowPiece =
    std::function<void(std::uint32_t first_row, std::uint32_t rows, const std::uint8_t* pixels)>;
struct RowSource {
    std::uint32_t width = 0, height = 0;
    std::function<base::Status(std::uint32_t from, const RowPiece& piece)> read;
};
// The rows of a picture where they are (valid while it lives and keeps its size).
RowSource rows_of(const kelvo::image::Image& picture);

// The preview is never taller than this (a page's canvas is not): a longer picture doubles the
// factor.
inline constexpr std::uint32_t kMaxPreviewRows = 16384;
// The rows a preview shown at most `shown_height` pixels tall needs: twice as many (so that it
// stays sharp until its factor doubles), within kMaxPreviewRows.
std::uint32_t preview_rows_for(double shown_height);

// The factor for a picture `width` pixels wide shown at most `shown_width` pixels wide.
std::uint32_t preview_factor(std::uint32_t width, double shown_width);

class PicturePreview {
  public:
    // A new picture (a new capture): everything is made again at `factor` (at least 1), which
    // doubles whenever the preview would be more than `max_rows` tall (1 to kMaxPreviewRows).
    // A picture whose rows cannot be read leaves no preview.
    base::Status reset(const RowSource& picture, std::uint32_t factor, std::uint64_t revision,
                       std::uint32_t max_rows = kMaxPreviewRows);
    // The picture after a step that left its top `unchanged_rows` rows as they were: only the
    // rows from there on are read, unless the preview is made anew (another width, a factor
    // that doubles).
    base::Status update(const RowSource& picture, std::uint32_t unchanged_rows,
                        std::uint64_t revision);
    base::Status reset(const kelvo::image::Image& picture, std::uint32_t factor,
                       std::uint64_t revision, std::uint32_t max_rows = kMaxPreviewRows) {
        return reset(rows_of(picture), factor, revision, max_rows);
    }
    base::Status update(const kelvo::image::Image& picture, std::uint32_t unchanged_rows,
                        std::uint64_t revision) {
        return update(rows_of(picture), unchanged_rows, revision);
    }
    // The rows changed after revision `since` (all of them for a revision from before the last
    // reset, or one that is not this preview's); no rows when nothing changed since.
    PreviewBand since(std::uint64_t since) const;
    void clear();

    bool empty() const { return factor_ == 0; }
    std::uint64_t revision() const { return revision_; }
    std::uint32_t factor() const { return factor_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

  private:
    base::Status shrink_rows(const RowSource& picture, std::uint32_t first);
    void log_change(std::uint64_t revision, std::uint32_t first_row);

    std::uint32_t factor_ = 0;
    std::uint32_t max_rows_ = kMaxPreviewRows;
    std::uint32_t picture_width_ = 0, picture_height_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
    std::vector<std::uint8_t> rgba_;
    std::uint64_t revision_ = 0;
    // (revision, first preview row it changed), oldest first; the oldest of a long log are
    // merged (their first row the smaller), which only makes an answer longer.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> changes_;
};

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
