#include "view_layer.hpp"

#include <algorithm>
#include <cstring>

namespace fw::gtk {

namespace {

cairo_surface_t* new_image(int w, int h, int scale) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    cairo_surface_set_device_scale(image, scale, scale);
    return image;
}

void set_scale(cairo_surface_t* image, int scale) {
    double sx = 0, sy = 0;
    cairo_surface_get_device_scale(image, &sx, &sy);
    if (sx != scale) cairo_surface_set_device_scale(image, scale, scale);
}

std::uint32_t* pixels_of(cairo_surface_t* image) {
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
}

// What a tile of the patch holds: whether the view touched any of its pixels, and whether it
// painted anything there but its background.
struct Patched {
    bool touched = false, painted = false;
};

Patched look_at(const std::uint32_t* at, std::ptrdiff_t stride, int width, int rows) {
    // A pixel is the background or untouched exactly when no bit but the background's is set.
    constexpr std::uint32_t kNotBackground = ~ViewLayer::kUntouched;
    std::uint32_t any = 0, other = 0;
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* row = at + y * stride;
        for (int x = 0; x < width; ++x) {
            any |= row[x];
            other |= row[x] & kNotBackground;
        }
    }
    return {any != 0, other != 0};
}

// Takes the pixels the view painted in the patch's tile into the kept frame (its background as
// transparent black); those at zero it did not touch. Without branches, so that the compiler
// can take several pixels a step.
struct Taken {
    bool changed = false, holds = false;  // a pixel changed; the tile holds one not zero
};

Taken take(const std::uint32_t* from, std::uint32_t* to, std::ptrdiff_t stride, int width,
           int rows) {
    std::uint32_t changed = 0, holds = 0;
    for (int y = 0; y < rows; ++y) {
        const std::uint32_t* src = from + y * stride;
        std::uint32_t* dst = to + y * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t s = src[x], d = dst[x];
            const std::uint32_t painted = s == ViewLayer::kUntouched ? 0u : s;
            const std::uint32_t v = s == 0 ? d : painted;
            changed |= v ^ d;
            holds |= v;
            dst[x] = v;
        }
    }
    return {changed != 0, holds != 0};
}

}  // namespace

ViewLayer::~ViewLayer() {
    release();
}

void ViewLayer::release() {
    for (cairo_surface_t** image : {&image_, &patch_}) {
        if (*image) cairo_surface_destroy(*image);
        *image = nullptr;
    }
    width_ = height_ = tiles_x_ = tiles_y_ = 0;
    patched_.clear();
    kept_.clear();
}

cairo_rectangle_int_t ViewLayer::logical_tile(int tx, int ty, int scale) const {
    // Device pixels to the view's logical units, widened to whole units.
    const int x0 = tx * kTile, y0 = ty * kTile;
    const int x1 = std::min(width_, x0 + kTile), y1 = std::min(height_, y0 + kTile);
    const int lx0 = x0 / scale, ly0 = y0 / scale;
    return {lx0, ly0, (x1 + scale - 1) / scale - lx0, (y1 + scale - 1) / scale - ly0};
}

void ViewLayer::add_content(cairo_region_t* region) const {
    if (!image_) return;
    double scale = 1, unused = 1;
    cairo_surface_get_device_scale(image_, &scale, &unused);
    for (int ty = 0; ty < tiles_y_; ++ty)
        for (int tx = 0; tx < tiles_x_; ++tx)
            if (kept_[static_cast<std::size_t>(ty) * tiles_x_ + tx]) {
                const auto r = logical_tile(tx, ty, static_cast<int>(scale));
                cairo_region_union_rectangle(region, &r);
            }
}

bool ViewLayer::repaint(GtkWidget* view, cairo_region_t* damage) {
    const int scale = gtk_widget_get_scale_factor(view);
    const int w = gtk_widget_get_allocated_width(view) * scale;
    const int h = gtk_widget_get_allocated_height(view) * scale;
    if (w <= 0 || h <= 0) return false;
    const bool fresh = !image_ || w != width_ || h != height_;
    if (fresh) {
        release();
        image_ = new_image(w, h, scale);
        patch_ = image_ ? new_image(w, h, scale) : nullptr;
        if (!patch_) {
            release();
            return false;
        }
        width_ = w;
        height_ = h;
        tiles_x_ = (w + kTile - 1) / kTile;
        tiles_y_ = (h + kTile - 1) / kTile;
        patched_.assign(static_cast<std::size_t>(tiles_x_) * tiles_y_, false);
        kept_.assign(patched_.size(), false);
    } else {
        set_scale(image_, scale);
        set_scale(patch_, scale);
    }

    std::uint32_t* patch = pixels_of(patch_);
    std::uint32_t* kept = pixels_of(image_);
    // Both images have the same size and format, so the same stride.
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(patch_) / 4;
    auto tile_at = [&](std::uint32_t* base, int tx, int ty) {
        return base + static_cast<std::ptrdiff_t>(ty) * kTile * stride + tx * kTile;
    };
    // The view paints over what the patch holds: only the tiles that held something are
    // cleared (a new image is zero already).
    cairo_surface_flush(patch_);
    for (int ty = 0; ty < tiles_y_; ++ty) {
        for (int tx = 0; tx < tiles_x_; ++tx) {
            if (!patched_[static_cast<std::size_t>(ty) * tiles_x_ + tx]) continue;
            const int tw = std::min(kTile, w - tx * kTile), th = std::min(kTile, h - ty * kTile);
            std::uint32_t* at = tile_at(patch, tx, ty);
            for (int y = 0; y < th; ++y)
                std::memset(at + y * stride, 0, static_cast<std::size_t>(tw) * 4);
        }
    }
    cairo_surface_mark_dirty(patch_);
    cairo_t* cr = cairo_create(patch_);
    GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(patch_);
    cairo_surface_flush(image_);

    for (int ty = 0; ty < tiles_y_; ++ty) {
        for (int tx = 0; tx < tiles_x_; ++tx) {
            const int tw = std::min(kTile, w - tx * kTile), th = std::min(kTile, h - ty * kTile);
            const std::size_t i = static_cast<std::size_t>(ty) * tiles_x_ + tx;
            const std::uint32_t* from = tile_at(patch, tx, ty);
            const Patched seen = look_at(from, stride, tw, th);
            patched_[i] = seen.touched;
            // Most of an overlay's page is its background over nothing: those tiles stay empty.
            if (!seen.touched || (!seen.painted && !kept_[i])) continue;
            const Taken taken = take(from, tile_at(kept, tx, ty), stride, tw, th);
            kept_[i] = taken.holds;
            if (!taken.changed || fresh) continue;
            const auto r = logical_tile(tx, ty, scale);
            cairo_region_union_rectangle(damage, &r);
        }
    }
    cairo_surface_mark_dirty(image_);
    if (fresh) {
        const cairo_rectangle_int_t whole{0, 0, (w + scale - 1) / scale, (h + scale - 1) / scale};
        cairo_region_union_rectangle(damage, &whole);
    }
    return true;
}

}  // namespace fw::gtk
