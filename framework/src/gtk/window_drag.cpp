// Moves and resizes that a page starts, caught up with the pointer.
#include "window_drag.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <cmath>

#include "view_input.hpp"

namespace fw::gtk {

std::optional<DragStart> drag_start(GtkWidget* window) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
    int x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(root, pointer, &x, &y, &mask);
    DragStart from;
    from.x = x;
    from.y = y;
    const auto press = take_primary_press(window);
    if (!press) return from;
    from.button = press->button;
    from.time = press->time;
    const auto bit = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (press->button - 1));
    from.button_up = press->released || !(mask & bit);
    const double to_x = press->released ? press->release_x_root : x;
    const double to_y = press->released ? press->release_y_root : y;
    from.dx = static_cast<int>(std::lround(to_x - press->x_root));
    from.dy = static_cast<int>(std::lround(to_y - press->y_root));
    from.catch_up = from.button_up || gdk_x11_screen_supports_net_wm_hint(
                                          gtk_widget_get_screen(window),
                                          gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"));
    if (!from.catch_up) {
        from.x = static_cast<int>(std::lround(press->x_root));
        from.y = static_cast<int>(std::lround(press->y_root));
    }
    return from;
}

void follow_pointer(GtkWidget* window, const WindowConfig& cfg, int dx, int dy,
                    std::optional<GdkWindowEdge> edge) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || (dx == 0 && dy == 0)) return;
    int x = 0, y = 0;
    gdk_window_get_root_origin(gw, &x, &y);
    if (!edge) {
        gdk_window_move(gw, x + dx, y + dy);
        return;
    }
    const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
    const bool west = *edge == GDK_WINDOW_EDGE_WEST || *edge == GDK_WINDOW_EDGE_NORTH_WEST ||
                      *edge == GDK_WINDOW_EDGE_SOUTH_WEST;
    const bool east = *edge == GDK_WINDOW_EDGE_EAST || *edge == GDK_WINDOW_EDGE_NORTH_EAST ||
                      *edge == GDK_WINDOW_EDGE_SOUTH_EAST;
    const bool north = *edge == GDK_WINDOW_EDGE_NORTH || *edge == GDK_WINDOW_EDGE_NORTH_WEST ||
                       *edge == GDK_WINDOW_EDGE_NORTH_EAST;
    const bool south = *edge == GDK_WINDOW_EDGE_SOUTH || *edge == GDK_WINDOW_EDGE_SOUTH_WEST ||
                       *edge == GDK_WINDOW_EDGE_SOUTH_EAST;
    const auto clamp = [](int v, std::optional<double> lo, std::optional<double> hi) {
        v = std::max(v, std::max(1, static_cast<int>(lo.value_or(1))));
        return hi ? std::min(v, std::max(1, static_cast<int>(*hi))) : v;
    };
    const int grow_w = east ? dx : west ? -dx : 0;
    const int grow_h = south ? dy : north ? -dy : 0;
    const int new_w = clamp(w + grow_w, cfg.min_width, cfg.max_width);
    const int new_h = clamp(h + grow_h, cfg.min_height, cfg.max_height);
    gdk_window_move_resize(gw, west ? x + w - new_w : x, north ? y + h - new_h : y, new_w, new_h);
}

}  // namespace fw::gtk
