#pragma once
// Page commands of the capture overlay and pins.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/result.hpp"
#include "commands/system.hpp"
#include "fw/app.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"
#include "image/image.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::commands::screenshot {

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

base::Status activate_screenshot_window_by_cursor(const fw::AppHandle& app);
// Prepares a capture on a thread of its own and answers at once. Refuses (logged) while
// `forbidden` is true, before the overlay page has loaded and while another capture is being
// prepared; a capture while an overlay is shown captures and drops the pictures.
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
base::Status screenshot_panel_loaded_event(system::SharedState& state);
// The overlay was hidden: once it has stayed hidden and unused for `after`, its window and page
// are dropped and built anew, the page loading in the background. A shown composited page
// keeps its render targets (several desktop-sized pictures in the web process) for as long
// as its view lives, hidden or not; a fresh view has none until it is first shown. Nothing
// happens while a capture is prepared or asked for, or after the overlay was opened again; a
// capture asked for during the rebuild is served once the new window exists.
void recycle_panel_later(const fw::AppHandle& app, std::chrono::milliseconds after);
// How long the overlay stays hidden before it is built anew (test builds: the
// KELVO_TEST_OVERLAY_RECYCLE_MS variable when set).
std::chrono::milliseconds panel_recycle_delay();
fw::Task<base::Result<std::vector<QrCodeResult>>> screenshot_qr_code_event(
    fw::AppHandle app, std::string monitor_id, std::uint32_t x, std::uint32_t y,
    std::uint32_t width, std::uint32_t height);
fw::Task<base::Status> show_pin_window(fw::AppHandle app, std::string label, std::string img_url);
// ---- operations used by the commands above ----------------------------------------------------

// The `screenshot_window_positions` payload: [title, x, y, width, height, level] per window, top
// of the stack first, positions relative to the desktop origin (device pixels), a greater level
// nearer the top; then one desktop entry per monitor at level 0.
fw::Json list_capturable_windows(const fw::AppHandle& app,
                                 const utils::helper::MonitorLayout& layout, double origin_x,
                                 double origin_y);
// The QR codes of the selection in the background, positions relative to the selection; empty
// after an error line when the crop fails or has no pixels.
std::vector<QrCodeResult> read_qr_codes(const fw::AppHandle& app, const std::string& monitor_id,
                                        std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                        std::uint32_t height);
// Saves the pin's copy and opens a pin window over the selection (x, y: device pixels from the
// desktop origin, as received).
base::Status pin_screenshot_selection(const fw::AppHandle& app, const std::string& monitor_id,
                                      std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height, const kelvo::image::Image& image,
                                      const std::string& auto_save_path);

// The capture's frozen desktop for another whole-desktop overlay. Main thread, the panel placed
// over the layout's desktop and still hidden: the desktop as it is now becomes the panel's
// backdrop (inside the display server where it can), and the background `screenshot_bg_all.png`
// is made from the same pixels on a thread of its own, every monitor bounded by 5 s, so a crop of
// "all" cuts what the panel shows; crops wait for it from the call on. Without the server's copy
// the monitors are captured and the backdrop follows once they are in.
void freeze_desktop_under_panel(const fw::AppHandle& app, const std::string& label,
                                const utils::helper::MonitorLayout& layout);
// Main thread: the background of the last capture ("all") as the panel's backdrop.
base::Status show_background_under_panel(const fw::AppHandle& app, const std::string& label);

base::Status switch_color_picker_mode(const fw::AppHandle& app, std::string mode);
base::Status sync_global_shortcut_event(const fw::AppHandle& app);
base::Status sync_screenshot_shortcut_event(const fw::AppHandle& app, system::SharedState& state);

}  // namespace nv_screenshot_lib::commands::screenshot
