#pragma once
// The web view answers each key event asynchronously: it hands the event to its web process
// and, when the page did not take it, delivers it a second time to the toolkit, marked to pass
// on. When the window was hidden in between (a page that hides its window on a key), the
// toolkit drops that second delivery because the window is no longer viewable, and the view
// keeps waiting for it: it then passes on the next key press of its next showing instead of
// giving it to the page. Late deliveries are handed to the view itself.
#include <gtk/gtk.h>

namespace fw::gtk {

// Watches the key events of a toplevel whose child is a web view. Main thread.
void watch_key_replies(GtkWidget* toplevel, GtkWidget* view);

}  // namespace fw::gtk
