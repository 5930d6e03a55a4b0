#include "view_input.hpp"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace fw::gtk {

namespace {

constexpr const char* kStateKey = "kelvo-view-input";
// The latest keys that went to the page once; a key the page took never comes back.
constexpr std::size_t kKeptKeys = 16;
// Keys wait for the page's answers to button events for at most this long without one (a page
// without the bridge, a press the page never sees). A page that is busy answers late, seconds
// on a loaded machine (the capture overlay taking a desktop's data): a key let go before the
// page took the click overtakes it, and an Enter after a drag finds no selection yet.
constexpr guint kAnswerWaitMs = 10000;

struct Sent {
    GdkEventType type;
    guint32 time;
    guint16 keycode;
    bool operator==(const Sent&) const = default;
};

struct ViewInput {
    GtkWidget* view = nullptr;
    std::deque<Sent> sent;
    int unanswered = 0;  // button presses and releases the page has not taken yet
    guint wait = 0;      // the source that stops waiting for them
    // Keys that came after them, and the pointer events after such a key, in order: a press
    // that follows a held key must not overtake it (a tool key, then a drag at once).
    std::vector<GdkEvent*> held;
    std::optional<PrimaryPress> press;
    bool holding = false;         // see hold_view_input
    std::vector<GdkEvent*> kept;  // what came meanwhile, in order

    ~ViewInput() {
        if (wait) g_source_remove(wait);
        for (GdkEvent* e : held) gdk_event_free(e);
        for (GdkEvent* e : kept) gdk_event_free(e);
    }
};

ViewInput* state_of(GtkWidget* toplevel) {
    return toplevel ? static_cast<ViewInput*>(g_object_get_data(G_OBJECT(toplevel), kStateKey))
                    : nullptr;
}

void stop_waiting(ViewInput* s) {
    if (s->wait) g_source_remove(s->wait);
    s->wait = 0;
    s->unanswered = 0;
}

bool is_key(const GdkEvent* e) {
    return e->type == GDK_KEY_PRESS || e->type == GDK_KEY_RELEASE;
}

// Keys go through the toolkit to the focus, as it would have sent them; pointer events straight
// to the view, which the pointer was over (or held) when they came. A replayed button counts
// as unanswered again, so the keys after it wait for the page's answer to it once more.
void replay(ViewInput* s, std::vector<GdkEvent*> events) {
    for (GdkEvent* e : events) {
        if (is_key(e))
            gtk_main_do_event(e);
        else
            gtk_widget_event(s->view, e);
        gdk_event_free(e);
    }
}

// The held keys, and the pointer events behind them, go on as if they came now.
void release_keys(ViewInput* s) {
    auto held = std::move(s->held);
    s->held.clear();
    replay(s, std::move(held));
}

gboolean wait_over(gpointer data) {
    auto* s = static_cast<ViewInput*>(data);
    s->wait = 0;
    s->unanswered = 0;
    release_keys(s);
    return G_SOURCE_REMOVE;
}

void restart_wait(ViewInput* s) {
    if (s->wait) g_source_remove(s->wait);
    s->wait = g_timeout_add(kAnswerWaitMs, wait_over, s);
}

// Ahead of the view's other handlers: while held, or while keys wait before them, pointer
// events end here.
gboolean keep_pointer(GtkWidget* view, GdkEvent* event, gpointer) {
    ViewInput* s = state_of(gtk_widget_get_toplevel(view));
    if (!s) return FALSE;
    if (s->holding) {
        s->kept.push_back(gdk_event_copy(event));
        return TRUE;
    }
    if (s->held.empty()) return FALSE;
    s->held.push_back(gdk_event_copy(event));
    return TRUE;
}

gboolean on_button(GtkWidget* view, GdkEventButton* event, gpointer) {
    // The view's own double- and triple-click events are not given to the page apart.
    if ((event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) ||
        event->button < 1 || event->button > 3)
        return FALSE;
    if (ViewInput* s = state_of(gtk_widget_get_toplevel(view))) {
        ++s->unanswered;
        restart_wait(s);
        if (event->button == GDK_BUTTON_PRIMARY) {
            if (event->type == GDK_BUTTON_PRESS) {
                s->press = PrimaryPress{event->button, event->x_root, event->y_root, event->time};
            } else if (s->press && !s->press->released) {
                s->press->released = true;
                s->press->release_x_root = event->x_root;
                s->press->release_y_root = event->y_root;
            }
        }
    }
    return FALSE;
}

gint snoop(GtkWidget* grab_widget, GdkEventKey* event, gpointer) {
    ViewInput* s = state_of(grab_widget ? gtk_widget_get_toplevel(grab_widget) : nullptr);
    if (!s || !event->window) return FALSE;
    const Sent key{event->type, event->time, event->hardware_keycode};
    auto it = std::find(s->sent.begin(), s->sent.end(), key);
    const bool again = it != s->sent.end();
    if (again) s->sent.erase(it);
    const bool viewable = gdk_window_is_viewable(event->window);
    if (!again && viewable && s->holding) {
        s->kept.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
        return TRUE;
    }
    if (!again && viewable && (s->unanswered > 0 || !s->held.empty())) {
        s->held.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
        return TRUE;
    }
    if (viewable) {
        if (!again) {
            s->sent.push_back(key);
            if (s->sent.size() > kKeptKeys) s->sent.pop_front();
        }
        return FALSE;
    }
    // The window went: a new key is dropped as the toolkit would, a view's own second delivery
    // goes to the view, which lets it pass.
    if (!again) return FALSE;
    GtkWidgetClass* cls = GTK_WIDGET_GET_CLASS(s->view);
    auto handler = event->type == GDK_KEY_PRESS ? cls->key_press_event : cls->key_release_event;
    if (handler) handler(s->view, event);
    return TRUE;
}

}  // namespace

