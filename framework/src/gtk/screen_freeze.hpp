#pragma once
// Copying what the screen shows into a window's backdrop pixmap inside the X server.
#include <cairo.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/window.hpp"

namespace fw::gtk {

// Fills the 32-bit pixmap behind `surface` (device pixels) from the screen: each area of the
// screen goes to (area.x - origin_x, area.y - origin_y), everything else becomes transparent.
// One request per area, run by the server (XRender from the root window with its inferiors);
// returns once the server has run them, so other connections read the finished pixmap.
base::Status freeze_screen_into(GdkDisplay* display, cairo_surface_t* surface,
                                std::int32_t origin_x, std::int32_t origin_y,
                                const std::vector<base::ScreenArea>& areas);

// The X pixmap behind an Xlib cairo surface, 0 for other surfaces.
std::uint64_t surface_drawable(cairo_surface_t* surface);

}  // namespace fw::gtk
