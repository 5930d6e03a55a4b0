#pragma once
// Page commands of the capture overlay and pins.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"
#include "lib/state.hpp"
#include "utils/screenshot/qr.hpp"

namespace nv_screenshot_lib::commands::screenshot {

// The reply of screenshot_qr_code_event.
using QrCodeResult = utils::screenshot::QrCodeResult;

base::Status activate_screenshot_window_by_cursor(const fw::AppHandle& app);
// Asks for a capture (utils::screenshot::open_capture) and answers at once. Refuses (logged)
// while `forbidden` is true. A capture asked for while the overlay cannot show yet or another is
// being prepared is kept and served after; one asked for while an overlay is shown ends there.
base::Status open_screenshot_event(const fw::AppHandle& app, std::optional<std::string> from);
// The cut-out with the mask laid over it, as base64 of a PNG; an empty text on any failure.
// Runs on the pool for blocking work and waits for the background of a capture being made.
fw::Task<base::Result<std::string>> crop_image_event(fw::AppHandle app, std::string monitor_id,
                                                     std::uint32_t x, std::uint32_t y,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::string mask_data);
base::Status drawn_screenshot_event(const fw::AppHandle& app);
// The overlay page's pixel reads (magnifier and colour value): the background's pixels in the
// rectangle (device pixels, clamped to the picture as crops are) as standard base64 of straight
// RGBA rows, at most 256 by 256 pixels. Waits for the background of a capture being made.
// Nothing is logged but failures: the page reads as the pointer moves.
fw::Task<base::Result<std::string>> read_screenshot_pixels(fw::AppHandle app,
                                                           std::string monitor_id, std::uint32_t x,
                                                           std::uint32_t y, std::uint32_t width,
                                                           std::uint32_t height);
base::Result<std::string> overlay_image_event(const fw::AppHandle& app, std::string path,
                                              std::string mask_data);
fw::Task<base::Status> screenshot_crop_event(fw::AppHandle app, std::string monitor_id,
                                             std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, std::string mask_data,
                                             std::string action_type, std::string file_path,
                                             std::string auto_save_path);
// Records that the capture overlay's page has loaded.
base::Status screenshot_panel_loaded_event(SharedState& state);
fw::Task<base::Result<std::vector<QrCodeResult>>> screenshot_qr_code_event(
    fw::AppHandle app, std::string monitor_id, std::uint32_t x, std::uint32_t y,
    std::uint32_t width, std::uint32_t height);
fw::Task<base::Status> show_pin_window(fw::AppHandle app, std::string label, std::string img_url);
base::Status switch_color_picker_mode(const fw::AppHandle& app, std::string mode);
base::Status sync_global_shortcut_event(const fw::AppHandle& app);
base::Status sync_screenshot_shortcut_event(const fw::AppHandle& app, SharedState& state);

}  // namespace nv_screenshot_lib::commands::screenshot
