#include "window_shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/log.hpp"
#include "x11_window.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kTarget = "fw::gtk";
// How long a window waits unseen for its page's first frame at most.
constexpr guint kHoldMs = 10000;
// A live desktop's overlay whose page's picture could not be taken shows nothing of its page
// (its outline and tips) until it looks again: so often, so many times in a row.
constexpr guint kRetryMs = 100;
constexpr int kRetries = 50;

// The pixels painted at least half opaque, in the window's units (the picture is in the page's
// device pixels).
cairo_region_t* painted_region(cairo_surface_t* surface) {
    cairo_region_t* region = cairo_region_create();
    cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
    if (cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32) {
        // No alpha: all of it.
        cairo_rectangle_int_t all{0, 0, cairo_image_surface_get_width(image),
                                  cairo_image_surface_get_height(image)};
        cairo_region_union_rectangle(region, &all);
        cairo_surface_unmap_image(surface, image);
        return region;
    }
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(surface, &sx, &sy);
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < w;) {
            if ((row[x] >> 24) < 128) {
                ++x;
                continue;
            }
            int end = x;
            while (end < w && (row[end] >> 24) >= 128) ++end;
            cairo_rectangle_int_t r{static_cast<int>(x / sx), static_cast<int>(y / sy),
                                    std::max(1, static_cast<int>(std::lround((end - x) / sx))),
                                    std::max(1, static_cast<int>(std::lround(1 / sy)))};
            cairo_region_union_rectangle(region, &r);
            x = end;
        }
    }
    cairo_surface_unmap_image(surface, image);
    return region;
}

}  // namespace

WindowShape::WindowShape(GtkWidget* window, WebKitWebView* view) : window_(window), view_(view) {
    screen_ = gtk_widget_get_screen(window_);
    signals_.connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
}

WindowShape::WindowShape(GtkWidget* window, WebKitWebView* view, Taker take)
    : window_(window), view_(view), take_(std::move(take)) {
    screen_ = gtk_widget_get_screen(window_);
}

WindowShape::~WindowShape() {
    if (hold_over_) g_source_remove(hold_over_);
    if (release_idle_) g_source_remove(release_idle_);
    if (retry_) g_source_remove(retry_);
    if (pending_) g_cancellable_cancel(pending_.get());
}

bool WindowShape::composited() const {
    return gdk_screen_is_composited(screen_);
}

void WindowShape::hold() {
    if (holding_ && !wanted_) {
        // Mapped unseen until now: it shows once its page has drawn, maybe at once.
        wanted_ = true;
        hold_over_ = g_timeout_add(kHoldMs, on_hold_over, this);
        release();
        return;
    }
    if ((painted_ && shown_) || holding_ || !hide_all()) return;
    wanted_ = true;
    hold_over_ = g_timeout_add(kHoldMs, on_hold_over, this);
}

void WindowShape::hold_unseen() {
    if (holding_ || !hide_all()) return;
    wanted_ = false;
}

bool WindowShape::hide_all() {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw) return false;
    cairo_region_t* nothing = cairo_region_create();
    x11::set_bounding_shape(gw, nothing);
    cairo_region_destroy(nothing);
    shaped_ = true;
    holding_ = true;
    return true;
}

gboolean WindowShape::on_hold_over(gpointer self_ptr) {
    auto* self = static_cast<WindowShape*>(self_ptr);
    self->hold_over_ = 0;
    base::log::warn(kTarget, "a page did not draw within {} s; its window is shown anyway",
                    kHoldMs / 1000);
    self->painted_ = self->shown_ = true;
    self->release();
    return G_SOURCE_REMOVE;
}

void WindowShape::painted() {
    painted_ = true;
    release();
}

