#pragma once
// The still picture painted natively under a window's page (fw::Backdrop), and the screen
// frozen into it inside the X server (Window::freeze_screen). The picture lives in a surface of
// the X server that is also the window's background: the server paints it the moment the
// window maps, before the toolkit's first frame. Main thread.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/window.hpp"
#include "gobject_ptr.hpp"

namespace fw::gtk {

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

class BackdropPainter {
  public:
    // For a realised window; `label` names it in the log.
    BackdropPainter(GtkWidget* window, std::string label);
    ~BackdropPainter();
    BackdropPainter(const BackdropPainter&) = delete;
    BackdropPainter& operator=(const BackdropPainter&) = delete;

    // Paints the picture from now on (call drop() first). One picture pixel is one device pixel.
    void paint(std::shared_ptr<const Backdrop> backdrop);
    // Copies the screen into the backdrop inside the server (see Window::freeze_screen; call
    // drop() first).
    base::Result<FrozenScreen> freeze(std::int32_t origin_x, std::int32_t origin_y,
                                      std::uint32_t width, std::uint32_t height,
                                      const std::vector<base::ScreenArea>& areas);
    // Makes that part of the picture transparent (device pixels).
    void clear_area(const base::ScreenArea& area);
    // No picture any more. A frozen screen's pixmap is kept for the next freeze while
    // `keep_for_next` (the window is still there).
    void drop(bool keep_for_next);
    // The window's background is the picture: the server paints it as the window maps.
    bool is_background() const { return background_set_; }

  private:
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
    SurfacePtr server_surface(int w, int h) const;
    void use_as_background(SurfacePtr server, int w, int h);

    GtkWidget* window_;
    std::string label_;
    std::shared_ptr<const Backdrop> backdrop_;  // only while the surface borrows its pixels
    SurfacePtr surface_;
    bool frozen_ = false;            // surface_ came from freeze()
    SurfacePtr spare_;               // the last frozen pixmap, for the next freeze
    int spare_w_ = 0, spare_h_ = 0;  // its size in device pixels
    int spare_scale_ = 1;            // and its scale factor
    double width_ = 0, height_ = 0;  // of the picture, logical units
    bool background_set_ = false;
    SignalConnections signals_;
};

}  // namespace fw::gtk
