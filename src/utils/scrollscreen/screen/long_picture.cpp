// The long picture in memory, its left-behind rows packed in bands.
#include "utils/scrollscreen/screen/long_picture.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "fw/log.hpp"
#include "utils/scrollscreen/screen/screen.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

using kelvo::image::Image;

namespace {

// Rows the picture's pixels are reserved for at its start, and at most how much address space
// that takes.
constexpr std::uint64_t kReservedRows = 65536;
// For strides above 16384 bytes this cap holds before kReservedRows does: a stride of 20480
// reserves 52428 rows.
constexpr std::uint64_t kReservedBytes = std::uint64_t{1} << 30;

std::uintptr_t page_size() {
    static const std::uintptr_t size = [] {
        const long s = ::sysconf(_SC_PAGESIZE);
        return s > 0 ? static_cast<std::uintptr_t>(s) : std::uintptr_t{4096};
    }();
    return size;
}

// Gives back the memory of the pages that lie wholly inside [from, to): they read as zeros
// until written again. Pages the range shares with its neighbours keep their bytes.
void release_pages(std::uint8_t* from, std::uint8_t* to) {
    const std::uintptr_t page = page_size();
    const auto a = reinterpret_cast<std::uintptr_t>(from);
    const auto b = reinterpret_cast<std::uintptr_t>(to);
    // The start rounds up and the end rounds down. With 4096-byte pages, [5000, 13000) gives back
    // only [8192, 12288); a range without a whole page gives end <= begin and is left alone.
    const std::uintptr_t begin = (a + page - 1) / page * page;
    const std::uintptr_t end = b / page * page;
    // The result is ignored because a failure only leaves the memory in use: the packed bands, not
    // these bytes, are what the readers use.
    if (end > begin) (void)::madvise(from + (begin - a), end - begin, MADV_DONTNEED);
}

// A packed band: a PNG (the Sub filter and zlib's fastest level), which keeps the rows of a
// page or a photo in a few tenths of their size or less.
base::Result<Image> unpack_band(const std::vector<std::uint8_t>& packed, std::uint32_t width) {
    auto band = kelvo::image::decode_image(packed, kelvo::image::ImageFormat::Png);
    // unpack_all copies as many bytes as the band decodes to, so a band of another size would
    // write over the neighbouring rows.
    if (band && (band->width != width || band->height != LongPicture::kBandRows))
        return base::err(fmt::format("{}x{} 的像素块", band->width, band->height));
    return band;
}

// Rounds up to a whole number of bands in 64 bits, so the sum cannot wrap: 600 rows with bands of
// 256 give 768, and 0 stays 0.
std::uint32_t round_up(std::uint32_t rows, std::uint32_t band) {
    return static_cast<std::uint32_t>((std::uint64_t{rows} + band - 1) / band * band);
}

}  // namespace

LongPicture::LongPicture(Image frame)
    : frame_width_(frame.width),
      frame_height_(frame.height),
      first_row_(round_up(frame.height, kBandRows)) {
    image_.width = frame.width;
    image_.height = frame.height;
    const std::uint64_t stride = frame.stride();
    // A zero stride reserves nothing instead of dividing by zero, and a very wide row still counts
    // as one.
    const std::uint64_t rows =
        stride ? std::min(kReservedRows, std::max<std::uint64_t>(kReservedBytes / stride, 1)) : 0;
    try {
        if (rows > frame.height) image_.rgba.reserve(rows * stride);
    } catch (const std::bad_alloc&) {
        // No room for the reservation: the picture grows the ordinary way.
    }
    // The pixels are copied, not moved in: moving the frame's vector would replace the reserved
    // buffer with the frame's own.
    image_.rgba.assign(frame.rgba.begin(), frame.rgba.end());
}

// Bands lie back to back from first_row_, so their count alone gives the end: 768 and two bands
// give 1280.
std::uint32_t LongPicture::packed_end() const {
    return first_row_ + static_cast<std::uint32_t>(bands_.size()) * kBandRows;
}

std::size_t LongPicture::packed_bytes() const {
    std::size_t n = 0;
    for (const auto& b : bands_) n += b.size();
    return n;
}

base::Status LongPicture::prepare_for(const Image& frame) {
    if (frame.width == frame_width_ && frame.height == frame_height_) return {};
    // Unpacking comes before first_row_ changes, because each band's place is worked out from it.
    // On an error the old frame size stays, so the next call with this frame tries again.
    if (auto back = unpack_all(); !back) return back;
    frame_width_ = frame.width;
    frame_height_ = frame.height;
    first_row_ = round_up(frame.height, kBandRows);
    return {};
}

// Writes each band back to its rows in the picture's buffer. The bands are dropped only after the
// last one has unpacked, so after a failure rows() still reads from them.
base::Status LongPicture::unpack_all() {
    const std::size_t stride = image_.stride();
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        const std::size_t row = first_row_ + i * kBandRows;
        auto back = unpack_band(bands_[i], image_.width);
        if (!back) {
            base::log::error(kLogTarget, "[长截图] 长图第{}行起的像素无法还原: {}", row,
                             back.error());
            return base::err(std::string("长图无法还原"));
        }
        std::memcpy(image_.rgba.data() + row * stride, back->rgba.data(), back->rgba.size());
    }
    bands_.clear();
    released_at_ = nullptr;
    return {};
}

