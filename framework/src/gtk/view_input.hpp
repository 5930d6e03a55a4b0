#pragma once
// The web view hands every input event to its web process and answers it later, keys and mouse
// buttons each in a queue of their own. Two consequences for the program are mended here:
// - A key typed after a click can reach the page before the click when the page is busy (a
//   blur being drawn): the page then acts on the key in a state the user had already left.
//   Keys wait until the page has taken the button presses and releases that came before them.
// - A key the page did not take is delivered a second time to the toolkit, marked to pass on.
//   When the window was hidden in between (a page that hides its window on a key), the toolkit
//   drops that second delivery because the window is no longer viewable, and the view keeps
//   waiting for it: it then passes on the next key press of its next showing instead of giving
//   it to the page. Late deliveries are handed to the view itself.
#include <gtk/gtk.h>

#include <optional>

namespace fw::gtk {

// Watches the input of a toplevel whose child is a web view. Main thread.
void watch_view_input(GtkWidget* toplevel, GtkWidget* view);

// The page of the toplevel's view has taken a button's press or release (its bridge says so).
void page_took_button(GtkWidget* toplevel);

// The toplevel is hidden or shown again: nothing is waited for any more, and nothing kept by
// hold_view_input is given to the page.
void forget_view_input(GtkWidget* toplevel);

// While held, every key, pointer button and pointer movement for the view is kept in order
// instead of reaching it; the end of the hold gives them to the view as if they came then.
void hold_view_input(GtkWidget* toplevel, bool held);

// The latest press of the primary button on the view, in root coordinates, and its release if
// that came too. A page starts moving or resizing its window from a press it saw a moment ago:
// by the time it asks, the pointer has gone on and the button may be up already.
struct PrimaryPress {
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
    bool released = false;
    double release_x_root = 0, release_y_root = 0;
};

// Hands over the toplevel's latest primary press once: a second ask for it finds none.
std::optional<PrimaryPress> take_primary_press(GtkWidget* toplevel);

}  // namespace fw::gtk