void WindowShape::view_drawn(cairo_t* cr) {
    if (shown_ || !holding_) return;
    GtkWidget* view = GTK_WIDGET(view_);
    const int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
    if (w <= 1 || h <= 1) return;
    // What the view drew lies in the target (the window's paint buffer), where the clear
    // parts of a page stay fully transparent; any pixel with some alpha is the page's.
    double x = 0, y = 0;
    cairo_user_to_device(cr, &x, &y);
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_surface_flush(target);
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(target, &sx, &sy);
    const cairo_rectangle_int_t area{static_cast<int>(x), static_cast<int>(y),
                                     static_cast<int>(w * sx), static_cast<int>(h * sy)};
    cairo_surface_t* image = cairo_surface_map_to_image(target, &area);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        const int iw = cairo_image_surface_get_width(image);
        const int ih = cairo_image_surface_get_height(image);
        for (int yy = 0; yy < ih && !shown_; yy += 4) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + std::size_t(yy) * stride);
            for (int xx = 0; xx < iw; xx += 4) {
                if (row[xx] >> 24) {
                    shown_ = true;
                    break;
                }
            }
        }
    } else {
        shown_ = true;  // a window without alpha: its pixels cannot tell
    }
    cairo_surface_unmap_image(target, image);
    // Released after this frame has reached the window.
    if (shown_ && !release_idle_) {
        release_idle_ = g_idle_add(
            +[](gpointer self_ptr) -> gboolean {
                auto* self = static_cast<WindowShape*>(self_ptr);
                self->release_idle_ = 0;
                self->release();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void WindowShape::release() {
    if (!holding_ || !wanted_ || !painted_ || !shown_) return;
    holding_ = false;
    if (hold_over_) g_source_remove(hold_over_);
    hold_over_ = 0;
    update();
}

void WindowShape::update() {
    if (holding_ || !gtk_widget_get_visible(window_) || !gtk_widget_get_window(window_)) return;
    if (composited() && !take_) {
        apply(nullptr);
        return;
    }
    if (pending_) {
        again_ = true;
        return;
    }
    pending_.reset(g_cancellable_new());
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, pending_.get(),
                                 on_snapshot, this);
}

void WindowShape::on_composited_changed(GdkScreen*, gpointer self) {
    static_cast<WindowShape*>(self)->update();
}

// A cancelled snapshot answers after its shape is gone: `self` is not touched then.
void WindowShape::on_snapshot(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!surface && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<WindowShape*>(self_ptr);
    self->pending_.reset();
    if (!surface) {
        // Better a black corner than a window that cannot be seen.
        base::log::warn(kTarget, "the page's shape cannot be taken: {}",
                        error ? error->message : "no picture");
        if (error) g_error_free(error);
        if (!self->holding_) self->apply(nullptr);
        // The page may not change again for long (a recording's outline stays as it is): the
        // picture is asked for again.
        if (self->take_ && !self->retry_ && ++self->failed_ <= kRetries) {
            self->retry_ = g_timeout_add(
                kRetryMs,
                +[](gpointer p) -> gboolean {
                    auto* shape = static_cast<WindowShape*>(p);
                    shape->retry_ = 0;
                    shape->update();
                    return G_SOURCE_REMOVE;
                },
                self);
        }
        return;
    }
    self->failed_ = 0;
    if ((!self->composited() || self->take_) && !self->holding_) {
        cairo_region_t* region = painted_region(surface);
        self->apply(region);
        cairo_region_destroy(region);
    }
    cairo_surface_destroy(surface);
    if (self->again_) {
        self->again_ = false;
        self->update();
    }
}

void WindowShape::apply(cairo_region_t* region) {
    if (take_) {
        // Nothing to show is better than a window that hides the desktop.
        cairo_region_t* none = region ? nullptr : cairo_region_create();
        take_(region ? region : none);
        if (none) cairo_region_destroy(none);
        return;
    }
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw || (!region && !shaped_)) return;
    x11::set_bounding_shape(gw, region);
    shaped_ = region != nullptr;
}

}  // namespace fw::gtk
