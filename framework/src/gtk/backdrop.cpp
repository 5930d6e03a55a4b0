// The backdrop painter of the GTK backend's windows.
#include "backdrop.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "backdrop_marks.hpp"
#include "base/log.hpp"
#include "screen_freeze.hpp"
#include "shm_upload.hpp"

namespace fw::gtk {

namespace {
constexpr const char* kTarget = "fw::gtk";
}

BackdropPainter::BackdropPainter(GtkWidget* window, std::string label)
    : window_(window), label_(std::move(label)) {
    // Runs before the window's own handler, which draws the children (the page) over it.
    signals_.connect(window_, "draw", G_CALLBACK(on_draw), this);
}

BackdropPainter::~BackdropPainter() {
    if (mask_idle_) g_source_remove(mask_idle_);
    for (GtkWidget* widget : {window_, view_}) {
        if (GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr)
            watch_invalidations(gw, nullptr);
    }
    drop(false);
}

void BackdropPainter::paint(std::shared_ptr<const Backdrop> backdrop) {
    // The surface borrows the pixels; backdrop_ keeps them alive for as long as it exists.
    // Cairo never writes to a source surface, so the const_cast does not break sharing.
    auto* data =
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(backdrop->pixels->data()));
    const int w = static_cast<int>(backdrop->width), h = static_cast<int>(backdrop->height);
    SurfacePtr image(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, w * 4));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        base::log::error(kTarget, "the backdrop of {} cannot be painted: {}", label_,
                         cairo_status_to_string(cairo_surface_status(image.get())));
        return;
    }
    // Drawing happens in logical units: one backdrop pixel is one device pixel.
    const double s = gtk_widget_get_scale_factor(window_);
    cairo_surface_set_device_scale(image.get(), s, s);
    // Uploaded once into a server-side surface that is also the window's background: every
    // later draw is a copy inside the server. The pixels are let go afterwards.
    if (SurfacePtr server = server_surface(w, h)) {
        // A desktop-sized frame through the socket costs the server as much as the client.
        if (!upload_by_shared_memory(gtk_widget_get_display(window_), server.get(),
                                     backdrop->pixels->data(), w, h)) {
            cairo_t* cr = cairo_create(server.get());
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, image.get(), 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
        }
        cairo_surface_flush(server.get());
        use_as_background(masked(std::move(server), w, h), w, h);
    } else {
        width_ = w / s;
        height_ = h / s;
        surface_ = std::move(image);
        backdrop_ = std::move(backdrop);
    }
    gtk_widget_queue_draw(window_);
}

base::Result<FrozenScreen> BackdropPainter::freeze(std::int32_t origin_x, std::int32_t origin_y,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const std::vector<base::ScreenArea>& areas) {
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int scale = gtk_widget_get_scale_factor(window_);
    // The last frozen picture's pixmap when nobody reads it any more: a fresh desktop-sized
    // pixmap costs the server more to fault in than the copy itself.
    const bool spare_fits = spare_w_ == w && spare_h_ == h && spare_scale_ == scale;
    if (!spare_fits) spare_copy_.reset();
    SurfacePtr server;
    if (spare_ && cairo_surface_get_reference_count(spare_.get()) == 1 && spare_fits) {
        server = std::move(spare_);
    } else {
        spare_.reset();
        server = server_surface(w, h);
    }
    if (!server) return base::err("no server-side surface for the backdrop");
    if (auto done = freeze_screen_into(gtk_widget_get_display(window_), server.get(), origin_x,
                                       origin_y, areas);
        !done)
        return base::err(done.error());
    cairo_surface_t* frozen_surface = server.get();
    use_as_background(masked(std::move(server), w, h), w, h);
    frozen_ = true;
    spare_w_ = w;
    spare_h_ = h;
    spare_scale_ = scale;
    gtk_widget_queue_draw(window_);
    FrozenScreen frozen;
    frozen.drawable = surface_drawable(frozen_surface);
    frozen.width = width;
    frozen.height = height;
    // The pixmap goes with the last reference, on the main thread (Xlib is not shared with
    // other threads here).
    frozen.hold = std::shared_ptr<const void>(
        cairo_surface_reference(frozen_surface), [](const void* surface) {
            g_idle_add(
                [](gpointer s) -> gboolean {
                    cairo_surface_destroy(static_cast<cairo_surface_t*>(s));
                    return G_SOURCE_REMOVE;
                },
                const_cast<void*>(surface));
        });
    return frozen;
}

