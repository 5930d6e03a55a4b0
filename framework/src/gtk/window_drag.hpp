#pragma once
// Moves and resizes of a window that its page starts (a press on a title bar or an edge the
// page draws itself). Main thread.
#include <gtk/gtk.h>

#include <optional>

#include "fw/window.hpp"

namespace fw::gtk {

// Where a move or resize the page asks for starts. The page asks from the press it saw, a
// moment after it: the pointer has gone on by dx, dy since, and the button may be up already.
// Without a press on the view, the pointer's place now and the primary button.
struct DragStart {
    guint button = GDK_BUTTON_PRIMARY;
    int x = 0, y = 0;              // root position of the pointer now, or of the release
    int press_x = 0, press_y = 0;  // root position of the press
    guint32 time = GDK_CURRENT_TIME;
    int dx = 0, dy = 0;
    bool pressed_on_view = false;
    bool button_up = false;
};
// None without a pointer device.
std::optional<DragStart> drag_start(GtkWidget* window);

// Moves the window by dx, dy, or moves its edge by them within the configured size limits.
void follow_pointer(GtkWidget* window, const WindowConfig& cfg, int dx, int dy,
                    std::optional<GdkWindowEdge> edge);

// Goes on with a drag whose press the view took: the window (or its edge) follows the
// pointer's motion until the button's release, from the view's own events. The view holds
// the pointer from the press to the release, so every motion and the release come to it in
// their order, however late the page asked and whatever the window manager is doing; a
// window manager's drag would only start at its own grab, and misses a release that came
// before it.
void drag_with_pointer(GtkWidget* window, GtkWidget* view, const WindowConfig& cfg,
                       const DragStart& from, std::optional<GdkWindowEdge> edge);

}  // namespace fw::gtk
