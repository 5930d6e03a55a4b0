// PNG through libpng (decoding, the default encoding) and our own fast writer over zlib.
//
// libpng reports errors by longjmp. Every function below that calls into libpng keeps the
// setjmp in a frame without C++ objects that need destruction, and allocates what the jump must
// not skip (row pointers, pixel buffers) in its caller.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include <fmt/format.h>

#include "codec_parts.hpp"
#include "image/parallel.hpp"

namespace kelvo::image::detail {

namespace {

struct PngIo {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    // Growing output buffer of the encoder (malloc'ed: it is filled from inside libpng).
    std::uint8_t* out = nullptr;
    std::size_t out_size = 0;
    std::size_t out_capacity = 0;
    char message[200] = {};
};

void on_png_error(png_structp png, png_const_charp message) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->message, sizeof io->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_read(png_structp png, png_bytep out, png_size_t count) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (count > io->size - io->pos) png_error(png, "the data ends early (truncated file)");
    std::memcpy(out, io->data + io->pos, count);
    io->pos += count;
}

void on_png_write(png_structp png, png_bytep data, png_size_t count) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (count > io->out_capacity - io->out_size) {
        std::size_t capacity = std::max<std::size_t>(io->out_capacity * 2, 1 << 16);
        while (capacity - io->out_size < count) capacity *= 2;
        auto* grown = static_cast<std::uint8_t*>(std::realloc(io->out, capacity));
        if (!grown) png_error(png, "out of memory");
        io->out = grown;
        io->out_capacity = capacity;
    }
    std::memcpy(io->out + io->out_size, data, count);
    io->out_size += count;
}

void on_png_flush(png_structp) {}

class PngReader {
  public:
    explicit PngReader(PngIo* io) : io_(io) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, io, on_png_error, on_png_warning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngReader() {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool valid() const { return png_ && info_; }

    // Reads the header and sets the transforms that turn every colour type into 8-bit RGBA.
    bool read_header(png_uint_32* width, png_uint_32* height, std::uint64_t max_pixels) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, io_, on_png_read);
        png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png_, info_);
        if (std::uint64_t{png_get_image_width(png_, info_)} * png_get_image_height(png_, info_) >
            max_pixels) {
            png_error(png_, "the picture is too large");
        }
        const int color = png_get_color_type(png_, info_);
        const int depth = png_get_bit_depth(png_, info_);
        if (depth == 16) png_set_scale_16(png_);
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
        if (png_get_valid(png_, info_, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png_);
        if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
            png_set_gray_to_rgb(png_);
        }
        if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
            png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
        }
        png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        if (png_get_rowbytes(png_, info_) != std::size_t{png_get_image_width(png_, info_)} * 4) {
            png_error(png_, "unexpected row layout after conversion to RGBA");
        }
        *width = png_get_image_width(png_, info_);
        *height = png_get_image_height(png_, info_);
        return true;
    }

    bool read_rows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows);
        return true;
    }

  private:
    PngIo* io_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

bool write_png_default(PngIo* io, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, io, on_png_error, on_png_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, io, on_png_write, on_png_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
               std::size_t size) {
    put_u32(out, static_cast<std::uint32_t>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, out.data() + type_at, static_cast<uInt>(size + 4))));
}

