#pragma once
// The still picture painted natively under a window's page (fw::Backdrop), and the screen
// frozen into it inside the X server (Window::freeze_screen). The picture lives in a surface of
// the X server that is also the window's background: the server paints it the moment the
// window maps, before the toolkit's first frame.
// A page that draws no dimming of its own over the picture has the painter dim it instead
// (set_mask): the window then shows a dimmed copy made inside the server, with the picture as
// it is in one rectangle, from the first frame after a freeze.
// A painter can also compose the window's page view (compose_view): every frame of the view is
// laid over the picture in a buffer kept from frame to frame, and the result copied to the window
// in one step, with the toolkit's own double buffering off. The toolkit's buffer is a new
// window-sized surface of the server at each frame, onto which it uploads the view's picture,
// which for a desktop-sized view cost the server hundreds of milliseconds a frame (fresh memory
// to fault in) where the kept buffer costs a few copies. Only what changed is composed: the
// tiles in which the view's frame differs from its last one (ViewLayer), and the parts of the
// window repainted for other reasons (the picture or its dimming changed, the server exposed
// them). The toolkit hands a window without double buffering no clip at all, and the composited
// view asks for all of itself at every frame. Main thread.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/window.hpp"
#include "gobject_ptr.hpp"
#include "view_layer.hpp"

namespace fw::gtk {

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

struct RegionRelease {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionRelease>;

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
    // Has the server paint the picture over the whole window now (right after mapping it).
    void paint_now();
    // From the first call on, every picture is shown dimmed except within `hole` (device
    // pixels; none dims all of it), with `marks` drawn around the hole; each new picture starts
    // without a hole and without marks. Calls made in one turn of the main loop are drawn once,
    // before the next repaint; with `now`, at once.
    void set_mask(std::optional<base::ScreenArea> hole, BackdropMarks marks = {}, bool now = false);

    // From now on the view (the window's child) is drawn over the picture as the class comment
    // says; without a picture it is drawn over transparent pixels. The view's frames then
    // replace the window's pixels wherever the view lies.
    void compose_view(GtkWidget* view);

    // The black laid over the picture outside the hole: what a page's rgba(0, 0, 0, 0.3) is.
    static constexpr std::uint8_t kDimAlpha = 77;

  private:
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self);
    // Lays the picture under what cr's target holds (DEST_OVER); beyond the picture (or
    // without one) the target is left as it is. cr in window units.
    void paint_picture_under(cairo_t* cr) const;
    // Has `gw`'s invalidations reported to `self` (null: no more).
    static void watch_invalidations(GdkWindow* gw, gpointer self);
    static void on_invalidated(GdkWindow* gw, cairo_region_t* region);
    SurfacePtr server_surface(int w, int h) const;
    void use_as_background(SurfacePtr server, int w, int h);
    // With a mask: the window shows a dimmed copy of `picture` from now on.
    SurfacePtr masked(SurfacePtr picture, int w, int h);
    // Draws the mask anew over `areas` of the picture (device pixels); with `marks`, the marks
    // over them again. Invalidates them.
    void redraw_mask(std::span<const base::ScreenArea> areas, bool marks);
    void apply_mask();
    void invalidate(const base::ScreenArea& area);
    // The parts of the picture drawn anew by the mask (device pixels) reach the screen: at
    // once where the view is composed over the whole window, else with the toolkit's next
    // repaint.
    void show_changed();
    bool present_now(std::span<const base::ScreenArea> areas);
    // Composes `damage` (the view's logical units) into the kept buffer: the view's kept frame
    // (or, with `layered` false, the view drawing itself) over the picture; (vx, vy) is the
    // view's place in the window.
    void compose(const cairo_region_t* damage, int vx, int vy, bool layered);

    GtkWidget* window_;
    std::string label_;
    std::shared_ptr<const Backdrop> backdrop_;  // only while the surface borrows its pixels
    SurfacePtr surface_;                        // what the window shows
    SurfacePtr picture_;                 // with a mask: the picture, of which surface_ is the copy
    bool frozen_ = false;                // the picture came from freeze()
    SurfacePtr spare_;                   // the last frozen pixmap, for the next freeze
    SurfacePtr spare_copy_;              // and the last dimmed copy
    int spare_w_ = 0, spare_h_ = 0;      // their size in device pixels
    int spare_scale_ = 1;                // and their scale factor
    double width_ = 0, height_ = 0;      // of the picture, logical units
    int picture_w_ = 0, picture_h_ = 0;  // of the server's picture, device pixels
    bool background_set_ = false;
    bool mask_ = false;           // set_mask was called
    base::ScreenArea hole_;       // as drawn; empty for none
    base::ScreenArea wanted_;     // the last hole asked for
    BackdropMarks marks_;         // as drawn around marked_
    BackdropMarks wanted_marks_;  // the last marks asked for
    base::ScreenArea marked_;     // the hole the marks were drawn for (may pass the picture)
    std::vector<base::ScreenArea> marks_cover_;  // what the drawn marks cover
    std::vector<base::ScreenArea> to_show_;      // drawn by the mask, not on the screen yet
    guint mask_idle_ = 0;                        // while wanted_ is not drawn yet
    GtkWidget* view_ = nullptr;                  // composed over the picture (see compose_view)
    SurfacePtr frame_;               // the kept buffer the view's frames are composed in
    int frame_w_ = 0, frame_h_ = 0;  // its size, logical units
    ViewLayer layer_;                // the view's last frame, alone
    bool view_changed_ = true;       // the view was invalidated since its last frame was kept
    RegionPtr own_damage_;           // the rest invalidated meanwhile, window coordinates
    RegionPtr walking_up_;           // the view's last invalidation, on its way to the window
    SignalConnections signals_;
};

}  // namespace fw::gtk
