#pragma once
// What GDK does not offer for our windows on X11: the input focus and the stacking of windows
// that the window manager does not manage (override-redirect overlays), and window shapes that
// follow a page. Main thread only, like all of GTK.
#include <cairo.h>
#include <gdk/gdk.h>

#include <vector>

#include "base/geometry.hpp"

namespace fw::gtk::x11 {

// Gives the X input focus to a mapped window and returns the X window that had it before (0
// when none had it or when it was the window itself). A window manager hands the focus only to
// the windows it manages, and ignores a request to focus an override-redirect one.
unsigned long take_input_focus(GdkWindow* window);

// Gives the focus back to `previous` when `window` still has it and `previous` is still shown;
// otherwise leaves the focus where it is.
void give_back_input_focus(GdkWindow* window, unsigned long previous);

// Stacks `window` (override-redirect) directly below `above`, or below the window manager's
// frame of it.
void stack_below(GdkWindow* window, GdkWindow* above);

// Sets the window's bounding shape to `region` (the window's own pixels), or lets the window be
// whole again when it is null. Set on the X window itself: the toolkit's own shape bookkeeping
// skips a request it believes to be in force already.
void set_bounding_shape(GdkWindow* window, const cairo_region_t* region);

// Takes `holes` (device pixels) out of `shape` (the window's own pixels at `scale` device pixels
// each), every hole widened to whole window pixels so that nothing of it stays covered.
void subtract_holes(cairo_region_t* shape, const std::vector<base::ScreenArea>& holes,
                    double scale);

// Has the server fill the window with one pixel value (for a window of a visual with alpha,
// premultiplied ARGB): the toolkit leaves a window whose background is not opaque unfilled.
void set_background_pixel(GdkWindow* window, unsigned long pixel);

}  // namespace fw::gtk::x11
