#pragma once
// Copying what the screen shows into a window's backdrop pixmap inside the X server.
#include <cairo.h>
#include <gdk/gdk.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/window.hpp"

namespace fw::gtk {

// The backdrop's pixmaps are of 32-bit ARGB, or of the screen's own depth for a window of the
// screen's visual (opaque: what would be transparent is black there).

// Fills the pixmap behind `surface` (device pixels) from the screen: each area of the
// screen goes to (area.x - origin_x, area.y - origin_y), everything else becomes transparent.
// One request per area, run by the server (XRender from the root window with its inferiors);
// returns once the server has run them, so other connections read the finished pixmap.
base::Status freeze_screen_into(GdkDisplay* display, cairo_surface_t* surface,
                                std::int32_t origin_x, std::int32_t origin_y,
                                const std::vector<base::ScreenArea>& areas);

// Redraws parts of the pixmap behind `shown` from the one behind `picture` (same size and
// depth, device pixels) inside the server: the areas in `plain` as they are, those in `dimmed` with
// black of `alpha` (0-255) laid over them. The areas of both lists are disjoint.
base::Status draw_mask(GdkDisplay* display, cairo_surface_t* shown, cairo_surface_t* picture,
                       std::span<const base::ScreenArea> plain,
                       std::span<const base::ScreenArea> dimmed, std::uint8_t alpha);

// Makes the pixmap behind `surface` the background that the X server itself paints in
// `window` (as it maps, and wherever it is exposed), before the toolkit draws anything. The
// toolkit's own background pattern does not reach the server for pixmaps of its similar
// surfaces (they carry no visual). False where the two do not fit (not X11, another depth).
bool set_server_background(GdkWindow* window, cairo_surface_t* surface);

// Has the X server paint the whole of `window` with its background now. A window mapped again
// keeps what it showed when it was last unmapped until something paints it: without this the
// first frame is the toolkit's, which waits for the page.
void paint_server_background(GdkWindow* window);

// The X pixmap behind an Xlib cairo surface, 0 for other surfaces.
std::uint64_t surface_drawable(cairo_surface_t* surface);

}  // namespace fw::gtk
