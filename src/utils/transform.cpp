#include "utils/transform.hpp"

#include <fmt/format.h>

namespace nv_screenshot_lib::utils::transform {

namespace platform = kelvo::platform;

base::Result<platform::Image> decode_base64_image(std::string_view text) {
    auto bytes = platform::base64_decode(platform::data_url_payload(text));
    if (!bytes) return base::err(fmt::format("base64 解码失败: {}", bytes.error()));
    auto image = platform::decode_image(*bytes);
    if (!image) return base::err(fmt::format("图片解码失败: {}", image.error()));
    return std::move(image.value());
}

base::Result<std::string> image_to_base64_png(const platform::Image& image) {
    auto png = platform::encode_png(image, platform::PngSpeed::Fast);
    if (!png) return base::err(png.error());
    return platform::base64_encode(*png);
}

}  // namespace nv_screenshot_lib::utils::transform
