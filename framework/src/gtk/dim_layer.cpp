/*
 * Creates a borderless black window with the overlay's place and size, and fits it to the overlay
 * again on request. The constructor leaves it hidden; follow() moves it, cuts the holes, shows it
 * if needed and restacks it, so nothing is dimmed before the first follow(). Without an RGBA
 * visual, or if creation fails, window_ stays null and follow() and the destructor do nothing.
 */
#include "dim_layer.hpp"

#include "x11_window.hpp"

#include <algorithm>
#include <cmath>

namespace fw::gtk {

DimLayer::DimLayer(GdkWindow* overlay, double dim) : overlay_(overlay) {
    GdkScreen* screen = gdk_window_get_screen(overlay);
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    if (!rgba) return;
    GdkWindowAttr attr{};
    attr.window_type = GDK_WINDOW_TEMP;  // override-redirect: no frame, stacked where put
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.visual = rgba;
    attr.event_mask = 0;
    attr.override_redirect = TRUE;
    int x = 0, y = 0;
    gdk_window_get_origin(overlay, &x, &y);
    attr.x = x;
    attr.y = y;
    attr.width = std::max(1, gdk_window_get_width(overlay));
    attr.height = std::max(1, gdk_window_get_height(overlay));
    window_ = gdk_window_new(gdk_screen_get_root_window(screen), &attr,
                             GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL | GDK_WA_NOREDIR);
    if (!window_) return;
    // The server fills the window with its background, black of the dim's opacity
    // (premultiplied: alpha alone): nothing draws into it.
    pixel_ = static_cast<unsigned long>(std::lround(std::clamp(dim, 0.0, 1.0) * 255)) << 24;
    // A dim of 0.5 gives lround(127.5) = 128, so the pixel is 0x80000000.
    x11::set_background_pixel(window_, pixel_);
    // An empty input shape lets pointer events through to the windows beneath.
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(window_, none, 0, 0);
    cairo_region_destroy(none);
}

DimLayer::~DimLayer() {
    if (window_) gdk_window_destroy(window_);
}

void DimLayer::follow(const std::vector<base::ScreenArea>& holes, int scale) {
    if (!window_) return;
    int x = 0, y = 0;
    gdk_window_get_origin(overlay_, &x, &y);
    const int w = std::max(1, gdk_window_get_width(overlay_));
    const int h = std::max(1, gdk_window_get_height(overlay_));
    gdk_window_move_resize(window_, x, y, w, h);
    const cairo_rectangle_int_t all{0, 0, w, h};
    // Starts from the full rectangle each time, so holes of an earlier call close again.
    cairo_region_t* shape = cairo_region_create_rectangle(&all);
    x11::subtract_holes(shape, holes, scale);
    x11::set_bounding_shape(window_, shape);
    cairo_region_destroy(shape);
    if (!gdk_window_is_visible(window_)) {
        gdk_window_show_unraised(window_);
        x11::set_background_pixel(window_, pixel_);
    }
    x11::stack_below(window_, overlay_);
}

}  // namespace fw::gtk