// A chunk whose data is three pieces in a row.
void put_chunk(std::vector<std::uint8_t>& out, const char type[4], std::span<const std::uint8_t> a,
               std::span<const std::uint8_t> b, std::span<const std::uint8_t> c) {
    put_u32(out, static_cast<std::uint32_t>(a.size() + b.size() + c.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    for (auto piece : {a, b, c}) out.insert(out.end(), piece.begin(), piece.end());
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

// One band of rows of the fast writer, compressed as raw deflate data that ends on a byte
// boundary (sync flush), or with the final block for the last band.
// Bytes that are written before they are read: made without being cleared first, so that only
// the pages written are ever touched (a buffer the size of the picture, cleared, cost more than
// compressing it on this kind of machine, where fresh pages are expensive).
class ByteBuffer {
  public:
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Room for `n` bytes, keeping the first size() of them.
    void grow_to(std::size_t n) {
        if (n <= size_) return;
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        size_ = n;
    }
    void shrink_to(std::size_t n) { size_ = std::min(n, size_); }
    void release() {
        bytes_.reset();
        size_ = 0;
    }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

struct Band {
    ByteBuffer deflated;
    uLong adler = 1;
    std::size_t raw_size = 0;
    std::string error;
};

// Whether every pixel of the picture is opaque.
bool all_opaque(ImageView image) {
    std::atomic<bool> opaque{true};
    parallel_ranges(image.height, 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end && opaque.load(std::memory_order_relaxed); ++y) {
            const std::uint8_t* row = image.row(static_cast<std::uint32_t>(y));
            std::uint8_t all = 255;
            for (std::size_t x = 0; x < image.width; ++x) all &= row[x * 4 + 3];
            if (all != 255) opaque = false;
        }
    });
    return opaque;
}

// `channels`: 4 for RGBA rows, 3 for RGB rows (the picture is opaque).
void compress_band(ImageView image, std::size_t first_row, std::size_t end_row, bool last,
                   unsigned channels, Band& band) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.error = "zlib could not be initialised";
        return;
    }
    const std::size_t pixel_bytes = std::size_t{image.width} * channels;
    const std::size_t row_bytes = pixel_bytes + 1;
    const std::size_t rows_per_batch = std::max<std::size_t>(1, (256 * 1024) / row_bytes);
    auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(row_bytes * rows_per_batch);
    // A screen compresses to a small part of its size; the buffer grows when it does not.
    const std::size_t raw = row_bytes * (end_row - first_row);
    band.deflated.grow_to(raw / 8 + 4096);
    z.next_out = band.deflated.data();
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(band.deflated.size(), 0x7FFFFFFF));

    for (std::size_t row = first_row; row < end_row;) {
        const std::size_t n = std::min(rows_per_batch, end_row - row);
        for (std::size_t i = 0; i < n; ++i) {
            // Sub filter: each byte minus the same channel of the pixel on its left.
            const std::uint8_t* src = image.row(static_cast<std::uint32_t>(row + i));
            std::uint8_t* dst = filtered.get() + i * row_bytes;
            dst[0] = 1;
            if (channels == 4) {
                std::memcpy(dst + 1, src, 4);
                for (std::size_t b = 4; b < pixel_bytes; ++b) {
                    dst[1 + b] = static_cast<std::uint8_t>(src[b] - src[b - 4]);
                }
            } else {
                std::memcpy(dst + 1, src, 3);
                for (std::size_t x = 1; x < image.width; ++x) {
                    for (std::size_t c = 0; c < 3; ++c) {
                        dst[1 + x * 3 + c] =
                            static_cast<std::uint8_t>(src[x * 4 + c] - src[(x - 1) * 4 + c]);
                    }
                }
            }
        }
        const std::size_t size = n * row_bytes;
        band.adler = adler32(band.adler, filtered.get(), static_cast<uInt>(size));
        band.raw_size += size;
        row += n;
        const int flush = row < end_row ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        z.next_in = filtered.get();
        z.avail_in = static_cast<uInt>(size);
        while (true) {
            if (z.avail_out == 0) {
                const std::size_t used = band.deflated.size();
                band.deflated.grow_to(used * 2);
                z.next_out = band.deflated.data() + used;
                z.avail_out = static_cast<uInt>(std::min<std::size_t>(used, 0x7FFFFFFF));
            }
            const int rc = deflate(&z, flush);
            if (rc == Z_STREAM_ERROR) {
                band.error = "zlib failed while compressing";
                deflateEnd(&z);
                return;
            }
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
                break;
            }
        }
    }
    band.deflated.shrink_to(static_cast<std::size_t>(z.next_out - band.deflated.data()));
    deflateEnd(&z);
}

}  // namespace

