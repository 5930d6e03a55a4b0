// Moves and resizes that a page starts, caught up with the pointer.
#include "window_drag.hpp"

#include <algorithm>
#include <cmath>

#include "view_input.hpp"

namespace fw::gtk {

namespace {

// Applies a page-started move or resize by computing each new window geometry from a fixed
// starting geometry plus the pointer's travel. drag_start gathers the press, the pointer's place
// and the button state; follow_pointer applies one offset, while drag_with_pointer installs a
// PointerDrag fed by the view's signals. That object is stored as data on the window under this
// key, so clearing or replacing the entry, or finalizing the window, deletes it and disconnects
// its handlers.
constexpr const char* kDragKey = "kelvo-pointer-drag";

struct Geometry {
    int x = 0, y = 0, width = 1, height = 1;
};

// The origin is that of the window manager's frame, which gdk_window_move also positions, while
// the size is the GDK window's own.
Geometry geometry_of(GdkWindow* gw) {
    Geometry g;
    gdk_window_get_root_origin(gw, &g.x, &g.y);
    g.width = gdk_window_get_width(gw);
    g.height = gdk_window_get_height(gw);
    return g;
}

// The window at `from` moved by dx, dy, or with its edge moved by them.
void place(GdkWindow* gw, const WindowConfig& cfg, const Geometry& from, int dx, int dy,
           std::optional<GdkWindowEdge> edge) {
    if (!edge) {
        gdk_window_move(gw, from.x + dx, from.y + dy);
        return;
    }
    const bool west = *edge == GDK_WINDOW_EDGE_WEST || *edge == GDK_WINDOW_EDGE_NORTH_WEST ||
                      *edge == GDK_WINDOW_EDGE_SOUTH_WEST;
    const bool east = *edge == GDK_WINDOW_EDGE_EAST || *edge == GDK_WINDOW_EDGE_NORTH_EAST ||
                      *edge == GDK_WINDOW_EDGE_SOUTH_EAST;
    const bool north = *edge == GDK_WINDOW_EDGE_NORTH || *edge == GDK_WINDOW_EDGE_NORTH_WEST ||
                       *edge == GDK_WINDOW_EDGE_NORTH_EAST;
    const bool south = *edge == GDK_WINDOW_EDGE_SOUTH || *edge == GDK_WINDOW_EDGE_SOUTH_WEST ||
                       *edge == GDK_WINDOW_EDGE_SOUTH_EAST;
    // The floor is at least 1 and the maximum is applied last, so it wins if it is below the
    // minimum.
    const auto clamp = [](int v, std::optional<double> lo, std::optional<double> hi) {
        v = std::max(v, std::max(1, static_cast<int>(lo.value_or(1))));
        return hi ? std::min(v, std::max(1, static_cast<int>(*hi))) : v;
    };
    const int grow_w = east ? dx : west ? -dx : 0;
    const int grow_h = south ? dy : north ? -dy : 0;
    const int new_w = clamp(from.width + grow_w, cfg.min_width, cfg.max_width);
    const int new_h = clamp(from.height + grow_h, cfg.min_height, cfg.max_height);
    // A west or north edge moves the origin by the clamped size, keeping the opposite edge still.
    // With x 100, width 400 and dx 30 on the west edge, the width becomes 370 and x 130; a minimum
    // width of 390 gives x 110, and the right edge stays at 500 both times.
    gdk_window_move_resize(gw, west ? from.x + from.width - new_w : from.x,
                           north ? from.y + from.height - new_h : from.y, new_w, new_h);
}

// One running drag of a window. Its place follows from where the window was at the press and
// the pointer's root position, never from the window's place now: the window manager may
// not have carried out the last move yet.
struct PointerDrag {
    // Not referenced: the drag lives in this window's data and so cannot outlive it.
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    WindowConfig cfg;
    std::optional<GdkWindowEdge> edge;
    guint button = GDK_BUTTON_PRIMARY;
    int press_x = 0, press_y = 0;
    Geometry from;
    gulong motion = 0, release = 0, broken = 0;

