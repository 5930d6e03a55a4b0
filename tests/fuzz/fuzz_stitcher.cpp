// The long capture's picture input: the picture so far is read back from its work file, which
// holds whatever was written there, and stitched with the next frame. Any bytes are decoded as
// that picture (or refused), and the stitch of it with a frame, and of the frame with it, gives
// a picture whose buffer matches its size, or one of the stitcher's errors; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image/image.hpp"
#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"

namespace {

namespace image = kelvo::image;
namespace stitcher = nv_screenshot_lib::utils::scrollscreen::image_stitcher;

// The decoder's own limit is far larger; a small one keeps each run short, and the size checks
// on the way are the same.
constexpr std::uint64_t kMaxPixels = 1u << 16;

// A frame with some structure (stripes and corners for the detector), `width` wide.
image::Image frame(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    image::Image f;
    f.width = width;
    f.height = height;
    f.rgba.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = (std::size_t{y} * width + x) * 4;
            const auto v = static_cast<std::uint8_t>(((x / 4) ^ (y / 3)) * 37 + seed);
            f.rgba[at] = v;
            f.rgba[at + 1] = static_cast<std::uint8_t>(v * 3);
            f.rgba[at + 2] = static_cast<std::uint8_t>(y * 5);
            f.rgba[at + 3] = 255;
        }
    return f;
}

void check(const base::Result<image::Image>& stitched) {
    if (stitched && stitched->rgba.size() != std::size_t{stitched->width} * stitched->height * 4)
        __builtin_trap();
}

void stitch(image::Image first, image::Image second, float scale) {
    stitcher::ImageStitcher pair;
    pair.frames.push_back(std::move(first));
    pair.frames.push_back(std::move(second));
    pair.scale = scale;
    stitcher::StitchEnvironment env;
    env.print = [](std::string_view) {};
    check(stitcher::stitch_images(std::move(pair), env));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the scale and the frame's height; the rest is the work file.
    const float scale = 1.0f + static_cast<float>(data[0] & 3) * 0.25f;
    const std::uint32_t rows = 8 + (data[0] >> 2);
    const std::span file(data + 1, size - 1);
    const auto format = image::format_from_signature(file);
    auto picture =
        image::decode_image(file, format ? *format : image::ImageFormat::Png, kMaxPixels);
    if (!picture) return 0;
    if (picture->rgba.size() != std::size_t{picture->width} * picture->height * 4) __builtin_trap();
    const std::uint32_t width = picture->width;
    stitch(*picture, frame(width, rows, data[0]), scale);
    stitch(frame(width, rows, data[0]), *picture, scale);
    // A frame of another width leaves the taller picture.
    stitch(*picture, frame(width + 1, rows, 7), scale);
    return 0;
}
