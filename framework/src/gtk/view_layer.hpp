#pragma once
// The frame of a page view, kept in the program's memory, and what changed in it from one frame
// to the next. The composited road of the web view asks for a repaint of the whole view at
// every frame of its page and keeps the frame's damage to itself; the picture it then paints
// holds only what it repainted, transparent elsewhere. So the view is given a background of
// its own that no page pixel has (kUntouched, black of the least alpha): every pixel the view
// repainted is painted with it or over it, and every pixel left at zero is one it did not
// touch. Each frame is painted into a patch; the tiles of the patch that hold anything replace
// those of the kept frame, and only the tiles whose pixels differ from the kept ones count as
// changed. A view that paints all of itself at every frame works the same way. Main thread.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace fw::gtk {

class ViewLayer {
  public:
    ViewLayer() = default;
    ViewLayer(const ViewLayer&) = delete;
    ViewLayer& operator=(const ViewLayer&) = delete;
    ~ViewLayer();

    // The background colour a view that is kept here must have: black of alpha 1/255. In the
    // kept frame it becomes transparent black again.
    static constexpr double kUntouchedAlpha = 1.0 / 255;
    // That colour as it lies in a painted pixel (premultiplied ARGB32).
    static constexpr std::uint32_t kUntouched = 0x01000000u;

    // Paints the view's next frame (its own draw handler, into the patch) and adds to `damage`
    // the parts where the kept frame changed: the whole view the first time, or after the
    // view's size or scale changed. Regions in the view's coordinates (logical units). False
    // when no image could be made; the damage is then untouched and the view must be drawn
    // the toolkit's way.
    bool repaint(GtkWidget* view, cairo_region_t* damage);
    // The kept frame (device pixels, with the view's scale set as the surface's device
    // scale), or null before the first repaint.
    cairo_surface_t* image() const { return image_; }
    // The parts of the kept frame that hold a pixel that is not transparent (whole tiles, the
    // view's logical units): elsewhere the view shows what lies under it.
    void add_content(cairo_region_t* region) const;
    // Lets both images go (a hidden view); the next repaint starts from the whole view.
    void release();

    static constexpr int kTile = 64;  // device pixels

  private:
    cairo_surface_t* image_ = nullptr;  // the kept frame
    cairo_surface_t* patch_ = nullptr;  // what the view painted at its last frame
    int width_ = 0, height_ = 0;        // device pixels
    int tiles_x_ = 0, tiles_y_ = 0;
    std::vector<bool> patched_;  // the patch's tile holds a pixel that is not zero
    std::vector<bool> kept_;     // the kept frame's tile holds a pixel that is not zero

    cairo_rectangle_int_t logical_tile(int tx, int ty, int scale) const;
};

}  // namespace fw::gtk
