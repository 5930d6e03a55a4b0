#pragma once
// Pictures in memory and the operations the features need: PNG and JPEG codecs, strict base64,
// crop, compositing, luminance, flips and rotations, resampling. Pure pixel code: no files, no
// desktop, no framework (reading and writing image files is the platform's,
// platform/image_files.hpp).
//
// All functions are thread safe: they share no state. Sizes and coordinates are pixels of the
// picture they name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"

namespace kelvo::image {

// 8-bit RGBA with straight (not premultiplied) alpha, rows top to bottom, no padding:
// `rgba.size() == width * height * 4`. An image with a zero side holds no pixels.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    // Every pixel (0, 0, 0, 0).
    static Image blank(std::uint32_t width, std::uint32_t height);

    bool empty() const { return width == 0 || height == 0; }
    std::size_t stride() const { return std::size_t{width} * 4; }
    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
        return rgba.data() + std::size_t{y} * stride() + std::size_t{x} * 4;
    }
    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + std::size_t{y} * stride() + std::size_t{x} * 4;
    }
    bool operator==(const Image&) const = default;
};

// A rectangle of a picture's pixels where they lie: `height` rows of `width` pixels, each row
// `stride` bytes after the one before. Valid while the picture lives and keeps its size. An
// Image converts to a view of all of it, so the encoders take either.
struct ImageView {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    ImageView() = default;
    ImageView(const Image& image)  // NOLINT(google-explicit-constructor): a whole picture
        : rgba(image.rgba.data()),
          width(image.width),
          height(image.height),
          stride(image.stride()) {}
    ImageView(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
              std::size_t stride)
        : rgba(rgba), width(width), height(height), stride(stride) {}

    bool empty() const { return width == 0 || height == 0; }
    const std::uint8_t* row(std::uint32_t y) const { return rgba + std::size_t{y} * stride; }
};

// 8-bit luminance, rows top to bottom, no padding.
struct GrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> luma;
};

// A rectangle of a luminance picture where it lies, as ImageView is one of a colour picture:
// `height` rows of `width` values, each row `stride` bytes after the one before.
struct GrayView {
    const std::uint8_t* luma = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    GrayView() = default;
    GrayView(const GrayImage& image)  // NOLINT(google-explicit-constructor): a whole picture
        : luma(image.luma.data()), width(image.width), height(image.height), stride(image.width) {}
    GrayView(const std::uint8_t* luma, std::uint32_t width, std::uint32_t height,
             std::size_t stride)
        : luma(luma), width(width), height(height), stride(stride) {}

    bool empty() const { return width == 0 || height == 0; }
    const std::uint8_t* row(std::uint32_t y) const { return luma + std::size_t{y} * stride; }
};

// ---- Codecs ---------------------------------------------------------------------------------

enum class ImageFormat { Png, Jpeg };

// "png" or "jpeg".
std::string_view format_name(ImageFormat format);

// By the leading signature bytes. Other known formats (GIF, BMP, WebP, ...) are named in the
// error as unsupported.
base::Result<ImageFormat> format_from_signature(std::span<const std::uint8_t> bytes);
// By the extension, compared without regard to case: ".png"; ".jpg", ".jpeg". No extension or
// another one is an error that names it.
base::Result<ImageFormat> format_from_path(const std::filesystem::path& path);

// Largest picture a decoder accepts, so that a small hostile file cannot ask for gigabytes.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 28;

// Decodes into RGBA whatever the file's colour type and depth (palette, grey, 16 bit,
// interlaced); gamma chunks are ignored (values are taken as they are stored). Truncated or
// corrupt data is an error, never a partial picture.
// A caller may ask for a lower limit than kMaxDecodedPixels.
base::Result<Image> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format,
                                 std::uint64_t max_pixels = kMaxDecodedPixels);
// Format from the signature.
base::Result<Image> decode_image(std::span<const std::uint8_t> bytes);

