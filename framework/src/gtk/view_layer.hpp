#pragma once
// The last frame of a page view, kept in the program's memory, and what changed in it from one
// frame to the next. The composited road of the web view asks for a repaint of the whole view
// at every frame of the page and keeps the frame's damage to itself, so a desktop-sized view
// that changes a toolbar would otherwise be composed anew over its whole surface each time, in
// the display server. Here each frame is painted once into a kept image and compared with the
// last one in tiles; only the tiles that changed need composing. Main thread.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace fw::gtk {

class ViewLayer {
  public:
    ViewLayer() = default;
    ViewLayer(const ViewLayer&) = delete;
    ViewLayer& operator=(const ViewLayer&) = delete;
    ~ViewLayer();

    // Paints the view's current frame into the image (the view's own draw handler, over
    // transparent pixels) and adds to `damage` the parts that differ from the last frame painted
    // here: the whole view the first time, or after the view's size or scale changed. Regions in
    // the view's coordinates (logical units). False when no image could be made; the damage is
    // then untouched and the view must be drawn the toolkit's way.
    bool repaint(GtkWidget* view, cairo_region_t* damage);
    // The image of the last frame (device pixels, with the view's scale set as the surface's
    // device scale), or null before the first repaint.
    cairo_surface_t* image() const { return image_; }
    // Lets the image go (a hidden view); the next repaint starts from the whole view.
    void release();

    // Tiles are compared by a 64-bit digest of their pixels; a tile whose pixels changed keeps
    // its digest with a chance of 2^-64.
    static constexpr int kTile = 64;  // device pixels

  private:
    cairo_surface_t* image_ = nullptr;
    int width_ = 0, height_ = 0;  // device pixels
    int tiles_x_ = 0, tiles_y_ = 0;
    std::vector<std::uint64_t> digests_;  // per tile, row by row
    std::vector<bool> painted_;           // the tile holds a pixel that is not transparent black
};

// The digest of `rows` rows of `width` 32-bit pixels (stride in pixels), as ViewLayer compares
// tiles. Every pixel counts; exposed for the tests.
std::uint64_t tile_digest(const std::uint32_t* pixels, int stride, int width, int rows);

}  // namespace fw::gtk
