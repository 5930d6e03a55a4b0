// Format detection, codec dispatch and whole-file reads and writes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "codec_parts.hpp"
#include "image/image.hpp"

namespace kelvo::image {

namespace {

// The length is compared first, so data shorter than the signature is a mismatch and never read
// past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> sig) {
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
}

// Changes ASCII letters only, so the result doesn't depend on the locale and other bytes pass
// through.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

Image Image::blank(std::uint32_t width, std::uint32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    // Widened before multiplying: 40000 by 40000 pixels need 6.4 billion bytes, more than 32 bits
    // hold. A zero side gives an empty buffer.
    image.rgba.assign(std::size_t{width} * height * 4, 0);
    return image;
}

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Jpeg:
            return "jpeg";
    }
    return "unknown";
}

// The two supported formats return at once; the later tests only choose the name for the error.
base::Result<ImageFormat> format_from_signature(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    const char* other = nullptr;
    if (starts_with(bytes, {'G', 'I', 'F', '8'})) other = "GIF";
    if (starts_with(bytes, {'B', 'M'})) other = "BMP";
    // RIFF is a container shared with other kinds of file, so the form name at offset 8 decides.
    // The size test keeps memcmp inside the data, and other RIFF files get the general error.
    if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) &&
        std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        other = "WebP";
    }
    // The same TIFF mark in its little-endian and big-endian forms.
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A})) {
        other = "TIFF";
    }
    if (starts_with(bytes, {0x00, 0x00, 0x01, 0x00})) other = "ICO";
    if (other) return base::err(fmt::format("unsupported image format: {}", other));
    if (bytes.empty()) return base::err("no image data");
    return base::err("the data is not an image of a known format");
}

base::Result<ImageFormat> format_from_path(const std::filesystem::path& path) {
    // extension() keeps the dot and takes the last suffix only: "a.tar.PNG" gives ".png". A file
    // named just ".png" has no extension by the library's rules and ends in the error below.
    const std::string ext = lower(path.extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext.empty()) {
        return base::err(fmt::format("the file name {} has no extension that names an image format",
                                     path.filename().string()));
    }
    return base::err(fmt::format("unsupported image file extension \"{}\"", ext));
}

base::Result<Image> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                 std::uint64_t max_pixels) {
    // A caller can lower the limit but not raise it.
    max_pixels = std::min(max_pixels, kMaxDecodedPixels);
    switch (format) {
        case ImageFormat::Png:
            return detail::decode_png(bytes, max_pixels);
        case ImageFormat::Jpeg:
            return detail::decode_jpeg(bytes, max_pixels);
    }
    return base::err("unknown image format");
}

base::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    auto format = format_from_signature(bytes);
    if (!format) return base::err(format.error());
    return decode_image(bytes, *format);
}

namespace detail {

// Tests only the sides, since a view doesn't know how long its buffer is.
base::Status check_encodable(ImageView view) {
    if (view.empty()) {
        return base::err(
            fmt::format("cannot encode an image of {}x{} pixels", view.width, view.height));
    }
    if (view.width > 0x7FFFFFFFu || view.height > 0x7FFFFFFFu) {
        return base::err("the image is too large to encode");
    }
    return {};
}

// The buffer length is tested here, while the Image is still at hand. An empty image skips that
// test so that the view overload reports its zero side. The explicit ImageView selects that
// overload; passing `image` itself would call this function again without end.
base::Status check_encodable(const Image& image) {
    if (!image.empty() && image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return base::err(fmt::format("the pixel buffer of a {}x{} image holds {} bytes",
                                     image.width, image.height, image.rgba.size()));
    }
    return check_encodable(ImageView(image));
}

}  // namespace detail

base::Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngSpeed speed) {
    if (auto ok = detail::check_encodable(image); !ok) return base::err(ok.error());
    // The explicit conversion picks the view overload; with `image` this would call itself.
    return encode_png(ImageView(image), speed);
}

base::Result<std::vector<std::uint8_t>> encode_png(ImageView view, PngSpeed speed) {
    if (auto ok = detail::check_encodable(view); !ok) return base::err(ok.error());
    switch (speed) {
        case PngSpeed::Stored:
            return detail::encode_png_stored(view);
        case PngSpeed::Fast:
            return detail::encode_png_fast(view);
        // Leaves the switch for the return below, which also serves a value outside the
        // enumerators.
        case PngSpeed::Default:
            break;
    }
    return detail::encode_png_default(view);
}

base::Result<std::vector<std::uint8_t>> encode_jpeg(ImageView view, int quality) {
    if (auto ok = detail::check_encodable(view); !ok) return base::err(ok.error());
    // Refused rather than clamped, so a caller learns of a wrong setting.
    if (quality < 1 || quality > 100) {
        return base::err(fmt::format("JPEG quality {} is outside 1..100", quality));
    }
    return detail::encode_jpeg(view, quality);
}

// png_speed has no effect on a JPEG, which is written with encode_jpeg's default quality.
base::Result<std::vector<std::uint8_t>> encode_image(ImageView view, ImageFormat format,
                                                     PngSpeed png_speed) {
    switch (format) {
        case ImageFormat::Png:
            return encode_png(view, png_speed);
        case ImageFormat::Jpeg:
            return encode_jpeg(view);
    }
    return base::err("unknown image format");
}

std::uint32_t stored_png_band_rows(std::uint32_t width) {
    // About 1 MiB per band: enough bands for the threads even in one frame, few enough that
    // the chunks' own bytes do not matter.
    const std::size_t row_bytes = std::size_t{width} * 4 + 1;
    // At least one row, since a row longer than 1 MiB (from a width of 262144) would give 0. Only
    // the width counts, so a picture that grows in height keeps its band borders and the checksums
    // in StoredPngChecksums still fit.
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, (std::size_t{1} << 20) / row_bytes));
}

base::Result<StoredPng> stored_png_parts(const Image& image, StoredPngChecksums* kept,
                                         std::uint32_t unchanged_rows) {
    if (auto ok = detail::check_encodable(image); !ok) return base::err(ok.error());
    StoredPng png;
    // Running out of memory while the pieces are built becomes an ordinary error; other exceptions
    // pass through to the caller.
    try {
        if (auto made = detail::stored_png_parts(ImageView(image), png, kept, unchanged_rows);
            !made)
            return base::err(made.error());
    } catch (const std::bad_alloc&) {
        return base::err("PNG encoding failed: out of memory");
    }
    return png;
}

}  // namespace kelvo::image