enum class PngSpeed {
    // No compression (stored deflate blocks, unfiltered rows), written on several threads: a
    // file about as large as the pixels, made at the speed of a copy. For temporary files that
    // are read back at once on this machine: the capture background.
    Stored,
    // zlib level 1 with the Sub filter on every row, compressed in row bands on several threads
    // (one valid zlib stream). For short-lived files: clipboard payloads, an edit's working copies.
    Fast,
    // The PNG library's defaults (adaptive filters, zlib's default level). For kept files.
    Default,
};

// An empty image (a zero side) cannot be encoded and is an error. A view is encoded where its
// rows lie: a cut-out needs no copy of its own.
base::Result<std::vector<std::uint8_t>> encode_png(const Image& image, PngSpeed speed);
base::Result<std::vector<std::uint8_t>> encode_png(ImageView view, PngSpeed speed);
// An uncompressed PNG (PngSpeed::Stored) as the pieces of the file in order: bytes of its own
// (in `own`) and the picture's rows themselves, which the pieces point into, so that the file can
// be written without an encoded copy of the picture. Valid while both live.
struct StoredPng {
    std::vector<std::uint8_t> own;
    std::vector<std::span<const std::uint8_t>> parts;
};
// What a stored PNG keeps of its last writing for the next one: the checksums of its bands.
// The rows are cut into bands of a fixed number of rows for a width (stored_png_band_rows),
// each in an IDAT chunk of its own; when a picture is written again with its top rows as they
// were (a long picture that grows at the bottom), the bands wholly inside them keep their CRCs
// and their share of the zlib checksum, and their pixels are not read again. The file is the
// same, byte for byte, as one written without them.
struct StoredPngChecksums {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t band_rows = 0;
    std::vector<std::uint32_t> crcs;    // of each band's chunk but the last
    std::vector<std::uint32_t> adlers;  // of each band's unfiltered rows
};
std::uint32_t stored_png_band_rows(std::uint32_t width);
// `kept` (may be null) holds the checksums of the picture last written with it and is updated
// to this one; `unchanged_rows` are the top rows of `image` that are the same as that picture's
// (the caller knows it: nothing checks it, and a wrong count gives a corrupt file).
base::Result<StoredPng> stored_png_parts(const Image& image, StoredPngChecksums* kept = nullptr,
                                         std::uint32_t unchanged_rows = 0);
// Baseline JPEG of the colour channels (alpha is dropped), quality 1..100.
base::Result<std::vector<std::uint8_t>> encode_jpeg(ImageView view, int quality = 90);
base::Result<std::vector<std::uint8_t>> encode_image(ImageView view, ImageFormat format,
                                                     PngSpeed png_speed = PngSpeed::Default);

// ---- Base64 and data URLs -------------------------------------------------------------------

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The exact inverse of base64_encode: length a multiple of 4, standard alphabet only, padding
// present and only at the end, unused bits of the last symbol zero. Anything else (white space,
// line breaks, the URL-safe alphabet, missing padding) is refused.
base::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Everything after the first comma, or the whole text when there is none.
std::string_view data_url_payload(std::string_view text);

// ---- Operations -----------------------------------------------------------------------------

// The part of the rectangle inside the image: x' = min(x, W), y' = min(y, H),
// width' = min(width, W - x'), height' = min(height, H - y'). A rectangle outside the image or
// with a zero side gives an image without pixels (one of its sides is 0).
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height);
// The same part without a copy, valid while the image is.
ImageView crop_view(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height);
// A picture of its own with the view's pixels.
Image copy_of(ImageView view);

// Source-over compositing of `top` onto `target` with top's top-left corner at (x, y) (may be
// negative); only the overlap is touched. Straight alpha in single precision, each result
// truncated toward zero (the rule the captures and frames are made by), not rounded: a mask
// alpha of 0 keeps the target pixel, 255 replaces it, and an opaque target pixel stays opaque.
// An opaque row of `top` (a monitor's capture) is copied as it is.
void overlay(Image& target, const Image& top, std::int64_t x, std::int64_t y);
// overlay() at (0, 0): an annotation mask laid over its cut-out.
inline void overlay_mask(Image& target, const Image& mask) {
    overlay(target, mask, 0, 0);
}