void BackdropPainter::clear_area(const base::ScreenArea& area) {
    if (!surface_ || area.width == 0 || area.height == 0) return;
    cairo_surface_t* picture = picture_ ? picture_.get() : surface_.get();
    const double s = gtk_widget_get_scale_factor(window_);
    cairo_t* cr = cairo_create(picture);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, area.x / s, area.y / s, area.width / s, area.height / s);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(picture);
    if (picture_) {
        const base::ScreenArea one[] = {area};
        redraw_mask(one, /*marks=*/true);
        show_changed();
    } else {
        invalidate(area);
    }
}

void BackdropPainter::invalidate(const base::ScreenArea& area) {
    const double s = gtk_widget_get_scale_factor(window_);
    GdkRectangle r{static_cast<int>(std::floor(area.x / s)),
                   static_cast<int>(std::floor(area.y / s)),
                   static_cast<int>(std::ceil(area.width / s)) + 1,
                   static_cast<int>(std::ceil(area.height / s)) + 1};
    if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_invalidate_rect(gw, &r, TRUE);
}

namespace {

base::ScreenArea intersection(const base::ScreenArea& a, const base::ScreenArea& b) {
    const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t y0 = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t x1 =
        std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t y1 =
        std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (x0 >= x1 || y0 >= y1) return {};
    return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
            static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

}  // namespace

SurfacePtr BackdropPainter::masked(SurfacePtr picture, int w, int h) {
    picture_.reset();
    hole_ = {};
    wanted_ = {};
    marks_ = wanted_marks_ = {};
    marked_ = {};
    marks_cover_.clear();
    if (mask_idle_) g_source_remove(std::exchange(mask_idle_, 0));
    if (!mask_) return picture;
    const int scale = gtk_widget_get_scale_factor(window_);
    SurfacePtr copy;
    if (spare_copy_ && spare_w_ == w && spare_h_ == h && spare_scale_ == scale)
        copy = std::move(spare_copy_);
    else
        copy = server_surface(w, h);
    spare_copy_.reset();
    const base::ScreenArea whole[] = {
        {0, 0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}};
    base::Status drawn = base::err("no server-side surface for the dimmed backdrop");
    if (copy)
        drawn = draw_mask(gtk_widget_get_display(window_), copy.get(), picture.get(), {}, whole,
                          kDimAlpha);
    if (!drawn) {
        base::log::warn(kTarget, "the backdrop of {} is shown without its dimming: {}", label_,
                        drawn.error());
        return picture;
    }
    picture_ = std::move(picture);
    return copy;
}

void BackdropPainter::set_mask(std::optional<base::ScreenArea> hole, BackdropMarks marks,
                               bool now) {
    // A page that asks for the first time while its window already shows a frozen picture
    // (shown before the page had loaded) gets the dimmed copy now, not at the next freeze.
    const bool shown_undimmed = !mask_ && background_set_ && surface_ && !picture_;
    mask_ = true;
    if (shown_undimmed) {
        use_as_background(masked(std::move(surface_), picture_w_, picture_h_), picture_w_,
                          picture_h_);
        paint_now();
        gtk_widget_queue_draw(window_);
    }
    wanted_ = hole.value_or(base::ScreenArea{});
    wanted_marks_ = std::move(marks);
    if (now) {
        if (mask_idle_) g_source_remove(std::exchange(mask_idle_, 0));
        apply_mask();
        return;
    }
    if (mask_idle_) return;
    // Before the toolkit's repaint (GDK_PRIORITY_REDRAW), after the messages already queued.
    mask_idle_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 10,
        [](gpointer self_ptr) -> gboolean {
            auto* self = static_cast<BackdropPainter*>(self_ptr);
            self->mask_idle_ = 0;
            self->apply_mask();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void BackdropPainter::apply_mask() {
    if (!picture_) return;
    const base::ScreenArea whole{0, 0, static_cast<std::uint32_t>(picture_w_),
                                 static_cast<std::uint32_t>(picture_h_)};
    const base::ScreenArea hole = intersection(wanted_, whole);
    const bool marks_move =
        !(wanted_marks_ == marks_) || (!marks_cover_.empty() && !(wanted_ == marked_));
    if (hole == hole_ && !marks_move) return;
    const base::ScreenArea old[] = {hole_}, now[] = {hole};
    // Only what changes sides is drawn: the old hole's part outside the new one dims again,
    // the new one's part outside the old one shows the picture.
    const auto dimmed = base::difference(hole_, now);
    const auto plain = base::difference(hole, old);
    hole_ = hole;
    if (auto drawn = draw_mask(gtk_widget_get_display(window_), surface_.get(), picture_.get(),
                               plain, dimmed, kDimAlpha);
        !drawn) {
        base::log::warn(kTarget, "the dimming of {} cannot be drawn: {}", label_, drawn.error());
        return;
    }
    for (const auto* list : {&dimmed, &plain})
        to_show_.insert(to_show_.end(), list->begin(), list->end());
    // The old marks go (what lay under them is drawn again, dimmed or not as the new hole
    // says), then the new ones are drawn.
    const auto gone = std::move(marks_cover_);
    marks_cover_.clear();
    marks_ = wanted_marks_;
    marked_ = wanted_;
    redraw_mask(gone, /*marks=*/true);
    show_changed();
}

void BackdropPainter::redraw_mask(std::span<const base::ScreenArea> areas, bool marks) {
    const base::ScreenArea hole[] = {hole_};
    for (const auto& a : areas) {
        const base::ScreenArea plain[] = {intersection(a, hole_)};
        const auto dimmed = base::difference(a, hole);
        if (auto drawn = draw_mask(gtk_widget_get_display(window_), surface_.get(), picture_.get(),
                                   plain, dimmed, kDimAlpha);
            !drawn)
            base::log::warn(kTarget, "the dimming of {} cannot be drawn: {}", label_,
                            drawn.error());
        to_show_.push_back(a);
    }
    if (!marks) return;
    const bool any = marks_.frame || marks_.handles || !marks_.label.empty();
    if (!any || marked_.width == 0 || marked_.height == 0) return;
    cairo_t* cr = cairo_create(surface_.get());
    // Device pixels: the surface's own scale is the window's.
    const double s = gtk_widget_get_scale_factor(window_);
    cairo_scale(cr, 1 / s, 1 / s);
    marks_cover_ = draw_marks(cr, marked_, marks_, {picture_w_, picture_h_});
    cairo_destroy(cr);
    cairo_surface_flush(surface_.get());
    to_show_.insert(to_show_.end(), marks_cover_.begin(), marks_cover_.end());
}

void BackdropPainter::show_changed() {
    if (to_show_.empty()) return;
    if (!present_now(to_show_))
        for (const auto& a : to_show_) invalidate(a);
    to_show_.clear();
}

// The toolkit would paint these with its next frame, which waits for the frame clock (up to a
// refresh interval, more while the main loop is busy): a selection that follows the pointer
// shows a frame later than its move. Where the view covers the window and its frame is kept,
// the buffer holds everything the window shows, so the parts are composed and copied to the
// window now.
bool BackdropPainter::present_now(std::span<const base::ScreenArea> areas) {
    if (!view_ || !frame_ || !layer_.image() || !gtk_widget_get_mapped(view_)) return false;
    GdkWindow* gw = gtk_widget_get_window(view_);
    if (!gw || !gdk_window_is_viewable(gw)) return false;
    int vx = 0, vy = 0;
    gtk_widget_translate_coordinates(view_, window_, 0, 0, &vx, &vy);
    if (vx != 0 || vy != 0 || frame_w_ < gtk_widget_get_allocated_width(window_) ||
        frame_h_ < gtk_widget_get_allocated_height(window_))
        return false;
    const double s = gtk_widget_get_scale_factor(window_);
    RegionPtr region(cairo_region_create());
    for (const auto& area : areas) {
        // As invalidate widens them, to whole logical pixels.
        const cairo_rectangle_int_t r{static_cast<int>(std::floor(area.x / s)),
                                      static_cast<int>(std::floor(area.y / s)),
                                      static_cast<int>(std::ceil(area.width / s)) + 1,
                                      static_cast<int>(std::ceil(area.height / s)) + 1};
        cairo_region_union_rectangle(region.get(), &r);
    }
    const cairo_rectangle_int_t whole{0, 0, frame_w_, frame_h_};
    cairo_region_intersect_rectangle(region.get(), &whole);
    if (cairo_region_is_empty(region.get())) return true;
    compose(region.get(), 0, 0, /*layered=*/true);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    cairo_t* cr = gdk_cairo_create(gw);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_cairo_region(cr, region.get());
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame_.get(), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    gdk_display_flush(gtk_widget_get_display(window_));
    return true;
}

void BackdropPainter::paint_now() {
    if (background_set_) paint_server_background(gtk_widget_get_window(window_));
}

void BackdropPainter::drop(bool keep_for_next) {
    if (background_set_) {
        if (GdkWindow* gw = gtk_widget_get_window(window_)) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gdk_window_set_background_pattern(gw, nullptr);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        background_set_ = false;
    }
    // Kept for the next freeze (see freeze).
    if (surface_ && frozen_ && keep_for_next) {
        if (picture_) {
            spare_ = std::move(picture_);
            spare_copy_ = std::move(surface_);
        } else {
            spare_ = std::move(surface_);
        }
    }
    surface_.reset();
    picture_.reset();
    frozen_ = false;
    backdrop_.reset();
}

// A surface in the X server of w by h device pixels, of the window's depth (with alpha only
// where the window has it), or null.
SurfacePtr BackdropPainter::server_surface(int w, int h) const {
    GdkWindow* gw = gtk_widget_get_window(window_);
    if (!gw) return {};
    const double s = gtk_widget_get_scale_factor(window_);
    const cairo_content_t content = gdk_visual_get_depth(gdk_window_get_visual(gw)) == 32
                                        ? CAIRO_CONTENT_COLOR_ALPHA
                                        : CAIRO_CONTENT_COLOR;
    SurfacePtr server(gdk_window_create_similar_surface(
        gw, content, static_cast<int>(std::ceil(w / s)), static_cast<int>(std::ceil(h / s))));
    if (server && cairo_surface_status(server.get()) == CAIRO_STATUS_SUCCESS) return server;
    return {};
}

void BackdropPainter::use_as_background(SurfacePtr server, int w, int h) {
    const double s = gtk_widget_get_scale_factor(window_);
    width_ = w / s;
    height_ = h / s;
    picture_w_ = w;
    picture_h_ = h;
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(server.get());
    GdkWindow* gw = gtk_widget_get_window(window_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gw, pattern);
    G_GNUC_END_IGNORE_DEPRECATIONS
    cairo_pattern_destroy(pattern);
    // The pattern serves the toolkit's own repaints; the server needs the pixmap itself.
    if (!set_server_background(gw, server.get()))
        base::log::debug(kTarget, "the backdrop of {} is not the server's background", label_);
    surface_ = std::move(server);
    background_set_ = true;
}

void BackdropPainter::compose_view(GtkWidget* view) {
    if (view_) return;
    view_ = view;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(window_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Before the view's own handler, which then draws into the buffer instead.
    signals_.connect(view, "draw", G_CALLBACK(on_view_draw), this);
    // What is invalidated is watched on the window and on the view, from when they have their
    // windows on.
    auto on_realize = +[](GtkWidget* widget, gpointer self_ptr) {
        static_cast<BackdropPainter*>(self_ptr)->watch_invalidations(gtk_widget_get_window(widget),
                                                                     self_ptr);
    };
    for (GtkWidget* widget : {window_, view})
        signals_.connect_after(widget, "realize", G_CALLBACK(on_realize), this);
    for (GtkWidget* widget : {window_, view})
        if (GdkWindow* gw = gtk_widget_get_window(widget)) watch_invalidations(gw, this);
    // A hidden view's frame is not kept; the first frame once it shows is composed whole.
    auto on_unmap = +[](GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<BackdropPainter*>(self_ptr);
        self->layer_.release();
        self->view_changed_ = true;
    };
    signals_.connect(view, "unmap", G_CALLBACK(on_unmap), this);
}

namespace {
constexpr const char* kPainterKey = "kelvo-backdrop-painter";
}

void BackdropPainter::watch_invalidations(GdkWindow* gw, gpointer self) {
    if (!gw) return;
    g_object_set_data(G_OBJECT(gw), kPainterKey, self);
    gdk_window_set_invalidate_handler(gw, self ? on_invalidated : nullptr);
}

void BackdropPainter::on_invalidated(GdkWindow* gw, cairo_region_t* region) {
    auto* self = static_cast<BackdropPainter*>(g_object_get_data(G_OBJECT(gw), kPainterKey));
    if (!self || !self->view_) return;
    if (gw == gtk_widget_get_window(self->view_)) {
        // The view's own frames (and the toolkit's repaints of the view): its next frame is
        // painted and compared with the last one. The same region reaches the window's handler
        // next, translated, as the invalidation goes up the windows.
        self->view_changed_ = true;
        int x = 0, y = 0;
        gdk_window_get_position(gw, &x, &y);
        self->walking_up_.reset(cairo_region_copy(region));
        cairo_region_translate(self->walking_up_.get(), x, y);
        return;
    }
    // Anything else that repaints the window (the picture or its dimming changed, the server
    // exposed a part of it) is composed anew there, whatever the view's frame holds.
    const bool from_view = self->walking_up_ && cairo_region_equal(self->walking_up_.get(), region);
    self->walking_up_.reset();
    if (from_view) return;
    if (!self->own_damage_) self->own_damage_.reset(cairo_region_create());
    cairo_region_union(self->own_damage_.get(), region);
}

void BackdropPainter::paint_picture_under(cairo_t* cr) const {
    if (!surface_) return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
    cairo_set_source_surface(cr, surface_.get(), 0, 0);
    cairo_rectangle(cr, 0, 0, width_, height_);
    cairo_fill(cr);
    cairo_restore(cr);
}

gboolean BackdropPainter::on_draw(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
    auto* self = static_cast<BackdropPainter*>(self_ptr);
    if (!self->surface_) return FALSE;
    cairo_save(cr);
    // Where a composed view lies, its own frame paints the picture with the page in one step:
    // painting the picture alone there first would show it without the page for a moment.
    if (self->view_ && gtk_widget_get_mapped(self->view_)) {
        GtkAllocation a;
        gtk_widget_get_allocation(self->view_, &a);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_rectangle(cr, 0, 0, self->width_, self->height_);
        cairo_rectangle(cr, a.x, a.y, a.width, a.height);
        cairo_clip(cr);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->surface_.get(), 0, 0);
    cairo_rectangle(cr, 0, 0, self->width_, self->height_);
    cairo_fill(cr);
    cairo_restore(cr);
    return FALSE;
}

void BackdropPainter::compose(const cairo_region_t* damage, int vx, int vy, bool layered) {
    cairo_t* buffer = cairo_create(frame_.get());
    gdk_cairo_region(buffer, damage);
    cairo_clip(buffer);
    // The page's pixels first, then the picture under them: the page over the picture.
    if (layered) {
        // The page's pixels go to the server only where it holds any, a rectangle at a time
        // (an image painted through a clip of many is sent whole); elsewhere the picture
        // alone is composed, inside the server.
        RegionPtr page(cairo_region_create());
        layer_.add_content(page.get());
        cairo_region_intersect(page.get(), damage);
        RegionPtr bare(cairo_region_copy(damage));
        cairo_region_subtract(bare.get(), page.get());
        cairo_save(buffer);
        gdk_cairo_region(buffer, bare.get());
        cairo_clip(buffer);
        cairo_set_operator(buffer, CAIRO_OPERATOR_CLEAR);
        cairo_paint(buffer);
        cairo_restore(buffer);
        for (int i = 0; i < cairo_region_num_rectangles(page.get()); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(page.get(), i, &r);
            cairo_save(buffer);
            cairo_rectangle(buffer, r.x, r.y, r.width, r.height);
            cairo_clip(buffer);
            cairo_set_operator(buffer, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(buffer, layer_.image(), 0, 0);
            cairo_paint(buffer);
            cairo_restore(buffer);
        }
    } else {
        // No kept frame: the view draws itself over transparent pixels, as a whole.
        cairo_save(buffer);
        cairo_set_operator(buffer, CAIRO_OPERATOR_CLEAR);
        cairo_paint(buffer);
        cairo_restore(buffer);
        cairo_save(buffer);
        GTK_WIDGET_GET_CLASS(view_)->draw(view_, buffer);
        cairo_restore(buffer);
    }
    cairo_translate(buffer, -vx, -vy);
    paint_picture_under(buffer);
    cairo_destroy(buffer);
}

gboolean BackdropPainter::on_view_draw(GtkWidget* view, cairo_t* cr, gpointer self_ptr) {
    auto* self = static_cast<BackdropPainter*>(self_ptr);
    GdkWindow* gw = gtk_widget_get_window(view);
    const int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
    if (!gw || w <= 0 || h <= 0) return FALSE;
    bool fresh = false;
    if (!self->frame_ || self->frame_w_ != w || self->frame_h_ != h) {
        self->frame_.reset();
        SurfacePtr frame(gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR_ALPHA, w, h));
        if (!frame || cairo_surface_status(frame.get()) != CAIRO_STATUS_SUCCESS) {
            base::log::warn(kTarget, "the view of {} is drawn without its buffer", self->label_);
            return FALSE;
        }
        self->frame_ = std::move(frame);
        self->frame_w_ = w;
        self->frame_h_ = h;
        fresh = true;
    }
    int vx = 0, vy = 0;
    gtk_widget_translate_coordinates(view, self->window_, 0, 0, &vx, &vy);
    // What to compose anew: the tiles of the view's frame that changed, and whatever else was
    // repainted on the window since the last frame; a new buffer holds nothing yet.
    const cairo_rectangle_int_t whole{0, 0, w, h};
    RegionPtr damage(cairo_region_create());
    bool layered = self->layer_.image() != nullptr;
    if (self->view_changed_ || !layered) {
        self->view_changed_ = false;
        layered = self->layer_.repaint(view, damage.get());
    }
    if (self->own_damage_) {
        cairo_region_translate(self->own_damage_.get(), -vx, -vy);
        cairo_region_union(damage.get(), self->own_damage_.get());
        self->own_damage_.reset();
    }
    if (fresh || !layered) damage.reset(cairo_region_create_rectangle(&whole));
    cairo_region_intersect_rectangle(damage.get(), &whole);
    if (cairo_region_is_empty(damage.get())) return TRUE;

    self->compose(damage.get(), vx, vy, layered);
    cairo_save(cr);
    gdk_cairo_region(cr, damage.get());
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->frame_.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // The view's own handler has drawn already, into the buffer.
    return TRUE;
}

}  // namespace fw::gtk
