#pragma once
// QR codes read from the selection of a capture's background.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fw/app.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::utils::screenshot {

// One decoded QR code; members in this order. Positions are device pixels relative to the
// top-left corner of the searched region.
struct QrCodeResult {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::string content;
    std::string code_type;  // "url" when the content begins with "http", else "text"
    static constexpr auto fields() {
        return std::tuple{fw::field("x", &QrCodeResult::x),
                          fw::field("y", &QrCodeResult::y),
                          fw::field("width", &QrCodeResult::width),
                          fw::field("height", &QrCodeResult::height),
                          fw::field("content", &QrCodeResult::content),
                          fw::field("codeType", &QrCodeResult::code_type)};
    }
};

// The QR codes of the selection in the background, positions relative to the selection; empty
// after an error line when the crop fails or has no pixels. Blocks: call it on qr_reader().
std::vector<QrCodeResult> read_qr_codes(const fw::AppHandle& app, const std::string& monitor_id,
                                        std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height);

// The one thread that QR reads run on.
fw::Worker& qr_reader();

}  // namespace nv_screenshot_lib::utils::screenshot