// A picture of image's size that holds image's pixels inside the areas (each cut to the
// picture) and is transparent (0, 0, 0, 0) everywhere else.
Image copy_areas(const Image& image, std::span<const base::ScreenArea> areas);
// Makes every pixel outside the areas transparent (0, 0, 0, 0); the areas keep theirs.
void clear_outside(Image& image, std::span<const base::ScreenArea> areas);

// BT.709 luma per pixel, (2126 R + 7152 G + 722 B) / 10000 rounded down; alpha ignored.
GrayImage to_luma(const Image& image);
// The same of the rows first_row .. first_row + row_count - 1 only, cut to the picture: a
// band of a tall picture without converting the rest.
GrayImage to_luma(const Image& image, std::uint32_t first_row, std::uint32_t row_count);
// The same of a rectangle, cut to the picture as crop() cuts it: to_luma(crop(...)) without
// copying the rectangle's colour pixels first.
GrayImage to_luma(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                  std::uint32_t height);
// The same into `into`, whose memory is reused when it is large enough (the QR reader keeps the
// luminance of one background for the next: fresh memory costs more than the conversion).
void to_luma(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
             std::uint32_t height, GrayImage& into);
// The rectangle of a luminance picture without a copy, cut to it as crop() cuts a colour
// picture; valid while the picture is.
GrayView crop_view(const GrayImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height);

Image flip_horizontal(const Image& image);  // columns reversed
Image flip_vertical(const Image& image);    // rows reversed
Image rotate90(const Image& image);         // clockwise; width and height swap
Image rotate180(const Image& image);
Image rotate270(const Image& image);  // clockwise (a quarter turn counter-clockwise)

// Lanczos resampling with three lobes to exactly width by height (aspect ratio not kept).
// Separable; at the borders the kernel is cut to the picture and renormalised; colours are
// weighted by alpha so that transparent pixels do not bleed their colour. An empty source or a
// zero target side is an error.
base::Result<Image> resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);
// Area averaging: source column x belongs to target column floor(x * width / W) (rows alike),
// and each target pixel is the rounded mean of its source pixels, per channel. For shrinking
// (thumbnails); an enlarged side repeats source pixels.
base::Result<Image> resize_area(const Image& image, std::uint32_t width, std::uint32_t height);

// Clears the alpha of the pixels outside circles of `radius` at the four corners. Pixel (x, y)
// of a corner square is cleared when dx² + dy² > r², where dx = r - x for the left columns and
// x - (W - 1 - r) for the right ones (dy alike), so the circle's centre lies r pixels in from
// both edges. Colours stay. The radius is first clamped to half the shorter side (rounded down)
// so that the corner squares never overlap or reach outside a small image.
void round_image_corners(Image& image, std::uint32_t radius);

// ---- Premultiplied ARGB32 -------------------------------------------------------------------
// The layout that the window layer paints pictures from (the toolkit's ARGB32): one
// native-endian word 0xAARRGGBB per pixel, premultiplied alpha, rows top to bottom without
// padding. A colour is premultiplied as c * a / 255 rounded to nearest.

// Converts min(rgba.size() / 4, out.size()) pixels; a desktop-sized run on a few threads.
void to_premultiplied_argb32(std::span<const std::uint8_t> rgba, std::span<std::uint32_t> out);

// Source-over of `top` onto an ARGB32 picture of width by height (`target.size()` is
// width * height) with top's top-left corner at (x, y) (may be negative); only the overlap is
// touched. Per channel of the premultiplied words, alpha included:
// top + target * (255 - top alpha) / 255, rounded to nearest. Rows in bands on a few threads.
void overlay_argb32(std::span<std::uint32_t> target, std::uint32_t width, std::uint32_t height,
                    const Image& top, std::int64_t x, std::int64_t y);

}  // namespace kelvo::image
