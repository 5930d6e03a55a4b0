/*
 * Turns picture text into pixels and pixels into PNG text; each step tests the one before, so a
 * failure returns before its missing value is read.
 */
#include "utils/transform.hpp"

#include <fmt/format.h>

namespace nv_screenshot_lib::utils::transform {

namespace image = kelvo::image;

base::Result<image::Image> decode_base64_image(std::string_view text) {
    auto bytes = image::base64_decode(image::data_url_payload(text));
    if (!bytes) return base::err(fmt::format("base64 解码失败: {}", bytes.error()));
    // The new local hides the namespace alias, but lookup before :: ignores variables.
    auto image = image::decode_image(*bytes);
    if (!image) return base::err(fmt::format("图片解码失败: {}", image.error()));
    return std::move(image.value());
}

base::Result<std::string> image_to_base64_png(image::ImageView image) {
    auto png = image::encode_png(image, image::PngSpeed::Fast);
    if (!png) return base::err(png.error());
    return image::base64_encode(*png);
}

}  // namespace nv_screenshot_lib::utils::transform
