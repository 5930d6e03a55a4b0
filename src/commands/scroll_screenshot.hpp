#pragma once
// Page commands of the long capture.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/contract.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"
#include "lib/state.hpp"
#include "utils/scrollscreen/screen/preview.hpp"

namespace nv_screenshot_lib::commands::scroll_screenshot {

base::Status adjust_window_position(const fw::AppHandle& app, std::int32_t x, std::int32_t y);
base::Status cancel_scroll_screenshot_event(const fw::AppHandle& app, bool is_cancel_scroll);
base::Status drawn_scroll_screenshot_event(const fw::AppHandle& app);
// The preview of the running long capture's picture as a page fetches it: {revision, width,
// height (the picture's), previewWidth, previewHeight, y, rows, data} with the preview rows y ..
// y + rows - 1 as base64 of their RGBA pixels, the rows changed after revision `since` (all of
// them for 0, or for a revision of another capture); null while no long capture has a picture.
struct ScrollPreview {
    std::uint64_t revision = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;
    std::uint32_t y = 0;
    std::uint32_t rows = 0;
    std::string data;  // base64
    static constexpr auto fields() {
        return std::tuple{fw::field("revision", &ScrollPreview::revision),
                          fw::field("width", &ScrollPreview::width),
                          fw::field("height", &ScrollPreview::height),
                          fw::field("previewWidth", &ScrollPreview::preview_width),
                          fw::field("previewHeight", &ScrollPreview::preview_height),
                          fw::field("y", &ScrollPreview::y),
                          fw::field("rows", &ScrollPreview::rows),
                          fw::field("data", &ScrollPreview::data)};
    }
};
base::Result<std::optional<ScrollPreview>> get_scroll_screenshot_preview(std::uint64_t since);
base::Status hide_scroll_screenshot_panel(const fw::AppHandle& app);
// Coordinates as floats in device pixels; monitor_ids is one text, not a list.
base::Status open_scroll_screenshot_event(const fw::AppHandle& app, double x, double y,
                                          double bounds_width, double bounds_height,
                                          std::string monitor_ids);
base::Status save_scroll_screenshot(const fw::AppHandle& app, std::string monitor_id,
                                    std::string action_type, std::string file_path,
                                    std::string auto_save_path);
// Records that the long-capture overlay's page has loaded.
base::Status scroll_screenshot_panel_loaded_event(SharedState& state);
fw::Task<base::Status> start_scroll_screenshot_event(fw::AppHandle app, std::string label,
                                                     std::string screen_id, std::int32_t x,
                                                     std::int32_t y, std::uint32_t width,
                                                     std::uint32_t height, double scale_factor);
base::Status stop_scroll_screenshot_event(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::commands::scroll_screenshot