// Run by pack() when the buffer's address has changed: growing copied the zeros into real memory.
// Nothing is lost, as the pixels of these rows are in bands_.
void LongPicture::release_packed_pages() {
    const std::size_t stride = image_.stride();
    std::uint8_t* data = image_.rgba.data();
    release_pages(data + std::size_t{first_row_} * stride,
                  data + std::size_t{packed_end()} * stride);
    released_at_ = data;
}

void LongPicture::pack() {
    // After a change of frame width the picture keeps its own width, and packing stops until the
    // two agree again.
    if (frame_height_ == 0 || image_.width != frame_width_) return;
    // A picture that moved (it grew past its reserved rows) holds its packed rows again.
    if (!bands_.empty() && image_.rgba.data() != released_at_) release_packed_pages();
    const std::size_t stride = image_.stride();
    // The bottom two frames stay in place for the next stitch. The products are taken in 64 bits
    // so that tall frames cannot wrap them.
    const std::uint64_t keep_bottom = std::uint64_t{2} * frame_height_;
    if (image_.height < std::uint64_t{3} * frame_height_) return;
    bool packed = false;
    // With 600-row frames, first_row_ is 768 and 1200 rows are kept, so the first band is packed
    // at 768 + 256 + 1200 = 2224 rows and the second at 2480.
    while (std::uint64_t{packed_end()} + kBandRows + keep_bottom <= image_.height) {
        std::uint8_t* rows = image_.rgba.data() + std::size_t{packed_end()} * stride;
        base::Result<std::vector<std::uint8_t>> band = base::err(std::string());
        try {
            band = kelvo::image::encode_png(
                kelvo::image::ImageView(rows, image_.width, kBandRows, stride),
                kelvo::image::PngSpeed::Fast);
        } catch (const std::bad_alloc&) {
            band = base::err(std::string("内存不足"));
        }
        if (!band) {
            base::log::warn(kLogTarget, "[长截图] 长图第{}行起的像素未能压缩: {}", packed_end(),
                            band.error());
            // A band's place follows from its index, so skipping one would shift those after it.
            // packed_end() has not moved, so the next pack() tries the same rows again.
            break;
        }
        // The page this band shares with the packed band before it goes too.
        std::uint8_t* from = rows;
        // Bands need not end on a page edge. With 4096-byte pages and a band starting at address
        // 10000, going back 4095 bytes gives 5905, which rounds up to 8192, the start of the
        // shared page. The first band does not reach back, since the rows above it are still in
        // place.
        if (!bands_.empty()) from -= std::min<std::uintptr_t>(page_size() - 1, stride * kBandRows);
        // The band is stored before its pages are released: should push_back throw, the pixels are
        // still in the buffer.
        bands_.push_back(std::move(*band));
        release_pages(from, rows + kBandRows * stride);
        packed = true;
    }
    if (packed) released_at_ = image_.rgba.data();
}

RowSource LongPicture::rows() const {
    RowSource source;
    source.width = image_.width;
    source.height = image_.height;
    // Reads the picture through `this` at the time of the call, so the LongPicture must outlive
    // the source. Pieces come in three stretches: above the bands, the bands, below them. An error
    // can follow pieces already handed out.
    source.read = [this](std::uint32_t from, const RowPiece& piece) -> base::Status {
        const std::size_t stride = image_.stride();
        const std::uint32_t begin = packed_begin(), end = packed_end();
        auto in_place = [&](std::uint32_t a, std::uint32_t b) {
            a = std::max(a, from);
            if (a < b) piece(a, b - a, image_.rgba.data() + std::size_t{a} * stride);
        };
        // Without bands, first_row_ may lie below the picture's bottom (768 for a first frame of
        // 600 rows), so the split at packed_begin() would read past the buffer.
        if (bands_.empty()) {
            in_place(0, image_.height);
            return {};
        }
        in_place(0, begin);
        for (std::size_t i = 0; i < bands_.size(); ++i) {
            const auto row = static_cast<std::uint32_t>(begin + i * kBandRows);
            // Bands wholly above `from` are passed over without the cost of unpacking.
            if (row + kBandRows <= from) continue;
            auto band = unpack_band(bands_[i], image_.width);
            if (!band)
                return base::err(fmt::format("长图第{}行起的像素无法还原: {}", row, band.error()));
            // Reading from row 900 with a band at 768 skips 132 rows and hands out the other 124.
            const std::uint32_t skip = from > row ? from - row : 0;
            // These pixels belong to `band`, which is gone after this turn of the loop; the
            // receiver must use or copy them during the call.
            piece(row + skip, kBandRows - skip, band->rgba.data() + std::size_t{skip} * stride);
        }
        in_place(end, image_.height);
        return {};
    };
    return source;
}

// Goes through rows(), so packed rows come from their bands and not from the zeros in the buffer.
// Besides the copy itself, one unpacked band at a time is held.
base::Result<Image> LongPicture::whole() const {
    Image out;
    try {
        out.rgba.resize(image_.rgba.size());
    } catch (const std::bad_alloc&) {
        return base::err(std::string("内存不足"));
    }
    out.width = image_.width;
    out.height = image_.height;
    const std::size_t stride = image_.stride();
    auto copied = rows().read(0, [&](std::uint32_t y, std::uint32_t n, const std::uint8_t* p) {
        std::memcpy(out.rgba.data() + std::size_t{y} * stride, p, std::size_t{n} * stride);
    });
    // A band that fails leaves gaps in `out`, so the partial copy is dropped and the error
    // returned.
    if (!copied) return base::err(copied.error());
    return out;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
