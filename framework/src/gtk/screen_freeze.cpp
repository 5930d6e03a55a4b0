#include "screen_freeze.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <cairo-xlib-xrender.h>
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

namespace {

// A pixmap of 32-bit ARGB or of the screen's own depth (opaque), with the picture format that
// cairo gave it; null for other surfaces.
XRenderPictFormat* backdrop_format(cairo_surface_t* surface) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_XLIB) return nullptr;
    const int depth = cairo_xlib_surface_get_depth(surface);
    if (depth != 32 && depth != DefaultDepthOfScreen(cairo_xlib_surface_get_screen(surface)))
        return nullptr;
    return cairo_xlib_surface_get_xrender_format(surface);
}

}  // namespace

base::Status freeze_screen_into(GdkDisplay* display, cairo_surface_t* surface,
                                std::int32_t origin_x, std::int32_t origin_y,
                                const std::vector<base::ScreenArea>& areas) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return base::err("not an X11 display");
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0;
    if (!XRenderQueryExtension(dpy, &event_base, &error_base))
        return base::err("the X server has no XRender");
    XRenderPictFormat* format = backdrop_format(surface);
    if (!format) return base::err("the backdrop is neither a 32-bit pixmap nor one of the screen");
    XRenderPictFormat* screen =
        XRenderFindVisualFormat(dpy, DefaultVisual(dpy, DefaultScreen(dpy)));
    if (!screen) return base::err("no picture format for the screen");

    cairo_surface_flush(surface);
    gdk_x11_display_error_trap_push(display);
    XRenderPictureAttributes attributes{};
    attributes.subwindow_mode = IncludeInferiors;  // what the screen shows, windows included
    const Picture from =
        XRenderCreatePicture(dpy, DefaultRootWindow(dpy), screen, CPSubwindowMode, &attributes);
    const Picture to =
        XRenderCreatePicture(dpy, cairo_xlib_surface_get_drawable(surface), format, 0, nullptr);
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
        // A screen pixel that is not there (beyond the root window) comes out transparent
        // (black in an opaque pixmap).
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

namespace {

std::vector<XRectangle> x_rectangles(std::span<const base::ScreenArea> areas) {
    std::vector<XRectangle> out;
    out.reserve(areas.size());
    // X rectangles are 16-bit; the toolkit's windows never exceed that.
    for (const auto& a : areas)
        if (a.width > 0 && a.height > 0)
            out.push_back({static_cast<short>(a.x), static_cast<short>(a.y),
                           static_cast<unsigned short>(a.width),
                           static_cast<unsigned short>(a.height)});
    return out;
}

}  // namespace

bool set_server_background(GdkWindow* window, cairo_surface_t* surface) {
    if (!window || !GDK_IS_X11_WINDOW(window) || !backdrop_format(surface)) return false;
    if (gdk_visual_get_depth(gdk_window_get_visual(window)) !=
        cairo_xlib_surface_get_depth(surface))
        return false;
    GdkDisplay* display = gdk_window_get_display(window);
    gdk_x11_display_error_trap_push(display);
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window),
                               cairo_xlib_surface_get_drawable(surface));
    gdk_x11_display_error_trap_pop_ignored(display);
    return true;
}

void paint_server_background(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    XClearArea(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), 0, 0, 0, 0, False);
    XFlush(GDK_WINDOW_XDISPLAY(window));
}

base::Status draw_mask(GdkDisplay* display, cairo_surface_t* shown, cairo_surface_t* picture,
                       std::span<const base::ScreenArea> plain,
                       std::span<const base::ScreenArea> dimmed, std::uint8_t alpha) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return base::err("not an X11 display");
    XRenderPictFormat* format = backdrop_format(shown);
    if (!format || backdrop_format(picture) != format)
        return base::err("the backdrop's pixmaps are not of one kind");
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    cairo_surface_flush(shown);
    cairo_surface_flush(picture);
    gdk_x11_display_error_trap_push(display);
    const Picture from =
        XRenderCreatePicture(dpy, cairo_xlib_surface_get_drawable(picture), format, 0, nullptr);
    const Picture to =
        XRenderCreatePicture(dpy, cairo_xlib_surface_get_drawable(shown), format, 0, nullptr);
    for (const auto* list : {&plain, &dimmed})
        for (const auto& a : *list)
            if (a.width > 0 && a.height > 0)
                XRenderComposite(dpy, PictOpSrc, from, None, to, a.x, a.y, 0, 0, a.x, a.y, a.width,
                                 a.height);
    if (auto boxes = x_rectangles(dimmed); !boxes.empty()) {
        // Premultiplied black: only the alpha is set. 257 widens 0-255 to 0-65535 exactly.
        const XRenderColor black{0, 0, 0, static_cast<unsigned short>(alpha * 257)};
        XRenderFillRectangles(dpy, PictOpOver, to, &black, boxes.data(),
                              static_cast<int>(boxes.size()));
    }
    XRenderFreePicture(dpy, from);
    XRenderFreePicture(dpy, to);
    // Asynchronous: later requests on this connection (the window's repaint) come after these.
    gdk_x11_display_error_trap_pop_ignored(display);
    cairo_surface_mark_dirty(shown);
    return {};
}

}  // namespace fw::gtk