void watch_view_input(GtkWidget* toplevel, GtkWidget* view) {
    static const bool installed = [] {
        // The only hook that sees key events before the toolkit drops those of a hidden window.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_key_snooper_install(snoop, nullptr);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return true;
    }();
    (void)installed;
    auto* s = new ViewInput;
    s->view = view;
    g_object_set_data_full(G_OBJECT(toplevel), kStateKey, s,
                           [](gpointer p) { delete static_cast<ViewInput*>(p); });
    for (const char* signal : {"button-press-event", "button-release-event", "motion-notify-event"})
        g_signal_connect(view, signal, G_CALLBACK(keep_pointer), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), nullptr);
}

void page_took_button(GtkWidget* toplevel) {
    ViewInput* s = state_of(toplevel);
    if (!s || s->unanswered == 0) return;
    if (--s->unanswered > 0) {
        restart_wait(s);
        return;
    }
    stop_waiting(s);
    release_keys(s);
}

void forget_view_input(GtkWidget* toplevel) {
    ViewInput* s = state_of(toplevel);
    if (!s) return;
    stop_waiting(s);
    s->press.reset();
    for (GdkEvent* e : s->held) gdk_event_free(e);
    s->held.clear();
    s->holding = false;
    for (GdkEvent* e : s->kept) gdk_event_free(e);
    s->kept.clear();
}

void hold_view_input(GtkWidget* toplevel, bool held) {
    ViewInput* s = state_of(toplevel);
    if (!s || s->holding == held) return;
    s->holding = held;
    if (held) return;
    auto kept = std::move(s->kept);
    s->kept.clear();
    replay(s, std::move(kept));
}

std::optional<PrimaryPress> take_primary_press(GtkWidget* toplevel) {
    ViewInput* s = state_of(toplevel);
    if (!s) return std::nullopt;
    return std::exchange(s->press, std::nullopt);
}

}  // namespace fw::gtk
