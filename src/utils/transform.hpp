#pragma once
// Pictures as text: the annotation masks that pages send as PNG data addresses, and the base64
// PNG replies of the crop commands.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::transform {

// A data address ("data:image/png;base64,...": everything up to the first comma is dropped) or
// bare base64, strictly standard with canonical padding, holding an image whose format is told
// by its signature. The error says which of the two steps failed.
base::Result<kelvo::image::Image> decode_base64_image(std::string_view text);

// Standard base64 with padding of the picture as PNG, without a data-address prefix. The fast
// encoding: these replies feed a page at once and are never kept. A picture with a zero side
// cannot be encoded.
base::Result<std::string> image_to_base64_png(kelvo::image::ImageView image);

}  // namespace nv_screenshot_lib::utils::transform
