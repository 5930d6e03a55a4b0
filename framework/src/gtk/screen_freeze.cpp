#include "screen_freeze.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <fmt/format.h>

namespace fw::gtk {

std::uint64_t surface_drawable(cairo_surface_t* surface) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_XLIB) return 0;
    return cairo_xlib_surface_get_drawable(surface);
}

base::Status freeze_screen_into(GdkDisplay* display, cairo_surface_t* surface,
                                std::int32_t origin_x, std::int32_t origin_y,
                                const std::vector<base::ScreenArea>& areas) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return base::err("not an X11 display");
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_XLIB ||
        cairo_xlib_surface_get_depth(surface) != 32)
        return base::err("the backdrop is not a 32-bit pixmap");
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0;
    if (!XRenderQueryExtension(dpy, &event_base, &error_base))
        return base::err("the X server has no XRender");
    XRenderPictFormat* argb = XRenderFindStandardFormat(dpy, PictStandardARGB32);
    XRenderPictFormat* screen =
        XRenderFindVisualFormat(dpy, DefaultVisual(dpy, DefaultScreen(dpy)));
    if (!argb || !screen) return base::err("no picture format for the screen or the backdrop");

    cairo_surface_flush(surface);
    gdk_x11_display_error_trap_push(display);
    XRenderPictureAttributes attributes{};
    attributes.subwindow_mode = IncludeInferiors;  // what the screen shows, windows included
    const Picture from =
        XRenderCreatePicture(dpy, DefaultRootWindow(dpy), screen, CPSubwindowMode, &attributes);
    const Picture to =
        XRenderCreatePicture(dpy, cairo_xlib_surface_get_drawable(surface), argb, 0, nullptr);
    // Only what no area covers is cleared: every pixel is written once.
    const int width = cairo_xlib_surface_get_width(surface);
    const int height = cairo_xlib_surface_get_height(surface);
    std::vector<base::ScreenArea> within;  // the areas in the picture's coordinates
    within.reserve(areas.size());
    for (const auto& a : areas)
        within.push_back({static_cast<std::int32_t>(std::int64_t{a.x} - origin_x),
                          static_cast<std::int32_t>(std::int64_t{a.y} - origin_y), a.width,
                          a.height});
    std::vector<XRectangle> gaps;
    // X rectangles are 16-bit; the toolkit's windows never exceed that.
    for (const auto& g : base::uncovered(static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height), within))
        gaps.push_back({static_cast<short>(g.x), static_cast<short>(g.y),
                        static_cast<unsigned short>(g.width),
                        static_cast<unsigned short>(g.height)});
    if (!gaps.empty()) {
        const XRenderColor clear{0, 0, 0, 0};
        XRenderFillRectangles(dpy, PictOpSrc, to, &clear, gaps.data(),
                              static_cast<int>(gaps.size()));
    }
    for (const auto& a : areas) {
        if (a.width == 0 || a.height == 0) continue;
        // A screen pixel that is not there (beyond the root window) comes out transparent.
        XRenderComposite(dpy, PictOpSrc, from, None, to, a.x, a.y, 0, 0,
                         static_cast<int>(std::int64_t{a.x} - origin_x),
                         static_cast<int>(std::int64_t{a.y} - origin_y), a.width, a.height);
    }
    XRenderFreePicture(dpy, from);
    XRenderFreePicture(dpy, to);
    // The pop waits for the server: the pixmap is complete for every reader from here on.
    if (const int code = gdk_x11_display_error_trap_pop(display))
        return base::err(fmt::format("the X server refused to copy the screen (error {})", code));
    cairo_surface_mark_dirty(surface);
    return {};
}

}  // namespace fw::gtk
