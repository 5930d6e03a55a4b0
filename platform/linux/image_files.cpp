// Image files: whole-file reads within a size limit, and writes through a temporary file.
#include "platform/image_files.hpp"

#include "platform/files.hpp"

namespace kelvo::platform {

// Fails past kMaxImageFileBytes instead of returning a shortened image, as the limit goes to
// read_regular_file along with the path.
base::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    return read_regular_file(path, kMaxImageFileBytes);
}

// The format is settled from the path before anything is read, so an unsupported name fails
// without loading the file. The decoder is then told that format.
base::Result<image::Image> read_image_file(const std::filesystem::path& path) {
    auto format = image::format_from_path(path);
    if (!format) return base::err(format.error());
    auto bytes = read_file(path);
    if (!bytes) return base::err(bytes.error());
    return image::decode_image(*bytes, *format);
}

// Encoding finishes in memory before write_file is called, so a bad format or a failed encode
// leaves a file already at the path untouched.
base::Status write_image_file(const std::filesystem::path& path, image::ImageView image,
                              image::PngSpeed png_speed) {
    auto format = image::format_from_path(path);
    if (!format) return base::err(format.error());
    auto encoded = image::encode_image(image, *format, png_speed);
    if (!encoded) return base::err(encoded.error());
    return write_file(path, *encoded);
}

// The atomic writer takes a list of parts, so the one buffer is wrapped in an array of one span.
// Only the view is copied here.
base::Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        bool owner_only) {
    const std::span<const std::uint8_t> whole[] = {bytes};
    return write_file_atomically(path, whole, {.owner_only = owner_only});
}

// `kept` may be null. When given, it carries checksums from one write to the next, so pass the
// same object for successive writes.
base::Status write_png_stored(const std::filesystem::path& path, const image::Image& image,
                              bool owner_only, image::StoredPngChecksums* kept,
                              std::uint32_t unchanged_rows) {
    auto png = image::stored_png_parts(image, kept, unchanged_rows);
    if (!png) return base::err(png.error());
    auto written =
        write_file_atomically(path, png->parts, {.owner_only = owner_only, .scratch = true});
    // The checksums describe a file that was not written: the next write starts afresh.
    if (!written && kept) *kept = {};
    return written;
}

}  // namespace kelvo::platform
