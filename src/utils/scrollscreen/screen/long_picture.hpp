#pragma once
// The long picture of a capture in memory: one picture as the stitcher works on it, whose rows
// that no later step reads are packed (in bands of rows, as small PNGs) and their memory given
// back.
//
// A step stitches a frame onto the picture reading only its top rows (as many as a frame has)
// and its bottom ones (twice as many bound everything the step reads or writes, see
// image_stitcher::stitch_onto); the rows between are left behind for good. Once the picture is
// three frames tall, whole bands of those rows are packed after each step: their pixels stay in
// the picture's buffer as pages without memory (reading as zeros), so that the picture keeps its
// rows, its size and every row's place, and the stitcher sees it whole where it looks.
// Everything that wants the whole picture (the file's writer, a save, the preview made anew)
// asks for it here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/result.hpp"
#include "image/image.hpp"
#include "utils/scrollscreen/screen/preview.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

class LongPicture {
  public:
    // Rows packed together.
    static constexpr std::uint32_t kBandRows = 256;

    // Starts from the first frame. Room for many rows is reserved as address space only, so
    // that the picture grows in place (a move would hold it twice).
    explicit LongPicture(kelvo::image::Image frame);

    // Before a stitch of `frame`: every row the stitch may read is in place. A frame of another
    // size than the first puts every packed row back first; an error when one does not unpack
    // (the picture must then not be stitched onto).
    base::Status prepare_for(const kelvo::image::Image& frame);
    // The picture as the stitcher works on it: rows in [packed_begin, packed_end) read as zeros.
    kelvo::image::Image& image() { return image_; }
    const kelvo::image::Image& image() const { return image_; }
    // After a step: packs the bands it has left behind. A band that cannot be packed stays as
    // it is, and so do the bands after it.
    void pack();

    std::uint32_t width() const { return image_.width; }
    std::uint32_t height() const { return image_.height; }
    // The rows that are packed: [packed_begin, packed_end), empty while none is.
    std::uint32_t packed_begin() const { return first_row_; }
    std::uint32_t packed_end() const;
    // What the packed bands take.
    std::size_t packed_bytes() const;

    // A copy of the whole picture, or why there is none (no memory, a band that does not
    // unpack).
    base::Result<kelvo::image::Image> whole() const;
    // The rows from `from` down to the bottom, in order (packed bands unpacked one at a time).
    RowSource rows() const;

  private:
    base::Status unpack_all();
    void release_packed_pages();

    kelvo::image::Image image_;
    std::uint32_t frame_width_ = 0, frame_height_ = 0;
    std::uint32_t first_row_ = 0;  // the first packed row
    std::vector<std::vector<std::uint8_t>> bands_;
    // Where the pixels were when their packed pages were given back: a picture that has moved
    // since holds those rows again, as zeros.
    const std::uint8_t* released_at_ = nullptr;
};

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
