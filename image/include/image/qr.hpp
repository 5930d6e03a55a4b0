#pragma once
// QR codes in a luminance picture.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "image/image.hpp"

namespace kelvo::image {

struct QrPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct QrCode {
    // The symbol's corners in pixels of the picture, in the decoder's order: top left, top
    // right, bottom right, bottom left as seen in the symbol's own orientation.
    std::array<QrPoint, 4> corners;
    std::string text;  // UTF-8
};

// Every QR code that the decoder finds and can decode, in the decoder's order; codes found but
// not decodable are left out. An empty picture is an error; a picture without codes gives an
// empty list. Corners are pixels of the view (a rectangle of a larger picture, read where it
// lies). Thread safe.
base::Result<std::vector<QrCode>> decode_qr_codes(GrayView picture);
// The same of a whole picture; one whose buffer does not match its size is an error.
base::Result<std::vector<QrCode>> decode_qr_codes(const GrayImage& picture);

}  // namespace kelvo::image
