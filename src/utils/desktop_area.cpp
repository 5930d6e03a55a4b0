/*
 * Captures a set of monitors one at a time and joins the pictures into a single canvas with its
 * origin at their common top-left corner. A caller gets its monitors from overlapping, which
 * measures them in the chosen units, and hands that list to capture_canvas with a density that
 * turns units into pixels. All captures are taken before the canvas is allocated, because a lone
 * picture that already fills it can be moved in without blending. A monitor that fails to capture
 * or resize is skipped, and the observer hears of each step in the order it happens.
 */
#include "utils/desktop_area.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utils/helper.hpp"
#include "utils/screenshot/capture.hpp"

namespace nv_screenshot_lib::utils::desktop_area {

namespace platform = kelvo::platform;
namespace image = kelvo::image;

namespace {

// Each monitor's capture may take this long before its area is given up.
constexpr std::uint64_t kCaptureSeconds = 5;

// Truncated toward zero, clamped to 0 .. 2^32 - 1; not-a-number gives 0.
std::uint32_t to_size(double v) {
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. For example 1706.67 gives 1706, and infinity ends at the upper limit.
    if (std::isnan(v) || v <= 0) return 0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    if (v >= kMax) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// Truncated toward zero; every value here lies far inside 64 bits.
std::int64_t to_offset(double v) {
    // The bounds of 9.0e18 lie just inside the signed 64-bit limit of about 9.22e18, so the cast
    // stays defined.
    if (std::isnan(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

// Edges built from 32-bit positions and sizes can lie more than 2^32 - 1 apart, so the difference
// is clamped rather than wrapped.
std::uint32_t span(std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(hi - lo, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<AreaMonitor> measure(const Monitor& monitor, Units units) {
    if (!monitor.x || !monitor.y || !monitor.width || !monitor.height) return std::nullopt;
    AreaMonitor m;
    m.monitor = monitor;
    auto id = helper::monitor_id(monitor);
    m.id = id ? *id : std::string("unknown");
    if (units == Units::Physical) {
        m.left = *monitor.x;
        m.top = *monitor.y;
        m.width = helper::saturating_i32(*monitor.width);
        m.height = helper::saturating_i32(*monitor.height);
        return m;
    }
    // A monitor at x = 1920 that is 2560 pixels wide with scale 1.5 becomes left 1280 and width
    // 1706. Replacing an unusable scale by 1 keeps the divisions below from dividing by zero or
    // flipping signs.
    double s = monitor.scale_factor ? static_cast<double>(*monitor.scale_factor) : 1.0;
    if (!std::isfinite(s) || s <= 0) s = 1.0;
    m.scale = s;
    m.left = helper::saturating_i32(*monitor.x / s);
    m.top = helper::saturating_i32(*monitor.y / s);
    m.width = helper::saturating_i32(*monitor.width / s);
    m.height = helper::saturating_i32(*monitor.height / s);
    return m;
}

// The rectangle must be given in the same units as `units`, since it is compared directly with the
// measured edges.
std::vector<AreaMonitor> overlapping(const std::vector<Monitor>& monitors, Units units,
                                     std::int64_t left, std::int64_t top, std::int64_t right,
                                     std::int64_t bottom) {
    std::vector<AreaMonitor> out;
    for (const auto& monitor : monitors) {
        auto m = measure(monitor, units);
        if (!m) continue;
        if (right > m->left && left < m->right() && bottom > m->top && top < m->bottom())
            out.push_back(std::move(*m));
    }
    return out;
}

base::Result<Canvas> capture_canvas(const fw::AppHandle& app,
                                    const std::vector<AreaMonitor>& monitors, double density,
                                    const Observer& observer) {
    CanvasGeometry g;
    if (!monitors.empty()) {
        // The extremes are starting values that the first monitor replaces. They must not reach
        // span, which would overflow on them; an empty list therefore skips this block and keeps a
        // 0 x 0 canvas.
        std::int64_t left = std::numeric_limits<std::int64_t>::max();
        std::int64_t top = std::numeric_limits<std::int64_t>::max();
        std::int64_t right = std::numeric_limits<std::int64_t>::min();
        std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
        for (const auto& m : monitors) {
            left = std::min<std::int64_t>(left, m.left);
            top = std::min<std::int64_t>(top, m.top);
            right = std::max(right, m.right());
            bottom = std::max(bottom, m.bottom());
        }
        g.left = left;
        g.top = top;
        g.unit_width = span(left, right);
        g.unit_height = span(top, bottom);
        g.width = to_size(g.unit_width * density);
        g.height = to_size(g.unit_height * density);
    }
    // Beyond what a decoder would accept the canvas would only exhaust memory.
    if (std::uint64_t{g.width} * g.height > image::kMaxDecodedPixels)
        return base::err(fmt::format("画布过大: {}x{}", g.width, g.height));

    // Points into the caller's `monitors`, which stays unchanged for the whole call, so the
    // pointer remains valid while the pictures are laid out.
    struct Captured {
        const AreaMonitor* monitor;
        Image picture;
    };
    std::vector<Captured> pictures;
    for (const auto& m : monitors) {
        if (observer.capturing) observer.capturing(m);
        auto picture = screenshot::try_capture_with_timeout(app, m.monitor, kCaptureSeconds);
        if (!picture) {
            if (observer.failed) observer.failed(m, picture.error());
            continue;
        }
        if (observer.captured) observer.captured(m, *picture);
        pictures.push_back({&m, std::move(picture.value())});
    }

    Canvas canvas;
    canvas.geometry = g;
    // Reported after all captures have ended but before the pixels are allocated.
    if (observer.canvas) observer.canvas(g);
    // One monitor that is the whole canvas (the usual frame) is the canvas: laid over
    // transparent black, a capture (opaque, or transparent black off the screen) is itself.
    const bool whole = pictures.size() == 1 && pictures[0].monitor->left == g.left &&
                       pictures[0].monitor->top == g.top && pictures[0].picture.width == g.width &&
                       pictures[0].picture.height == g.height;
    if (!whole) canvas.image = Image::blank(g.width, g.height);
    for (auto& c : pictures) {
        Placement p;
        // The canvas corner is the smallest left and top, so these offsets are not negative. With
        // monitors at -1920 and 0 they are 0 and 1920; at density 1.5 a unit offset of 1280
        // becomes pixel 1920.
        p.unit_x = std::int64_t{c.monitor->left} - g.left;
        p.unit_y = std::int64_t{c.monitor->top} - g.top;
        p.x = to_offset(p.unit_x * density);
        p.y = to_offset(p.unit_y * density);
        p.width = to_size(c.monitor->width * density);
        p.height = to_size(c.monitor->height * density);
        const Image* piece = &c.picture;
        Image resized;
        if (c.picture.width != p.width || c.picture.height != p.height) {
            if (observer.resizing) observer.resizing(*c.monitor, c.picture, p);
            auto r = image::resize_lanczos3(c.picture, p.width, p.height);
            if (!r) {
                if (observer.resize_failed) observer.resize_failed(*c.monitor, r.error());
                // The monitor's area stays as it is and the picture is not counted in `captured`.
                continue;
            }
            resized = std::move(*r);
            piece = &resized;
        }
        if (whole) {
            // Moving the picture empties its source, so `piece` must be redirected to the canvas
            // before the observer reads it below.
            canvas.image = std::move(c.picture);
            piece = &canvas.image;
        } else {
            image::overlay(canvas.image, *piece, p.x, p.y);
        }
        ++canvas.captured;
        if (observer.pasted) observer.pasted(*c.monitor, *piece, p);
    }
    return canvas;
}

}  // namespace nv_screenshot_lib::utils::desktop_area
