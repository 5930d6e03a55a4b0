#include "utils/screenshot/qr.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "image/qr.hpp"
#include "utils/screenshot/background.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace image = kelvo::image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";

}  // namespace

std::vector<QrCodeResult> read_qr_codes(const fw::AppHandle& app, const std::string& monitor_id,
                                        std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height) {
    auto cut = cut_luma(app, monitor_id, x, y, width, height);
    if (!cut) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 二维码识别裁剪图片失败: {}",
                         cut.error());
        return {};
    }
    if (cut->view.empty()) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 图像尺寸无效");
        return {};
    }
    auto codes = image::decode_qr_codes(cut->view);
    if (!codes) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 二维码识别失败: {}", codes.error());
        return {};
    }
    std::vector<QrCodeResult> out;
    for (const auto& code : *codes) {
        std::int32_t min_x = code.corners[0].x, max_x = min_x;
        std::int32_t min_y = code.corners[0].y, max_y = min_y;
        for (const auto& p : code.corners) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
        QrCodeResult r;
        r.x = min_x;
        r.y = min_y;
        r.width = max_x - min_x;
        r.height = max_y - min_y;
        r.content = code.text;
        r.code_type = code.text.compare(0, 4, "http") == 0 ? "url" : "text";
        out.push_back(std::move(r));
    }
    return out;
}

// QR reads keep to one thread of their own (fw::Worker), not the blocking pool: the decoder's
// working memory, about 2.4 MB for a 1920x1080 selection, was faulted in afresh by whichever
// pool thread a read landed on (600 pages, about a tenth of the decoding's time), and each of
// those threads kept a copy. Never destroyed: a read may still run while statics go at exit.
fw::Worker& qr_reader() {
    static auto* worker = new fw::Worker();
    return *worker;
}

}  // namespace nv_screenshot_lib::utils::screenshot
