#pragma once
// Page commands of the capture overlay and pins.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/system.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "fw/result.hpp"
#include "fw/runtime.hpp"

namespace nv_screenshot_lib::commands::screenshot {

// One decoded QR code; members in this order. Positions are device pixels relative to the
// top-left corner of the searched region.
struct QrCodeResult {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::string content;
    std::string code_type;  // "url" when the content begins with "http", else "text"
};
void to_json(fw::Json& j, const QrCodeResult& r);

fw::Status activate_screenshot_window_by_cursor(const fw::AppHandle& app);
fw::Result<std::string> crop_image_event(const fw::AppHandle& app, std::string monitor_id,
                                         std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height, std::string mask_data);
fw::Status drawn_screenshot_event(const fw::AppHandle& app);
fw::Status open_screenshot_event(const fw::AppHandle& app, std::optional<std::string> from);
fw::Result<std::string> overlay_image_event(const fw::AppHandle& app, std::string path,
                                            std::string mask_data);
fw::Task<fw::Status> screenshot_crop_event(fw::AppHandle app, std::string monitor_id,
                                           std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                           std::uint32_t height, std::string mask_data,
                                           std::string action_type, std::string file_path,
                                           std::string auto_save_path);
// Records that the capture overlay's page has loaded.
fw::Status screenshot_panel_loaded_event(system::SharedState& state);
fw::Task<fw::Result<std::vector<QrCodeResult>>> screenshot_qr_code_event(
    fw::AppHandle app, std::string monitor_id, std::uint32_t x, std::uint32_t y,
    std::uint32_t width, std::uint32_t height);
fw::Task<fw::Status> show_pin_window(fw::AppHandle app, std::string label, std::string img_url);
fw::Status switch_color_picker_mode(const fw::AppHandle& app, std::string mode);
fw::Status sync_global_shortcut_event(const fw::AppHandle& app);
fw::Status sync_screenshot_shortcut_event(const fw::AppHandle& app, system::SharedState& state);

}  // namespace nv_screenshot_lib::commands::screenshot
