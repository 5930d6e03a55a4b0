#pragma once
// Transparent windows without a compositing manager. The pages of transparent windows draw
// their own rounded panels, pills and shadows and leave the rest of the window clear for the
// desktop to show through; with no compositing manager on the display (an owner of the
// _NET_WM_CM_S<screen> selection) the X server shows those clear parts black. The window then
// takes the shape of what its page draws, through the X Shape extension: the pixels the page
// paints at least half opaque. The shape follows the page (its bridge says when the page
// changed), the window's size, and the compositing manager starting or stopping. Main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace fw::gtk {

class WindowShape {
public:
    WindowShape(GtkWidget* window, WebKitWebView* view);
    ~WindowShape();
    WindowShape(const WindowShape&) = delete;
    WindowShape& operator=(const WindowShape&) = delete;

    // Looks at the page again (it changed, the window was shown or resized).
    void update();
    // Whether a compositing manager runs on the window's screen.
    bool composited() const;

private:
    static void on_composited_changed(GdkScreen*, gpointer self);
    static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
    void apply(cairo_region_t* region);

    GtkWidget* window_;
    WebKitWebView* view_;
    GdkScreen* screen_ = nullptr;
    gulong composited_handler_ = 0;
    GCancellable* pending_ = nullptr;  // the snapshot being taken
    bool again_ = false;               // the page changed while it was taken
    bool shaped_ = false;
};

}  // namespace fw::gtk
