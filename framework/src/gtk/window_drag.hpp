#pragma once
// Moves and resizes of a window that its page starts (a press on a title bar or an edge the
// page draws itself). Main thread.
#include <gtk/gtk.h>

#include <optional>

#include "fw/window.hpp"

namespace fw::gtk {

// Where a move or resize the page asks for starts. The page asks from the press it saw, a
// moment after it: the pointer has gone on by dx, dy since, and the button may be up already.
// A window manager follows the pointer only from the motion after its grab, so what came
// before is caught up here and its drag goes on from where the pointer is. Without a window
// manager the toolkit drags itself: it goes on from the press and takes the release's place
// as the last. Without a press on the view, the pointer's place now and the primary button.
struct DragStart {
    guint button = GDK_BUTTON_PRIMARY;
    int x = 0, y = 0;  // root position the drag goes on from
    guint32 time = GDK_CURRENT_TIME;
    int dx = 0, dy = 0;
    bool button_up = false;
    bool catch_up = false;  // the window follows dx, dy first
};
// None without a pointer device.
std::optional<DragStart> drag_start(GtkWidget* window);

// Moves the window by dx, dy, or moves its edge by them within the configured size limits.
// Straight to the server: the window manager's drag that follows reads the window's place when
// it starts.
void follow_pointer(GtkWidget* window, const WindowConfig& cfg, int dx, int dy,
                    std::optional<GdkWindowEdge> edge);

}  // namespace fw::gtk
