#pragma once
// Transparent windows without a compositing manager. The pages of transparent windows draw
// their own rounded panels, pills and shadows and leave the rest of the window clear for the
// desktop to show through; with no compositing manager on the display (an owner of the
// _NET_WM_CM_S<screen> selection) the X server shows those clear parts black. The window then
// takes the shape of what its page draws, through the X Shape extension: the pixels the page
// paints at least half opaque. The shape follows the page (its bridge says when the page
// changed), the window's size, and the compositing manager starting or stopping.
//
// Until its page has drawn its first frame a window is shown with an empty shape, with a
// compositing manager as without: mapped, so that the page draws (it draws nothing while its
// window is unmapped), but not seen, so that nobody meets a black window or clicks a page that
// cannot answer yet. The page's frame counts once the page says it drew one and the view has
// put pixels of it into the window (the web process draws well before the view shows it).
// A window may also be mapped unseen before anyone asks to show it (hold_unseen): its page
// draws meanwhile, and the shape follows it once the window is shown and the page has drawn.
//
// An overlay that shows the live desktop (Window::set_live_desktop) follows its page the same
// way, compositor or not, and hands each shape to its window, which combines it with its holes.
// Main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "gobject_ptr.hpp"

namespace fw::gtk {

class WindowShape {
  public:
    WindowShape(GtkWidget* window, WebKitWebView* view);
    // Shaped whether a compositing manager runs or not; each painted region (the window's
    // units) goes to `take` instead of onto the window.
    using Taker = std::function<void(const cairo_region_t* painted)>;
    WindowShape(GtkWidget* window, WebKitWebView* view, Taker take);
    ~WindowShape();
    WindowShape(const WindowShape&) = delete;
    WindowShape& operator=(const WindowShape&) = delete;

    // Looks at the page again (it changed, the window was shown or resized).
    void update();
    // The window is about to be shown: it stays unseen while its page has not drawn yet.
    void hold();
    // The window is about to be mapped unseen: it stays so until hold() and the page's frame.
    void hold_unseen();
    // The page has drawn its first frame (its bridge says so).
    void painted();
    // The view has drawn into the window (after its own drawing).
    void view_drawn(cairo_t* cr);
    // Whether a compositing manager runs on the window's screen.
    bool composited() const;

  private:
    static void on_composited_changed(GdkScreen*, gpointer self);
    static gboolean on_hold_over(gpointer self);
    static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
    void apply(cairo_region_t* region);
    // The empty shape of a held window; false while the window has no X window yet.
    bool hide_all();

    GtkWidget* window_;
    WebKitWebView* view_;
    Taker take_;  // the live desktop's: always shaped, by its window
    GdkScreen* screen_ = nullptr;
    GObjectPtr<GCancellable> pending_;  // the snapshot being taken
    bool again_ = false;                // the page changed while it was taken
    guint retry_ = 0;                   // looks again after a snapshot failed
    int failed_ = 0;                    // snapshots failed in a row
    bool shaped_ = false;
    void release();

    bool painted_ = false;  // the page has drawn a frame
    bool shown_ = false;    // and the view has shown some of it
    bool holding_ = false;  // the window is shown with an empty shape until it has
    bool wanted_ = false;   // and until it is asked to be shown (it may be mapped unseen before)
    guint hold_over_ = 0;   // shows it anyway when the page never says so
    guint release_idle_ = 0;
    SignalConnections signals_;  // of the screen
};

}  // namespace fw::gtk
