// QR decoding through zxing-cpp.
#define ZX_USE_UTF8 1  // text() as UTF-8
#include <ZXing/ReadBarcode.h>

#include <exception>

#include <fmt/format.h>

#include "image/qr.hpp"

namespace kelvo::image {

// Finds QR codes in a grayscale picture and returns the text and four corner points of each. The
// overload for views does the work: it turns away empty or inconsistent input, lets ZXing read the
// pixels in place, and converts exceptions into error results. The overload for owned images first
// checks its buffer length, then passes a view on. A picture without a code gives an empty list,
// not an error.
base::Result<std::vector<QrCode>> decode_qr_codes(GrayView picture) {
    if (picture.empty()) {
        return base::err(fmt::format("cannot read QR codes in a picture of {}x{} pixels",
                                     picture.width, picture.height));
    }
    // The decoder counts in int.
    if (!picture.luma || picture.stride < picture.width || picture.width > 0x7FFFFFFFu / 2 ||
        picture.height > 0x7FFFFFFFu / 2 || picture.stride > 0x7FFFFFFFu / 2) {
        return base::err("the luminance buffer does not match the picture size");
    }
    try {
        // The view borrows the pixels, so the caller's buffer has to outlive this call. Stride is
        // passed separately because rows may be padded.
        const ZXing::ImageView view(picture.luma, static_cast<int>(picture.width),
                                    static_cast<int>(picture.height), ZXing::ImageFormat::Lum,
                                    static_cast<int>(picture.stride));
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::QRCode);
        hints.setTryHarder(true);
        hints.setTryRotate(true);
        std::vector<QrCode> codes;
        for (const ZXing::Result& found : ZXing::ReadBarcodes(view, hints)) {
            if (!found.isValid()) continue;
            QrCode code;
            const auto& position = found.position();
            for (std::size_t i = 0; i < 4; ++i) code.corners[i] = {position[i].x, position[i].y};
            code.text = found.text();
            codes.push_back(std::move(code));
        }
        return codes;
    } catch (const std::exception& e) {
        return base::err(fmt::format("the QR decoder failed: {}", e.what()));
    }
}

base::Result<std::vector<QrCode>> decode_qr_codes(const GrayImage& picture) {
    const GrayView whole(picture);
    // Widening to size_t before multiplying keeps the product from wrapping at 32 bits. An empty
    // picture skips this check so that the other overload reports its dimensions.
    if (!whole.empty() && picture.luma.size() != std::size_t{picture.width} * picture.height)
        return base::err("the luminance buffer does not match the picture size");
    return decode_qr_codes(whole);
}

}  // namespace kelvo::image
