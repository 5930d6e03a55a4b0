/*
 * Sends focus, stacking, shape and background requests straight to the X server through Xlib. Each
 * function that talks to the server does so inside a GDK error trap whose errors are dropped, so a
 * window destroyed in between turns the request into nothing instead of ending the process, and
 * callers get no failure report. The value take_input_focus returns is meant as the `previous` of
 * give_back_input_focus. subtract_holes only edits a region in memory; it shows once that region
 * goes to set_bounding_shape.
 */
#include "x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fw::gtk::x11 {

namespace {

// PointerRoot is a mode, not a window, so it is folded into None and callers have one value to
// test for "no window".
Window focused_window(Display* dpy) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == PointerRoot ? None : focus;
}

// Viewable means mapped with all its ancestors mapped as well. XSetInputFocus raises BadMatch for
// a window that is not, and a window already gone makes the query return 0.
bool viewable(Display* dpy, Window w) {
    XWindowAttributes attrs;
    return XGetWindowAttributes(dpy, w, &attrs) != 0 && attrs.map_state == IsViewable;
}

// The child of the root window that holds w: the window manager's frame, or w itself.
Window toplevel_of(Display* dpy, Window w) {
    // Climbs one parent per round: for a client inside a frame that sits on the root, the second
    // round finds the root as parent and returns the frame. If a query fails, the last window
    // reached is the answer.
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return w;
        if (children) XFree(children);
        if (parent == root || parent == None) return w;
        w = parent;
    }
}

}  // namespace

unsigned long take_input_focus(GdkWindow* window) {
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    const Window own = GDK_WINDOW_XID(window);
    gdk_x11_display_error_trap_push(display);
    // Has to be read before the focus is set, otherwise the answer would be this window itself.
    const Window before = focused_window(dpy);
    // The map request went out before this one on the same connection, so the server sees a
    // viewable window; a window that went meanwhile only raises an error that is dropped.
    XSetInputFocus(dpy, own, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    return before == own ? 0 : before;
}

void give_back_input_focus(GdkWindow* window, unsigned long previous) {
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    if (previous != None && focused_window(dpy) == GDK_WINDOW_XID(window) &&
        viewable(dpy, previous))
        XSetInputFocus(dpy, previous, RevertToPointerRoot, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void stack_below(GdkWindow* window, GdkWindow* above) {
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    XWindowChanges changes{};
    // The sibling in a restack must share the window's parent. A managed window usually sits
    // inside a frame, so its own id would give BadMatch; its ancestor directly under the root is
    // used.
    changes.sibling = toplevel_of(dpy, GDK_WINDOW_XID(above));
    changes.stack_mode = Below;
    // An override-redirect window's request goes to the server, not to the window manager.
    XConfigureWindow(dpy, GDK_WINDOW_XID(window), CWSibling | CWStackMode, &changes);
    gdk_x11_display_error_trap_pop_ignored(display);
}

void subtract_holes(cairo_region_t* shape, const std::vector<base::ScreenArea>& holes,
                    double scale) {
    const double s = scale > 0 ? scale : 1;
    for (const auto& hole : holes) {
        // With a scale of 1.5, a hole at x 10 of width 10 spans 6.67 to 13.33 and is cut from 6 to
        // 14.
        const int left = static_cast<int>(std::floor(hole.x / s));
        const int top = static_cast<int>(std::floor(hole.y / s));
        const int right = static_cast<int>(std::ceil((hole.x + double(hole.width)) / s));
        const int bottom = static_cast<int>(std::ceil((hole.y + double(hole.height)) / s));
        const cairo_rectangle_int_t cut{left, top, std::max(0, right - left),
                                        std::max(0, bottom - top)};
        cairo_region_subtract_rectangle(shape, &cut);
    }
}

void set_bounding_shape(GdkWindow* window, const cairo_region_t* region) {
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    if (!region) {
        // A None mask removes the shape. An empty region is different: it takes the other branch
        // with zero rectangles, which leaves nothing of the window visible.
        XShapeCombineMask(dpy, GDK_WINDOW_XID(window), ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> rects(
            static_cast<std::size_t>(cairo_region_num_rectangles(region)));
        for (std::size_t i = 0; i < rects.size(); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, static_cast<int>(i), &r);
            rects[i] = {static_cast<short>(r.x), static_cast<short>(r.y),
                        static_cast<unsigned short>(r.width),
                        static_cast<unsigned short>(r.height)};
        }
        // YXBanded promises the server rectangles sorted by y, then x, in bands, which is how
        // cairo keeps a region.
        XShapeCombineRectangles(dpy, GDK_WINDOW_XID(window), ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, YXBanded);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
}

void set_background_pixel(GdkWindow* window, unsigned long pixel) {
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    XSetWindowBackground(dpy, GDK_WINDOW_XID(window), pixel);
    // Setting the background changes no pixels already on the screen; clearing paints the new one
    // at once.
    XClearWindow(dpy, GDK_WINDOW_XID(window));
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace fw::gtk::x11
