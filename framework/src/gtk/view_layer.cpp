#include "view_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fw::gtk {

namespace {

constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;  // odd: multiplying by it is a bijection

// One step of a lane: a bijection of the lane for a given word, and of the word for a given
// lane, so two inputs that differ in one word always leave the lane different.
inline std::uint64_t step(std::uint64_t lane, std::uint64_t word) {
    return (lane ^ word) * kMix;
}

// The digest of a tile, and whether any of its pixels is not transparent black.
std::uint64_t digest_of(const std::uint32_t* pixels, int stride, int width, int rows,
                        bool* painted) {
    // Four lanes over the words in turn keep four multiplications in flight.
    std::uint64_t lane[4] = {1, 2, 3, 4};
    std::uint64_t any = 0;
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            std::uint64_t w[4];
            std::memcpy(w, row + x, sizeof w);
            for (int i = 0; i < 4; ++i) {
                lane[i] = step(lane[i], w[i]);
                any |= w[i];
            }
        }
        for (; x < width; ++x) {
            lane[x & 3] = step(lane[x & 3], row[x] | (std::uint64_t{1} << 40));
            any |= row[x];
        }
    }
    std::uint64_t h = lane[0];
    for (int i = 1; i < 4; ++i) h = step(h, lane[i]);
    if (painted) *painted = any != 0;
    return h;
}

}  // namespace

std::uint64_t tile_digest(const std::uint32_t* pixels, int stride, int width, int rows) {
    return digest_of(pixels, stride, width, rows, nullptr);
}

ViewLayer::~ViewLayer() {
    release();
}

void ViewLayer::release() {
    if (image_) cairo_surface_destroy(image_);
    image_ = nullptr;
    width_ = height_ = tiles_x_ = tiles_y_ = 0;
    digests_.clear();
    painted_.clear();
}

bool ViewLayer::repaint(GtkWidget* view, cairo_region_t* damage) {
    const int scale = gtk_widget_get_scale_factor(view);
    const int w = gtk_widget_get_allocated_width(view) * scale;
    const int h = gtk_widget_get_allocated_height(view) * scale;
    if (w <= 0 || h <= 0) return false;
    const bool fresh = !image_ || w != width_ || h != height_ ||
                       cairo_surface_get_type(image_) != CAIRO_SURFACE_TYPE_IMAGE;
    if (fresh) {
        release();
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(image);
            return false;
        }
        cairo_surface_set_device_scale(image, scale, scale);
        image_ = image;
        width_ = w;
        height_ = h;
        tiles_x_ = (w + kTile - 1) / kTile;
        tiles_y_ = (h + kTile - 1) / kTile;
        digests_.assign(static_cast<std::size_t>(tiles_x_) * tiles_y_, 0);
        painted_.assign(digests_.size(), false);
    } else {
        double sx = 0, sy = 0;
        cairo_surface_get_device_scale(image_, &sx, &sy);
        if (sx != scale) cairo_surface_set_device_scale(image_, scale, scale);
    }

    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image_));
    const int stride = cairo_image_surface_get_stride(image_) / 4;
    // The view paints over what lies under it: only tiles that held something are cleared (a
    // new image is transparent already), most of an overlay's page is transparent.
    cairo_surface_flush(image_);
    for (int ty = 0; ty < tiles_y_; ++ty) {
        for (int tx = 0; tx < tiles_x_; ++tx) {
            if (!painted_[static_cast<std::size_t>(ty) * tiles_x_ + tx]) continue;
            const int x0 = tx * kTile, y0 = ty * kTile;
            const int tw = std::min(kTile, w - x0), th = std::min(kTile, h - y0);
            for (int y = y0; y < y0 + th; ++y)
                std::memset(pixels + static_cast<std::ptrdiff_t>(y) * stride + x0, 0,
                            static_cast<std::size_t>(tw) * 4);
        }
    }
    cairo_surface_mark_dirty(image_);
    cairo_t* cr = cairo_create(image_);
    GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(image_);

    for (int ty = 0; ty < tiles_y_; ++ty) {
        for (int tx = 0; tx < tiles_x_; ++tx) {
            const int x0 = tx * kTile, y0 = ty * kTile;
            const int tw = std::min(kTile, w - x0), th = std::min(kTile, h - y0);
            const std::uint32_t* at = pixels + static_cast<std::ptrdiff_t>(y0) * stride + x0;
            bool painted = false;
            const std::uint64_t digest = digest_of(at, stride, tw, th, &painted);
            const std::size_t i = static_cast<std::size_t>(ty) * tiles_x_ + tx;
            painted_[i] = painted;
            if (!fresh && digest == digests_[i]) continue;
            digests_[i] = digest;
            // Device pixels to the view's logical units, widened to whole units.
            const int lx0 = x0 / scale, ly0 = y0 / scale;
            const int lx1 = (x0 + tw + scale - 1) / scale, ly1 = (y0 + th + scale - 1) / scale;
            const cairo_rectangle_int_t r{lx0, ly0, lx1 - lx0, ly1 - ly0};
            cairo_region_union_rectangle(damage, &r);
        }
    }
    return true;
}

}  // namespace fw::gtk
