#pragma once
// Image files: read and decoded, encoded and written safely (see platform/files.hpp).
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "image/image.hpp"

namespace kelvo::platform {

// Largest image file read: a stored (uncompressed) PNG of 16384 by 8192 pixels. A larger file,
// or anything but a regular file, is refused before a byte is read.
inline constexpr std::uint64_t kMaxImageFileBytes = std::uint64_t{512} << 20;

// A whole image file into memory (read_regular_file); the error carries the reason.
base::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// Format from the extension, then the matching decoder (not the signature).
base::Result<image::Image> read_image_file(const std::filesystem::path& path);
// Encodes in the format of the extension and writes through a temporary file in the same folder
// that is renamed over the target: a failure leaves no file and keeps an existing one intact.
// The parent folder must exist.
base::Status write_image_file(const std::filesystem::path& path, image::ImageView image,
                              image::PngSpeed png_speed = image::PngSpeed::Default);
// The bytes, written the same way; `owner_only` makes the file 0600 whatever the umask.
base::Status write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                        bool owner_only = false);
// The picture as a PNG of image::PngSpeed::Stored, written the same way straight from its pixels
// (no encoded copy of it is made in memory), as a scratch file (AtomicWrite::scratch): stored
// PNGs are temporary pictures read back at once. `kept` and `unchanged_rows` let a picture
// that is written again with its top rows as before skip their checksums
// (image::StoredPngChecksums).
base::Status write_png_stored(const std::filesystem::path& path, const image::Image& image,
                              bool owner_only = false, image::StoredPngChecksums* kept = nullptr,
                              std::uint32_t unchanged_rows = 0);

}  // namespace kelvo::platform
