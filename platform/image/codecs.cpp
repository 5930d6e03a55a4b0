// Format detection, codec dispatch and whole-file reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "codec_parts.hpp"
#include "platform/files.hpp"
#include "platform/image.hpp"

namespace kelvo::platform {

namespace {

// Content detection and file access take different routes to a codec: in-memory decoding can look
// at leading bytes, while reading or writing a path goes by its extension. Encoding passes through
// a shared check of the image before a codec sees the pixels. Failures come back as results, so
// each step tests the previous one and passes its error on. Finished bytes reach disk through the
// atomic writer, after encoding has succeeded.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> sig) {
    // The size test must come first: this form of std::equal does not know where bytes ends. Data
    // shorter than the signature simply does not match.
    return bytes.size() >= sig.size() && std::equal(sig.begin(), sig.end(), bytes.begin());
}

std::string lower(std::string text) {
    // Only ASCII capitals change, so the result does not depend on the locale and other bytes stay
    // as they are.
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
    // Widening width first keeps the product out of 32-bit arithmetic: 70000 x 70000 x 4 is
    // 19,600,000,000 bytes. Zero in all four channels means transparent black.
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

fw::Result<ImageFormat> format_from_signature(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    // Formats recognised without a decoder are collected here, so the error can name them instead
    // of calling the data unknown.
    const char* other = nullptr;
    if (starts_with(bytes, {'G', 'I', 'F', '8'})) other = "GIF";
    if (starts_with(bytes, {'B', 'M'})) other = "BMP";
    // RIFF is a container shared with other media, so the type at bytes 8 to 11 decides. The
    // length test covers that read, as the prefix match vouches for four bytes only.
    if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) &&
        std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        other = "WebP";
    }
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A})) {
        other = "TIFF";
    }
    if (starts_with(bytes, {0x00, 0x00, 0x01, 0x00})) other = "ICO";
    if (other) return fw::err(fmt::format("unsupported image format: {}", other));
    if (bytes.empty()) return fw::err("no image data");
    return fw::err("the data is not an image of a known format");
}

fw::Result<ImageFormat> format_from_path(const std::filesystem::path& path) {
    // "photo.JPG" gives ".jpg" here. A file named just ".png" has an empty extension by the rules
    // of std::filesystem and gets the error below.
    const std::string ext = lower(path.extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext.empty()) {
        return fw::err(fmt::format("the file name {} has no extension that names an image format",
                                   path.filename().string()));
    }
    return fw::err(fmt::format("unsupported image file extension \"{}\"", ext));
}

fw::Result<Image> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return detail::decode_png(bytes);
        case ImageFormat::Jpeg:
            return detail::decode_jpeg(bytes);
    }
    return fw::err("unknown image format");
}

fw::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    auto format = format_from_signature(bytes);
    if (!format) return fw::err(format.error());
    return decode_image(bytes, *format);
}

namespace detail {

fw::Status check_encodable(const Image& image) {
    if (image.empty()) {
        return fw::err(
            fmt::format("cannot encode an image of {}x{} pixels", image.width, image.height));
    }
    // The buffer must match exactly, neither short nor long: a 2x3 image needs 24 bytes.
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
        return fw::err(fmt::format("the pixel buffer of a {}x{} image holds {} bytes", image.width,
                                   image.height, image.rgba.size()));
    }
    if (image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu) {
        return fw::err("the image is too large to encode");
    }
    return {};
}

}  // namespace detail

fw::Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngSpeed speed) {
    if (auto ok = detail::check_encodable(image); !ok) return fw::err(ok.error());
    switch (speed) {
        case PngSpeed::Stored:
            return detail::encode_png_stored(image);
        case PngSpeed::Fast:
            return detail::encode_png_fast(image);
        case PngSpeed::Default:
            // Default leaves the switch and shares the return below it.
            break;
    }
    return detail::encode_png_default(image);
}

fw::Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, int quality) {
    if (auto ok = detail::check_encodable(image); !ok) return fw::err(ok.error());
    if (quality < 1 || quality > 100) {
        return fw::err(fmt::format("JPEG quality {} is outside 1..100", quality));
    }
    return detail::encode_jpeg(image, quality);
}

fw::Result<std::vector<std::uint8_t>> encode_image(const Image& image, ImageFormat format,
                                                   PngSpeed png_speed) {
    switch (format) {
        case ImageFormat::Png:
            return encode_png(image, png_speed);
        case ImageFormat::Jpeg:
            // No quality is passed, so the declared default applies; png_speed has no effect on
            // this branch.
            return encode_jpeg(image);
    }
    return fw::err("unknown image format");
}

fw::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    return read_regular_file(path, kMaxImageFileBytes);
}

fw::Result<Image> read_image_file(const std::filesystem::path& path) {
    auto format = format_from_path(path);
    if (!format) return fw::err(format.error());
    auto bytes = read_file(path);
    if (!bytes) return fw::err(bytes.error());
    // The extension picks the decoder; the signature is not consulted.
    return decode_image(*bytes, *format);
}

fw::Status write_image_file(const std::filesystem::path& path, const Image& image,
                            PngSpeed png_speed) {
    // The name is settled first, so an unsupported extension costs no encoding and leaves the
    // target untouched.
    auto format = format_from_path(path);
    if (!format) return fw::err(format.error());
    auto encoded = encode_image(image, *format, png_speed);
    if (!encoded) return fw::err(encoded.error());
    return write_file(path, *encoded);
}

fw::Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      bool owner_only) {
    // The atomic writer takes a list of pieces; this one-element list refers to the caller's bytes
    // without copying them.
    const std::span<const std::uint8_t> whole[] = {bytes};
    return write_file_atomically(path, whole, {.owner_only = owner_only});
}

fw::Status write_png_stored(const std::filesystem::path& path, const Image& image,
                            bool owner_only) {
    if (auto ok = detail::check_encodable(image); !ok) return fw::err(ok.error());
    // Declared outside the try block because its parts are still needed by the write after it. The
    // path's extension is not checked here.
    detail::StoredPng png;
    try {
        if (auto made = detail::stored_png_parts(image, png); !made) return made;
    } catch (const std::bad_alloc&) {
        return fw::err("PNG encoding failed: out of memory");
    }
    return write_file_atomically(path, png.parts, {.owner_only = owner_only});
}

}  // namespace kelvo::platform
