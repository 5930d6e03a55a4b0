#pragma once
// Pictures of the X screen. Coordinates are physical pixels of the root window, whose area is
// the whole virtual desktop on X11 (monitors are rectangles inside it, origin at its top left).
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "image/image.hpp"

namespace kelvo::platform {

// A rectangle in physical pixels of the root window.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct CaptureOptions {
    // MIT-SHM when the server offers it and accepts our segment; plain GetImage otherwise.
    bool allow_shm = true;
};

// One X connection of its own (never the toolkit's). The methods may be called from any thread:
// they are serialised on an internal lock, so captures that should run in parallel (one per
// monitor, each on its own worker) need one capturer each. Opening one costs a connection and a
// round trip or two.
class ScreenCapturer {
  public:
    // `display` empty: $DISPLAY.
    static base::Result<std::unique_ptr<ScreenCapturer>> open(const std::string& display = {},
                                                              CaptureOptions options = {});
    virtual ~ScreenCapturer() = default;

    // The root window's current size (it changes with the monitor layout), at (0, 0).
    virtual base::Result<ScreenRect> desktop_bounds() = 0;

    // The pixels of `area`: RGBA with alpha 255 where the area lies on the root window and
    // (0, 0, 0, 0) where it lies outside. A zero side is an error.
    virtual base::Result<image::Image> capture(const ScreenRect& area) = 0;
    // The whole root window.
    virtual base::Result<image::Image> capture_desktop() = 0;
    // The pixels of `area` of a pixmap of depth 32 holding premultiplied ARGB, or of the
    // screen's depth and format (a frozen screen that another connection made), in the pixmap's
    // coordinates, written into `canvas` at (x, y) as RGBA with straight alpha (255 from a
    // pixmap of the screen's depth). The area must lie in the pixmap and fit the canvas there;
    // any other drawable is an error. Nothing else of the canvas changes.
    virtual base::Status capture_pixmap_into(std::uint32_t pixmap, const ScreenRect& area,
                                             image::Image& canvas, std::uint32_t x,
                                             std::uint32_t y) = 0;

    // Whether the last capture went through shared memory (false after a fallback).
    virtual bool uses_shm() const = 0;
};

}  // namespace kelvo::platform
