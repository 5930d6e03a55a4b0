#pragma once
// Pin windows: a picture floating always on top in a window `pin_panel_` + stem, either laid
// exactly over the region the overlay selected or opened from a gallery file on the primary
// monitor. The pin page finds its picture from its own label; this side keeps a copy of every
// overlay pin in `Pins` (local data folder) under stem + ".png".
#include <cstdint>
#include <string>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/runtime.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::pin {

inline constexpr const char* kPinPrefix = "pin_panel_";
// Transparent margin around the picture on every side, in pixels of the page: it holds the
// shadow and the resize grips.
inline constexpr double kPinMargin = 20;

// Where a pin window goes: position in physical pixels, size in logical pixels (what the pin
// builder takes).
struct PinGeometry {
    double x = 0, y = 0;
    double width = 0, height = 0;
    bool operator==(const PinGeometry&) const = default;
};

// Zoom of a gallery picture of w x h pixels in its pin: sides of at least 100 keep their size up
// to 800 and shrink to fit 800 beyond; a side below 100 enlarges the picture until it is 100,
// whatever the other side. Both sides must be positive.
double gallery_pin_scale(std::uint32_t w, std::uint32_t h);

// The gallery pin of a w x h picture centred on the monitor (physical geometry, scale factor s).
PinGeometry gallery_pin_geometry(std::uint32_t w, std::uint32_t h,
                                 const base::MonitorInfo& monitor);

// The overlay pin over a selection at (abs_x, abs_y) physical pixels of the desktop, width x
// height device pixels, on a monitor of scale factor s (a non-positive or non-finite s counts
// as 1): the margin stays 20 physical pixels on every side.
PinGeometry selection_pin_geometry(std::int64_t abs_x, std::int64_t abs_y, std::uint32_t width,
                                   std::uint32_t height, double scale_factor);

// The stem of the pin's label and file: the auto-save path's file stem when there is one that is
// valid UTF-8 and a plain name, else the epoch milliseconds given.
std::string pin_stem(const std::string& auto_save_path, std::uint64_t now_millis);

// The overlay's pin (called by the crop for the action "pin"): saves the picture (the crop with
// its annotations) as `Pins`/stem.png and opens the pin window over the selection. x and y are
// device pixels from the overlay's top-left corner, the virtual desktop's origin. The monitor id
// is not used. Fails, logged, when the copy cannot be written or the window cannot be built.
base::Status pin_screenshot_selection(const fw::AppHandle& app, const std::string& monitor_id,
                                      std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                      std::uint32_t height, const kelvo::image::Image& image,
                                      const std::string& auto_save_path);

// The gallery's pin command: shows, focuses and refreshes an existing pin of that label, else
// opens the picture at `img_url` (a file path) centred on the primary monitor. Always succeeds;
// a picture that cannot be opened is logged and no window is built.
fw::Task<base::Status> show_pin_window_impl(fw::AppHandle app, std::string label,
                                            std::string img_url);

}  // namespace nv_screenshot_lib::utils::pin
