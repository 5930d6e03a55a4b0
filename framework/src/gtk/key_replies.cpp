#include "key_replies.hpp"

#include <algorithm>
#include <deque>

namespace fw::gtk {

namespace {

constexpr const char* kRepliesKey = "kelvo-key-replies";

struct Sent {
    GdkEventType type;
    guint32 time;
    guint16 keycode;
    bool operator==(const Sent&) const = default;
};

// The key events of one toplevel that went to its view once and may come back.
struct Replies {
    GtkWidget* view = nullptr;
    std::deque<Sent> sent;  // the latest few: a press the page took never comes back
};

constexpr std::size_t kKept = 16;

gint snoop(GtkWidget* grab_widget, GdkEventKey* event, gpointer) {
    GtkWidget* toplevel = grab_widget ? gtk_widget_get_toplevel(grab_widget) : nullptr;
    auto* replies =
        toplevel ? static_cast<Replies*>(g_object_get_data(G_OBJECT(toplevel), kRepliesKey))
                 : nullptr;
    if (!replies || !event->window) return FALSE;
    const Sent key{event->type, event->time, event->hardware_keycode};
    auto it = std::find(replies->sent.begin(), replies->sent.end(), key);
    const bool again = it != replies->sent.end();
    if (again) replies->sent.erase(it);
    if (gdk_window_is_viewable(event->window)) {
        if (!again) {
            replies->sent.push_back(key);
            if (replies->sent.size() > kKept) replies->sent.pop_front();
        }
        return FALSE;
    }
    // The window went: a new key is dropped as the toolkit would, a view's own second delivery
    // goes to the view, which lets it pass.
    if (!again) return FALSE;
    GtkWidgetClass* cls = GTK_WIDGET_GET_CLASS(replies->view);
    auto handler = event->type == GDK_KEY_PRESS ? cls->key_press_event : cls->key_release_event;
    if (handler) handler(replies->view, event);
    return TRUE;
}

}  // namespace

void watch_key_replies(GtkWidget* toplevel, GtkWidget* view) {
    static const bool installed = [] {
        // The only hook that sees key events before the toolkit drops those of a hidden window.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_install(snoop, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return true;
    }();
    (void)installed;
    auto* replies = new Replies{view, {}};
    g_object_set_data_full(G_OBJECT(toplevel), kRepliesKey, replies,
                           [](gpointer p) { delete static_cast<Replies*>(p); });
}

}  // namespace fw::gtk