base::Result<Image> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels) {
    PngIo io;
    io.data = bytes.data();
    io.size = bytes.size();
    PngReader reader(&io);
    if (!reader.valid()) return base::err("PNG decoder could not be created");
    png_uint_32 width = 0, height = 0;
    if (!reader.read_header(&width, &height, max_pixels)) {
        return base::err(fmt::format("invalid PNG data: {}", io.message));
    }
    Image image;
    std::vector<png_bytep> rows;
    try {
        image = Image::blank(width, height);
        rows.resize(height);
    } catch (const std::bad_alloc&) {
        return base::err(fmt::format("no memory for a PNG picture of {}x{} pixels", width, height));
    }
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = image.pixel(0, y);
    if (!reader.read_rows(rows.data())) {
        return base::err(fmt::format("invalid PNG data: {}", io.message));
    }
    return image;
}

base::Result<std::vector<std::uint8_t>> encode_png_default(ImageView image) {
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows[y] = const_cast<png_bytep>(image.row(y));  // libpng only reads them
    }
    PngIo io;
    const bool ok = write_png_default(&io, image.width, image.height, rows.data());
    std::vector<std::uint8_t> out;
    if (ok) out.assign(io.out, io.out + io.out_size);
    std::free(io.out);
    if (!ok) return base::err(fmt::format("PNG encoding failed: {}", io.message));
    return out;
}

base::Result<std::vector<std::uint8_t>> encode_png_fast(ImageView image) {
    // An opaque picture (a screen) is written without its alpha: a quarter less to compress.
    const unsigned channels = all_opaque(image) ? 3 : 4;
    // About 64 rows of a 4K frame per band at least: smaller bands cost compression ratio.
    // Several bands per thread, taken in turn: on a loaded machine a thread that gets little
    // time holds up the picture by one small band, not by its whole share.
    const std::size_t row_pixels = std::size_t{image.width} * channels;
    const std::size_t min_rows = std::max<std::size_t>(16, (1u << 20) / (row_pixels + 1));
    const std::size_t parts = std::min<std::size_t>(std::size_t{worker_count()} * 4,
                                                    (image.height + min_rows - 1) / min_rows);
    std::vector<Band> bands(std::max<std::size_t>(parts, 1));
    std::atomic<std::size_t> next{0};
    try {
        parallel_ranges(
            std::min<std::size_t>(worker_count(), bands.size()), 1, [&](std::size_t, std::size_t) {
                for (std::size_t i = next++; i < bands.size(); i = next++) {
                    const std::size_t first = image.height * i / bands.size();
                    const std::size_t last = image.height * (i + 1) / bands.size();
                    compress_band(image, first, last, i + 1 == bands.size(), channels, bands[i]);
                }
            });
    } catch (const std::bad_alloc&) {
        return base::err("PNG encoding failed: out of memory");
    }

    std::size_t total = 64;
    for (const Band& band : bands) {
        if (!band.error.empty())
            return base::err(fmt::format("PNG encoding failed: {}", band.error));
        total += band.deflated.size() + 12 * (band.deflated.size() / (1u << 30) + 1);
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> ihdr;
    put_u32(ihdr, image.width);
    put_u32(ihdr, image.height);
    // 8 bit, RGB or RGBA, deflate, adaptive filters, no interlace
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 3 ? 2 : 6), 0, 0, 0});
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());

    // One zlib stream over all bands: header, the bands' deflate data, the combined checksum.
    uLong adler = bands[0].adler;
    for (std::size_t i = 1; i < bands.size(); ++i) {
        adler = adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].raw_size));
    }
    // The zlib header opens the first IDAT chunk and the checksum closes the last one.
    std::uint8_t head[2] = {0x78, 0x01};
    std::vector<std::uint8_t> tail;
    put_u32(tail, static_cast<std::uint32_t>(adler));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        ByteBuffer& data = bands[i].deflated;
        const bool first = i == 0, final = i + 1 == bands.size();
        std::span<const std::uint8_t> before =
            first ? std::span<const std::uint8_t>(head) : std::span<const std::uint8_t>();
        std::span<const std::uint8_t> after =
            final ? std::span<const std::uint8_t>(tail) : std::span<const std::uint8_t>();
        std::size_t at = 0;
        do {
            const std::size_t n = std::min<std::size_t>(data.size() - at, 1u << 30);
            const bool last_piece = at + n == data.size();
            put_chunk(out, "IDAT", before, {data.data() + at, n},
                      last_piece ? after : std::span<const std::uint8_t>());
            before = {};
            at += n;
        } while (at < data.size());
        data.release();
    }
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

