#pragma once
// The format-specific halves of the codecs; image.hpp's functions dispatch to them.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "image/image.hpp"

namespace kelvo::image::detail {

inline constexpr const char* kImageLogTarget = "kelvo::image";

// The buffer holds exactly width * height * 4 bytes and the sides fit the 31-bit limits of the
// codecs; else an error that says which.
base::Status check_encodable(const Image& image);
// The same for a view, whose buffer the caller vouches for.
base::Status check_encodable(ImageView view);

base::Result<Image> decode_png(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);
base::Result<std::vector<std::uint8_t>> encode_png_default(ImageView image);
base::Result<std::vector<std::uint8_t>> encode_png_fast(ImageView image);
base::Result<std::vector<std::uint8_t>> encode_png_stored(ImageView image);

// Fills the pieces of an uncompressed PNG (see StoredPng).
base::Status stored_png_parts(ImageView image, StoredPng& png, StoredPngChecksums* kept = nullptr,
                              std::uint32_t unchanged_rows = 0);

base::Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels);
base::Result<std::vector<std::uint8_t>> encode_jpeg(ImageView image, int quality);

}  // namespace kelvo::image::detail
