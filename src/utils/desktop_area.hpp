#pragma once
// A rectangle of the desktop captured across monitors: every monitor it overlaps is captured
// whole, one after another, each bounded by the capture's time-out, and laid onto one canvas
// that covers exactly those monitors; where no monitor lies or a capture failed the canvas stays
// transparent black. The long capture takes its frames this way and the phone frame the part of
// the desktop under it.
//
// Rectangles are measured in physical pixels of the virtual desktop, or in logical pixels, where
// each monitor counts as its physical rectangle divided by its own scale factor (truncated), so
// that monitors of different scales meet at their logical edges. The canvas holds `density`
// pixels per unit, and a capture whose size differs from its monitor's place there is resampled
// (Lanczos) to fit it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "platform/monitors.hpp"

namespace nv_screenshot_lib::utils::desktop_area {

using Image = kelvo::image::Image;
using Monitor = kelvo::platform::Monitor;

enum class Units { Physical, Logical };

// A monitor measured in the area's units.
struct AreaMonitor {
    Monitor monitor;
    std::string id;  // monitor_id; "unknown" when the name cannot be read
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    // What its physical rectangle was divided by: 1 in physical units, else its scale factor
    // (1 when that is unreadable, not finite or not positive).
    double scale = 1.0;
    std::int64_t right() const { return std::int64_t{left} + width; }
    std::int64_t bottom() const { return std::int64_t{top} + height; }
    // Right and bottom edges excluded.
    bool contains(std::int64_t x, std::int64_t y) const {
        return left <= x && x < right() && top <= y && y < bottom();
    }
};

// None when the monitor's position or size cannot be read.
std::optional<AreaMonitor> measure(const Monitor& monitor, Units units);

// The monitors of the list that overlap the rectangle [left, right) x [top, bottom): a monitor
// that only touches an edge does not. In the list's order; unmeasurable monitors are left out.
std::vector<AreaMonitor> overlapping(const std::vector<Monitor>& monitors, Units units,
                                     std::int64_t left, std::int64_t top, std::int64_t right,
                                     std::int64_t bottom);

// Where a monitor's picture goes: at (x, y) on the canvas, width x height pixels, which is
// (unit_x, unit_y) units from the canvas's top-left corner.
struct Placement {
    std::int64_t unit_x = 0, unit_y = 0;
    std::int64_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// The canvas: its top-left corner in units, its extent in units and its size in pixels.
struct CanvasGeometry {
    std::int64_t left = 0, top = 0;
    std::uint32_t unit_width = 0, unit_height = 0;
    std::uint32_t width = 0, height = 0;
};

// What the assembly tells its caller on the way (for the caller's own log lines); any of them
// may be empty.
struct Observer {
    std::function<void(const AreaMonitor&)> capturing;
    std::function<void(const AreaMonitor&, const Image&)> captured;
    // The capture's error text (its own error line has been logged already).
    std::function<void(const AreaMonitor&, const std::string& error)> failed;
    std::function<void(const CanvasGeometry&)> canvas;
    std::function<void(const AreaMonitor&, const Image& picture, const Placement&)> resizing;
    std::function<void(const AreaMonitor&, const std::string& error)> resize_failed;
    std::function<void(const AreaMonitor&, const Image& piece, const Placement&)> pasted;
};

struct Canvas {
    Image image;
    CanvasGeometry geometry;
    std::size_t captured = 0;  // monitors whose picture is on the canvas
};

// Captures the monitors (in order) and lays each over the canvas at its place, blended by its
// alpha. Fails only when the canvas would be larger than a decoder accepts ("画布过大: WxH"),
// before anything is captured; monitors that cannot be captured leave their area transparent.
base::Result<Canvas> capture_canvas(const fw::AppHandle& app,
                                    const std::vector<AreaMonitor>& monitors, double density,
                                    const Observer& observer = {});

}  // namespace nv_screenshot_lib::utils::desktop_area