base::Status stored_png_parts(ImageView image, StoredPng& png, StoredPngChecksums* kept,
                              std::uint32_t unchanged_rows) {
    // Rows unfiltered in stored deflate blocks: the file is the pixels with a few bytes between
    // them, so it is described as pieces (headers, filter bytes, the rows themselves) instead of
    // being copied. Bands of rows go into IDAT chunks of their own, each with its own CRC and
    // its own share of the zlib checksum, made on several threads and combined at the end.
    // A band's rows depend on the width only, so a band of a picture rewritten with the same top
    // rows has the same bytes as before (unless it was the last one, which holds the final
    // block's flag and the zlib checksum): its checksums can be kept.
    constexpr std::size_t kBlock = 65535;  // the largest stored block
    static const std::uint8_t kNoFilter = 0;
    const std::size_t row_bytes = std::size_t{image.width} * 4 + 1;
    const std::size_t band_rows = stored_png_band_rows(image.width);
    const std::size_t bands = (image.height + band_rows - 1) / band_rows;
    auto first_row = [&](std::size_t band) {
        return std::min<std::size_t>(image.height, band * band_rows);
    };
    auto raw_size = [&](std::size_t band) {
        return (first_row(band + 1) - first_row(band)) * row_bytes;
    };
    auto blocks = [&](std::size_t band) { return (raw_size(band) + kBlock - 1) / kBlock; };
    // Bytes of our own per band: chunk length and type, zlib header, block headers, zlib
    // checksum, chunk CRC.
    auto own_bytes = [&](std::size_t band) {
        return 8 + (band == 0 ? 2 : 0) + 5 * blocks(band) + (band + 1 == bands ? 4 : 0) + 4;
    };

    // Bands whose checksums are taken from the last picture written with `kept`: wholly within
    // the unchanged rows, full then, and not its last band (nor this picture's, for the CRC).
    std::size_t kept_adlers = 0, kept_crcs = 0;
    if (kept && kept->width == image.width && kept->band_rows == band_rows) {
        const std::size_t same = std::min<std::size_t>(
            {unchanged_rows, kept->height, image.height, kept->adlers.size() * band_rows});
        kept_adlers = same / band_rows;
        kept_crcs = std::min({kept_adlers, bands - 1, kept->crcs.size()});
    }

    static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> head(std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> ihdr;
    put_u32(ihdr, image.width);
    put_u32(ihdr, image.height);
    ihdr.insert(ihdr.end(),
                {8, 6, 0, 0, 0});  // 8 bit, RGBA, deflate, adaptive filters, no interlace
    put_chunk(head, "IHDR", ihdr.data(), ihdr.size());
    static const std::uint8_t kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

    std::vector<std::size_t> at(bands + 1);
    at[0] = head.size();
    for (std::size_t b = 0; b < bands; ++b) at[b + 1] = at[b] + own_bytes(b);
    png.own.assign(at[bands], 0);  // never resized again: the pieces point into it
    std::memcpy(png.own.data(), head.data(), head.size());

    std::vector<std::vector<std::span<const std::uint8_t>>> pieces(bands);
    std::vector<uLong> adlers(bands, 1), crcs(bands, 0);
    std::uint8_t* last_adler = nullptr;
    std::uint8_t* last_crc = nullptr;
    auto lay_out = [&](std::size_t b) {
        const bool sum_crc = b >= kept_crcs;
        const bool sum_adler = b >= kept_adlers;
        std::uint8_t* own = png.own.data() + at[b];
        auto& out = pieces[b];
        uLong crc = sum_crc ? 0 : kept->crcs[b];
        uLong adler = sum_adler ? 1 : kept->adlers[b];
        auto add = [&](const std::uint8_t* data, std::size_t n, bool raw) {
            out.emplace_back(data, n);
            if (sum_crc) crc = crc32(crc, data, static_cast<uInt>(n));
            if (raw && sum_adler) adler = adler32(adler, data, static_cast<uInt>(n));
        };
        auto put = [&](std::initializer_list<std::uint8_t> bytes) {
            std::uint8_t* from = own;
            for (std::uint8_t v : bytes) *own++ = v;
            return from;
        };
        const std::size_t data_size = own_bytes(b) - 12 + raw_size(b);
        std::uint8_t* chunk = put({static_cast<std::uint8_t>(data_size >> 24),
                                   static_cast<std::uint8_t>(data_size >> 16),
                                   static_cast<std::uint8_t>(data_size >> 8),
                                   static_cast<std::uint8_t>(data_size), 'I', 'D', 'A', 'T'});
        out.emplace_back(chunk, 4);  // the length is outside the CRC
        add(chunk + 4, 4, false);
        if (b == 0) add(put({0x78, 0x01}), 2, false);
        std::size_t row = first_row(b), in_row = 0;  // position in the unfiltered stream
        for (std::size_t left = raw_size(b); left > 0;) {
            const std::size_t n = std::min(left, kBlock);
            left -= n;
            const std::uint8_t final_block = (left == 0 && b + 1 == bands) ? 1 : 0;
            add(put({final_block, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                     static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)}),
                5, false);
            for (std::size_t k = n; k > 0;) {
                if (in_row == 0) {
                    add(&kNoFilter, 1, true);
                    --k;
                    in_row = 1;
                } else {
                    const std::size_t take = std::min(k, row_bytes - in_row);
                    add(image.row(static_cast<std::uint32_t>(row)) + (in_row - 1), take, true);
                    k -= take;
                    in_row += take;
                }
                if (in_row == row_bytes) {
                    in_row = 0;
                    ++row;
                }
            }
        }
        adlers[b] = adler;
        crcs[b] = crc;
        if (b + 1 == bands) {
            // Filled in once the whole stream's checksum is known.
            last_adler = own;
            out.emplace_back(own, 4);
            own += 4;
            last_crc = own;
        } else {
            put({static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                 static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
        }
        out.emplace_back(own - (b + 1 == bands ? 0 : 4), 4);
    };
    // The bands to checksum are spread over the threads in turn, so that when only the last
    // ones changed each thread still gets its share of them.
    const std::size_t threads = std::min<std::size_t>(worker_count(), bands);
    parallel_ranges(threads, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            for (std::size_t b = kept_crcs + t; b < bands; b += threads) lay_out(b);
            for (std::size_t b = t; b < kept_crcs; b += threads) lay_out(b);
        }
    });
    uLong adler = adlers[0];
    for (std::size_t b = 1; b < bands; ++b)
        adler = adler32_combine(adler, adlers[b], static_cast<z_off_t>(raw_size(b)));
    for (int i = 0; i < 4; ++i) last_adler[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    const uLong crc = crc32(crcs[bands - 1], last_adler, 4);
    for (int i = 0; i < 4; ++i) last_crc[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));

    if (kept) {
        kept->width = image.width;
        kept->height = image.height;
        kept->band_rows = static_cast<std::uint32_t>(band_rows);
        kept->adlers.assign(adlers.begin(), adlers.end());
        // The last band's CRC covers the final flag and the checksum: never kept.
        kept->crcs.assign(crcs.begin(), crcs.end() - 1);
    }

    png.parts.clear();
    png.parts.emplace_back(png.own.data(), head.size());
    for (auto& band : pieces) png.parts.insert(png.parts.end(), band.begin(), band.end());
    png.parts.emplace_back(kEnd, sizeof kEnd);
    return {};
}

base::Result<std::vector<std::uint8_t>> encode_png_stored(ImageView image) {
    StoredPng png;
    if (auto made = stored_png_parts(image, png); !made) return base::err(made.error());
    std::size_t total = 0;
    for (const auto& part : png.parts) total += part.size();
    std::vector<std::uint8_t> out;
    try {
        out.reserve(total);
    } catch (const std::bad_alloc&) {
        return base::err("PNG encoding failed: out of memory");
    }
    for (const auto& part : png.parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace kelvo::image::detail