    // The reference taken in drag_with_pointer keeps the view valid until its handlers are
    // disconnected.
    ~PointerDrag() {
        for (gulong id : {motion, release, broken})
            if (id) g_signal_handler_disconnect(view, id);
        g_object_unref(view);
    }
    void follow(double x_root, double y_root) const {
        if (GdkWindow* gw = gtk_widget_get_window(window))
            place(gw, cfg, from, static_cast<int>(std::lround(x_root)) - press_x,
                  static_cast<int>(std::lround(y_root)) - press_y, edge);
    }
};

// Setting null runs the destroy function, so the PointerDrag is deleted before this returns and
// callers must not touch it afterwards.
void end_drag(GtkWidget* window) {
    g_object_set_data(G_OBJECT(window), kDragKey, nullptr);
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<PointerDrag*>(data)->follow(event->x_root, event->y_root);
    // The page sees no motion while its window is dragged.
    return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* drag = static_cast<PointerDrag*>(data);
    // Releasing another button leaves the drag running.
    if (event->button != drag->button) return FALSE;
    // The release may lie beyond the last motion event, so its position is applied before the drag
    // ends.
    drag->follow(event->x_root, event->y_root);
    end_drag(drag->window);
    // The page takes the release, which ends what its press began.
    return FALSE;
}

// With the grab lost the release may never arrive, so the drag stops at the last position applied.
gboolean on_grab_broken(GtkWidget*, GdkEvent*, gpointer data) {
    end_drag(static_cast<PointerDrag*>(data)->window);
    return FALSE;
}

}  // namespace

std::optional<DragStart> drag_start(GtkWidget* window) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
    int x = 0, y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(root, pointer, &x, &y, &mask);
    DragStart from;
    from.x = from.press_x = x;
    from.y = from.press_y = y;
    const auto press = take_primary_press(window);
    if (!press) return from;
    from.pressed_on_view = true;
    from.button = press->button;
    from.time = press->time;
    // Button masks are consecutive bits: button 3 shifts GDK_BUTTON1_MASK by 2, giving
    // GDK_BUTTON3_MASK.
    const auto bit = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (press->button - 1));
    from.button_up = press->released || !(mask & bit);
    // Motion after the release must not count: a press at x 200 released at 230 gives dx 30, even
    // if the pointer is now at 300.
    if (press->released) {
        from.x = static_cast<int>(std::lround(press->release_x_root));
        from.y = static_cast<int>(std::lround(press->release_y_root));
    }
    from.press_x = static_cast<int>(std::lround(press->x_root));
    from.press_y = static_cast<int>(std::lround(press->y_root));
    from.dx = from.x - from.press_x;
    from.dy = from.y - from.press_y;
    return from;
}

void follow_pointer(GtkWidget* window, const WindowConfig& cfg, int dx, int dy,
                    std::optional<GdkWindowEdge> edge) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || (dx == 0 && dy == 0)) return;
    // Starts from the geometry GDK reports now, so successive calls add up, unlike
    // PointerDrag::follow, which always measures from the press.
    place(gw, cfg, geometry_of(gw), dx, dy, edge);
}

void drag_with_pointer(GtkWidget* window, GtkWidget* view, const WindowConfig& cfg,
                       const DragStart& from, std::optional<GdkWindowEdge> edge) {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw) return;
    auto* drag = new PointerDrag;
    drag->window = window;
    drag->view = GTK_WIDGET(g_object_ref(view));
    drag->cfg = cfg;
    drag->edge = edge;
    drag->button = from.button;
    drag->press_x = from.press_x;
    drag->press_y = from.press_y;
    // Nothing has moved the window since the press.
    drag->from = geometry_of(gw);
    // Catches up with travel between the press and this call, which the handlers connected below
    // did not see.
    drag->follow(from.x, from.y);
    drag->motion = g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), drag);
    drag->release = g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), drag);
    drag->broken = g_signal_connect(view, "grab-broken-event", G_CALLBACK(on_grab_broken), drag);
    // A new drag replaces a running one, and one still running ends with the window.
    g_object_set_data_full(G_OBJECT(window), kDragKey, drag,
                           [](gpointer p) { delete static_cast<PointerDrag*>(p); });
}

}  // namespace fw::gtk
