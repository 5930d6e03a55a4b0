#pragma once
// Putting a frozen frame into the X pixmap behind a cairo surface through a shared-memory segment:
// the server copies it from memory instead of reading tens of megabytes from the socket.
#include <cairo.h>
#include <gdk/gdk.h>

#include <cstdint>

namespace fw::gtk {

// Copies `width` by `height` premultiplied ARGB32 pixels (native byte order, rows of width * 4
// bytes) into the pixmap behind `surface`, at (0, 0), and returns once the server has them.
// False, with the surface untouched, when that way is not open: not an X11 display, no MIT-SHM
// (a remote server), a surface that is not a pixmap of exactly that size, of 32 bits or of the
// screen's depth, or a server of another byte order. The caller then draws through cairo.
bool upload_by_shared_memory(GdkDisplay* display, cairo_surface_t* surface,
                             const std::uint32_t* pixels, int width, int height);

}  // namespace fw::gtk
