// The windows of the GTK backend: a toplevel holding one page's view, with the overlay's
// keyboard, dialogs kept above it, moves and resizes that the page starts, and shapes.
#include "window.hpp"

#include <gdk/gdkx.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "backdrop.hpp"
#include "base/log.hpp"
#include "dim_layer.hpp"
#include "gobject_ptr.hpp"
#include "view_input.hpp"
#include "webview.hpp"
#include "window_drag.hpp"
#include "window_shape.hpp"
#include "x11_window.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kTarget = "fw::gtk";
// How often and for how long an overlay tries again to grab the keyboard.
constexpr guint kGrabRetryMs = 10;
constexpr gint64 kGrabRetryForUs = 3 * G_USEC_PER_SEC;

class GtkWindowImpl final : public WindowImpl {
  public:
    GtkWindowImpl(WebKitWebContext* ctx, const WindowConfig& cfg, const WebviewSetup& setup,
                  WindowHooks hooks, WebKitWebView* related)
        : cfg_(cfg), on_event_(std::move(hooks.on_event)) {
        window_ = GObjectPtr<GtkWidget>::ref_sink(
            gtk_window_new(cfg.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
        GtkWindow* window = GTK_WINDOW(window_.get());
        gtk_window_set_title(window, cfg.title.c_str());
        gtk_window_set_decorated(window, cfg.decorations);
        gtk_window_set_skip_taskbar_hint(window, cfg.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, cfg.skip_taskbar);
        gtk_window_set_keep_above(window, cfg.always_on_top);
        gtk_window_set_keep_below(window, cfg.always_on_bottom);
        gtk_window_set_focus_on_map(window, cfg.focus);
        gtk_window_set_accept_focus(window, cfg.focus || cfg.overlay);
        if (cfg.visible_on_all_workspaces) gtk_window_stick(window);
        if (cfg.transparent) {
            // The overlays paint the whole desktop under their page themselves and keep the
            // screen's own visual: the server paints such a window straight onto the screen. A
            // window of the RGBA visual is redirected off screen by the server instead, which at
            // every map allocates, fills and then composites a desktop-sized picture of it.
            GdkScreen* screen = gtk_widget_get_screen(window_.get());
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && !cfg.overlay)
                gtk_widget_set_visual(window_.get(), rgba);
            gtk_widget_set_app_paintable(window_.get(), TRUE);
        }

        // A page that has loaded looks at its shape again.
        hooks.on_page_load = [this, page_load = std::move(hooks.on_page_load)](
                                 bool started, const std::string& uri) {
            if (!started && shape_) shape_->update();
            if (page_load) page_load(started, uri);
        };
        Webview::WindowMessages messages;
        messages.input = [this] { page_took_button(window_.get()); };
        messages.shape = [this] {
            if (shape_) shape_->update();
            if (live_shape_) live_shape_->update();
        };
        messages.painted = [this] {
            if (shape_) shape_->painted();
        };
        messages.mask = [this](std::optional<base::ScreenArea> hole, BackdropMarks marks) {
            if (backdrop_ && !destroyed_) backdrop_->set_mask(hole, std::move(marks));
        };
        webview_ = std::make_unique<Webview>(ctx, cfg, setup, std::move(hooks), std::move(messages),
                                             related);
        gtk_container_add(GTK_CONTAINER(window_.get()), webview_->widget());
        watch_view_input(window_.get(), webview_->widget());
        // The overlays paint the frozen desktop under their page themselves.
        if (cfg.transparent && !cfg.overlay)
            shape_ = std::make_unique<WindowShape>(window_.get(), webview_->view());

        GtkWidget* w = window_.get();
        signals_.connect(w, "delete-event", G_CALLBACK(on_delete), this);
        signals_.connect(w, "destroy", G_CALLBACK(on_destroy), this);
        signals_.connect(w, "focus-in-event", G_CALLBACK(on_focus_in), this);
        signals_.connect(w, "focus-out-event", G_CALLBACK(on_focus_out), this);
        signals_.connect(w, "configure-event", G_CALLBACK(on_configure), this);
        signals_.connect(w, "window-state-event", G_CALLBACK(on_state), this);
        signals_.connect(w, "realize", G_CALLBACK(on_realize), this);
        backdrop_ = std::make_unique<BackdropPainter>(w, cfg.label);
        if (cfg.dimmed_backdrop) backdrop_->set_mask(std::nullopt);
        // The overlays lay a desktop-sized page over the frozen desktop (or over nothing).
        if (cfg.overlay) backdrop_->compose_view(webview_->widget());
        signals_.connect_after(webview_->widget(), "draw", G_CALLBACK(on_view_drawn), this);

        apply_size(cfg.width, cfg.height);
        if (cfg.center) {
            center();
        } else if (cfg.x && cfg.y) {
            gtk_window_move(window, static_cast<int>(*cfg.x), static_cast<int>(*cfg.y));
        }
        gtk_widget_show(webview_->widget());
        // A hidden window still loads its page, so hidden panels are ready when shown.
        gtk_widget_realize(w);
        if (setup.hold_load)
            held_url_ = setup.url;
        else
            webview_->load(setup.url);
        if (cfg.maximized) gtk_window_maximize(window);
        if (cfg.fullscreen) gtk_window_fullscreen(window);
        if (cfg.visible) show();
    }

    // Nothing of this object may run once it goes: what watches the window lets go of it and
    // its handlers are disconnected before the window is destroyed (unless the user closed it
    // already). The members then let go of their references.
    ~GtkWindowImpl() override {
        end_live_desktop();
        shape_.reset();
        forget_dialog();
        stop_grab_retry();
        backdrop_.reset();
        signals_.disconnect_all();
        webview_.reset();
        if (!destroyed_) gtk_widget_destroy(window_.get());
    }

    WebKitWebView* view() const { return webview_->view(); }

    void load_held_page() override {
        if (held_url_.empty()) return;
        webview_->load(held_url_);
        held_url_.clear();
    }

    void show() override {
        if (destroyed_) return;
        // With a backdrop the server paints the window the moment it maps. Mapping the page's
        // view can hold the main thread for tens of milliseconds (the web process paints it
        // first), so the window is mapped and on screen before its view is. The view is mapped
        // before this returns: a press on the window must find it there (a press the window
        // itself takes holds the pointer for the window until its release, and the page would
        // never see the drag).
        end_unseen();
        const bool view_later = backdrop_->is_background() && !gtk_widget_get_mapped(window_.get());
        if (view_later) gtk_widget_set_child_visible(webview_->widget(), FALSE);
        if (shape_) shape_->hold();
        gtk_widget_show(window_.get());
        if (view_later) backdrop_->paint_now();
        if (shape_) shape_->update();
        if (cfg_.focus || cfg_.overlay) present();
        if (cfg_.overlay && !ignore_cursor_) grab_keyboard();
        if (view_later) {
            gdk_display_flush(gtk_widget_get_display(window_.get()));
            gtk_widget_set_child_visible(webview_->widget(), TRUE);
            // Without a new allocation the view keeps believing it is hidden: the web process
            // neither paints nor runs animation frames.
            gtk_widget_queue_resize(webview_->widget());
        }
    }
    void map_unseen() override {
        if (destroyed_ || !shape_ || unseen_ || gtk_widget_get_visible(window_.get())) return;
        GtkWindow* window = GTK_WINDOW(window_.get());
        // Nobody can meet it, so nothing may lead to it: no focus, no taskbar or pager entry.
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        shape_->hold_unseen();
        unseen_ = true;
        gtk_widget_show(window_.get());
    }
    // Gives the window back what map_unseen took from it.
    void end_unseen() {
        if (!unseen_) return;
        unseen_ = false;
        GtkWindow* window = GTK_WINDOW(window_.get());
        gtk_window_set_focus_on_map(window, cfg_.focus);
        gtk_window_set_accept_focus(window, cfg_.focus || cfg_.overlay);
        gtk_window_set_skip_taskbar_hint(window, cfg_.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, cfg_.skip_taskbar);
    }
    void hide() override {
        if (destroyed_) return;
        end_unseen();
        release_held_buttons();
        let_keyboard_go();
        forget_view_input(window_.get());
        // A composited view keeps its swap chain while hidden: in the web process two targets
        // of the view's size with a shared-memory copy each, about 150 MB for a 4480x1440
        // overlay. WebKit has no call that lets it go, and neither switching the view's
        // acceleration off while hidden nor a smaller allocation of the hidden view releases
        // it; taking the view out of the window and back in makes a new chain and keeps the old
        // one. The next opening paints into the same targets, so it does not grow.
        end_live_desktop();
        gtk_widget_hide(window_.get());
        backdrop_->drop(/*keep_for_next=*/true);
    }
    void destroy() override {
        if (destroyed_) return;
        let_keyboard_go();
        gtk_widget_destroy(window_.get());
    }
    void set_focus() override {
        if (destroyed_) return;
        present();
        if (cfg_.overlay && !ignore_cursor_) grab_keyboard();
    }
    void minimize() override { gtk_window_iconify(GTK_WINDOW(window_.get())); }
    void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_.get())); }
    void maximize() override { gtk_window_maximize(GTK_WINDOW(window_.get())); }
    void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window_.get())); }
    void center() override {
        GdkDisplay* display = gtk_widget_get_display(window_.get());
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        if (!m) m = gdk_display_get_monitor(display, 0);
        if (!m) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(m, &area);
        int w = static_cast<int>(width_), h = static_cast<int>(height_);
        gtk_window_move(GTK_WINDOW(window_.get()), area.x + (area.width - w) / 2,
                        area.y + (area.height - h) / 2);
    }
    void set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
    }
    void set_size(base::LogicalSize size) override { apply_size(size.width, size.height); }
    void set_physical_size(base::PhysicalSize size) override {
        double s = scale_factor();
        set_size({size.width / s, size.height / s});
    }
    void set_position(base::PhysicalPosition pos) override {
        double s = scale_factor();
        gtk_window_move(GTK_WINDOW(window_.get()), static_cast<int>(std::floor(pos.x / s)),
                        static_cast<int>(std::floor(pos.y / s)));
    }
    void set_always_on_top(bool on) override {
        cfg_.always_on_top = on;
        gtk_window_set_keep_above(GTK_WINDOW(window_.get()), on);
    }
    void set_skip_taskbar(bool skip) override {
        cfg_.skip_taskbar = skip;
        if (unseen_) return;  // taken at show()
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_.get()), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_.get()), skip);
    }
    void set_ignore_cursor_events(bool ignore) override {
        ignore_cursor_ = ignore;
        // An overlay that lets the mouse through to the windows below (a recording in progress)
        // lets the keyboard go to them too; it takes it back when it catches the mouse again.
        if (cfg_.overlay) {
            if (ignore)
                let_keyboard_go();
            else if (!destroyed_ && gtk_widget_get_visible(window_.get()))
                grab_keyboard();
        }
        apply_shapes();
    }
    void hold_input(bool held) override {
        if (!destroyed_) hold_view_input(window_.get(), held);
    }
    // An active grab outranks every passive one (the global shortcuts of this program and of the
    // others): the keys come here while it lasts.
    void set_keyboard_grab(bool on) override {
        if (destroyed_ || cfg_.overlay) return;
        if (!on) {
            release_grab();
            return;
        }
        if (!gtk_widget_get_visible(window_.get()) || grabbed_) return;
        if (!try_grab())
            base::log::warn(kTarget, "keyboard grab of {} failed ({})", cfg_.label,
                            int(grab_status_));
    }
    void set_shape_holes(const std::vector<base::ScreenArea>& holes) override {
        holes_.clear();
        for (const auto& h : holes)
            if (h.width > 0 && h.height > 0) holes_.push_back(h);
        apply_shapes();
        follow_dim();
        // The server has the new shape when this returns: a capture of the screen made next, on
        // another connection, sees what lies under the holes.
        if (!destroyed_) gdk_display_sync(gtk_widget_get_display(window_.get()));
    }
    void set_live_desktop(bool on, double dim) override {
        if (destroyed_) return;
        if (!on) {
            end_live_desktop();
            apply_shapes();
            return;
        }
        backdrop_->drop(/*keep_for_next=*/true);
        live_dim_ = dim;
        live_painted_.reset(cairo_region_create());
        if (!live_shape_)
            live_shape_ = std::make_unique<WindowShape>(
                window_.get(), webview_->view(), [this](const cairo_region_t* painted) {
                    if (!live_shape_ || destroyed_) return;
                    live_painted_.reset(cairo_region_copy(painted));
                    apply_shapes();
                });
        if (!composited_watch_) {
            composited_watch_ = g_signal_connect_swapped(
                gtk_widget_get_screen(window_.get()), "composited-changed",
                G_CALLBACK(+[](GtkWindowImpl* self) { self->follow_dim(); }), this);
        }
        apply_shapes();
        follow_dim();
        live_shape_->update();
        gdk_display_sync(gtk_widget_get_display(window_.get()));
    }
    void end_live_desktop() {
        live_shape_.reset();
        live_painted_.reset();
        dim_.reset();
        if (composited_watch_)
            g_signal_handler_disconnect(gtk_widget_get_screen(window_.get()), composited_watch_);
        composited_watch_ = 0;
    }
    // The live desktop's dimming: there while a compositing manager runs.
    void follow_dim() {
        GdkWindow* gw = gtk_widget_get_window(window_.get());
        const bool want = live_painted_ && live_dim_ > 0 && gw &&
                          gdk_screen_is_composited(gtk_widget_get_screen(window_.get()));
        if (!want) {
            dim_.reset();
            return;
        }
        if (!dim_) dim_ = std::make_unique<DimLayer>(gw, live_dim_);
        dim_->follow(holes_, gtk_widget_get_scale_factor(window_.get()));
    }
    // The bounding shape (the window less the hole; live, only what the page paints of that) and
    // the input shape (that, or nothing while the mouse passes through).
    void apply_shapes() {
        GdkWindow* gw = gtk_widget_get_window(window_.get());
        if (destroyed_ || !gw) return;
        cairo_region_t* shape = nullptr;
        if (live_painted_) {
            shape = cairo_region_copy(live_painted_.get());
        } else if (!holes_.empty()) {
            const double s = gtk_widget_get_scale_factor(window_.get());
            // Wide enough for any later size of the window: the server clips the shape.
            const cairo_rectangle_int_t all{0, 0, 1 << 15, 1 << 15};
            shape = cairo_region_create_rectangle(&all);
            for (const auto& hole : holes_) {
                const int left = static_cast<int>(std::ceil(hole.x / s));
                const int top = static_cast<int>(std::ceil(hole.y / s));
                const int right = static_cast<int>(std::floor((hole.x + double(hole.width)) / s));
                const int bottom = static_cast<int>(std::floor((hole.y + double(hole.height)) / s));
                const cairo_rectangle_int_t cut{left, top, std::max(0, right - left),
                                                std::max(0, bottom - top)};
                cairo_region_subtract_rectangle(shape, &cut);
            }
        }
        if (live_painted_)
            x11::subtract_holes(shape, holes_, gtk_widget_get_scale_factor(window_.get()));
        // Set on the X window itself: the toolkit skips a shape it believes in force, and the
        // live desktop's shapes pass it by.
        x11::set_bounding_shape(gw, shape);
        if (ignore_cursor_) {
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gw, empty, 0, 0);
            cairo_region_destroy(empty);
        } else {
            gdk_window_input_shape_combine_region(gw, shape, 0, 0);
        }
        if (shape) cairo_region_destroy(shape);
    }
    void set_resizable(bool on) override {
        cfg_.resizable = on;
        apply_size(width_, height_);
    }
    void start_dragging() override {
        const auto from = drag_start(window_.get());
        if (!from) return;
        if (from->button_up) {
            follow_pointer(window_.get(), cfg_, from->dx, from->dy, std::nullopt);
        } else if (from->pressed_on_view) {
            drag_with_pointer(window_.get(), webview_->widget(), cfg_, *from, std::nullopt);
        } else {
            gtk_window_begin_move_drag(GTK_WINDOW(window_.get()), from->button, from->x, from->y,
                                       from->time);
        }
    }
    bool is_visible() override {
        return !destroyed_ && !unseen_ && gtk_widget_get_visible(window_.get());
    }
    bool is_fullscreen() override { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
    bool is_resizable() override { return cfg_.resizable; }
    bool is_always_on_top() override { return cfg_.always_on_top; }
    bool is_dark_theme() override {
        GtkSettings* settings = gtk_widget_get_settings(window_.get());
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &theme, nullptr);
        bool dark = prefer_dark || (theme && g_str_has_suffix(theme, "-dark")) ||
                    (theme && g_str_has_suffix(theme, ":dark"));
        g_free(theme);
        return dark;
    }
    void start_resize_dragging(ResizeEdge edge) override {
        static const std::map<ResizeEdge, GdkWindowEdge> edges = {
            {ResizeEdge::North, GDK_WINDOW_EDGE_NORTH},
            {ResizeEdge::South, GDK_WINDOW_EDGE_SOUTH},
            {ResizeEdge::East, GDK_WINDOW_EDGE_EAST},
            {ResizeEdge::West, GDK_WINDOW_EDGE_WEST},
            {ResizeEdge::NorthEast, GDK_WINDOW_EDGE_NORTH_EAST},
            {ResizeEdge::NorthWest, GDK_WINDOW_EDGE_NORTH_WEST},
            {ResizeEdge::SouthEast, GDK_WINDOW_EDGE_SOUTH_EAST},
            {ResizeEdge::SouthWest, GDK_WINDOW_EDGE_SOUTH_WEST},
        };
        const auto from = drag_start(window_.get());
        if (!from) return;
        if (from->button_up) {
            if (cfg_.resizable)
                follow_pointer(window_.get(), cfg_, from->dx, from->dy, edges.at(edge));
        } else if (from->pressed_on_view) {
            if (cfg_.resizable)
                drag_with_pointer(window_.get(), webview_->widget(), cfg_, *from, edges.at(edge));
        } else {
            gtk_window_begin_resize_drag(GTK_WINDOW(window_.get()), edges.at(edge), from->button,
                                         from->x, from->y, from->time);
        }
    }
    bool is_minimized() override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
    bool is_maximized() override { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
    bool is_focused() override { return gtk_window_is_active(GTK_WINDOW(window_.get())); }
    double scale_factor() override { return gtk_widget_get_scale_factor(window_.get()); }
    base::PhysicalPosition outer_position() override {
        int s = gtk_widget_get_scale_factor(window_.get());
        if (GdkWindow* gw = gtk_widget_get_window(window_.get())) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return {r.x * s, r.y * s};
        }
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
        return {x * s, y * s};
    }
    base::PhysicalPosition inner_position() override {
        int s = gtk_widget_get_scale_factor(window_.get());
        int x = 0, y = 0;
        if (GdkWindow* gw = gtk_widget_get_window(window_.get())) gdk_window_get_origin(gw, &x, &y);
        return {x * s, y * s};
    }
    base::PhysicalSize outer_size() override {
        int s = gtk_widget_get_scale_factor(window_.get());
        if (GdkWindow* gw = gtk_widget_get_window(window_.get())) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return {static_cast<std::uint32_t>(r.width * s),
                    static_cast<std::uint32_t>(r.height * s)};
        }
        return inner_size();
    }
    base::PhysicalSize inner_size() override {
        int s = gtk_widget_get_scale_factor(window_.get());
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window_.get()), &w, &h);
        return {static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
    }
    std::string title() override {
        const char* t = gtk_window_get_title(GTK_WINDOW(window_.get()));
        return t ? t : "";
    }
    std::optional<base::MonitorInfo> current_monitor() override {
        GdkWindow* gw = gtk_widget_get_window(window_.get());
        if (!gw) return std::nullopt;
        GdkMonitor* m =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(window_.get()), gw);
        if (!m) return std::nullopt;
        return monitor_info(m);
    }
    void eval(const std::string& script) override {
        if (!destroyed_) webview_->eval(script);
    }
    void eval_async(const std::string& body,
                    std::function<void(base::Result<std::string>)> done) override {
        webview_->eval_async(body, std::move(done));
    }
    void reload() override { webview_->reload(); }
    std::string url() override { return webview_->url(); }
    void set_backdrop(std::shared_ptr<const Backdrop> backdrop) override {
        backdrop_->drop(/*keep_for_next=*/!destroyed_);
        if (destroyed_ || !backdrop) return;
        backdrop_->paint(std::move(backdrop));
    }
    base::Result<FrozenScreen> freeze_screen(std::int32_t origin_x, std::int32_t origin_y,
                                             std::uint32_t width, std::uint32_t height,
                                             const std::vector<base::ScreenArea>& areas) override {
        backdrop_->drop(/*keep_for_next=*/!destroyed_);
        if (destroyed_) return base::err("the window is gone");
        return backdrop_->freeze(origin_x, origin_y, width, height, areas);
    }
    void clear_backdrop_area(const base::ScreenArea& area) override {
        if (!destroyed_) backdrop_->clear_area(area);
    }
    void set_backdrop_mask(const std::optional<base::ScreenArea>& hole,
                           const BackdropMarks& marks) override {
        if (!destroyed_) backdrop_->set_mask(hole, marks, /*now=*/true);
    }
    void* native_window() override { return destroyed_ ? nullptr : window_.get(); }
    void keep_below(void* dialog_ptr) override {
        auto* dialog = static_cast<GtkWidget*>(dialog_ptr);
        if (destroyed_ || !cfg_.overlay || !dialog || !GTK_IS_WINDOW(dialog)) return;
        forget_dialog();
        dialog_ = dialog;
        g_object_add_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
        // Above the other always-on-top windows as well, as the overlay was; where the user
        // works rather than in the middle of a desktop that may span several monitors.
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
        dialog_signals_.connect(dialog, "map-event", G_CALLBACK(on_dialog_mapped), this);
        dialog_signals_.connect(dialog, "unmap", G_CALLBACK(on_dialog_unmapped), this);
        release_grab();
    }

  private:
    void present() {
        if (dialog_) {
            stay_below_dialog();
            gtk_window_present(GTK_WINDOW(dialog_));
            return;
        }
        GdkWindow* gw = gtk_widget_get_window(window_.get());
        guint32 now = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
        gtk_window_present_with_time(GTK_WINDOW(window_.get()), now);
        if (gw) gdk_window_focus(gw, now);
    }

    // Override-redirect overlays get no focus from the window manager: they take the X input
    // focus themselves and grab the keyboard. The grab fails while another client holds the
    // keyboard (the passive grab of the global shortcut that opened the overlay lasts until its
    // key is released), so it is tried again until it holds, for a bounded time; meanwhile the
    // focus brings the keys to the overlay.
    void grab_keyboard() {
        GdkWindow* gw = gtk_widget_get_window(window_.get());
        if (!gw || dialog_) return;
        const unsigned long before = x11::take_input_focus(gw);
        if (!focus_taken_) {
            focus_taken_ = true;
            focus_before_ = before;
        }
        if (try_grab()) {
            stop_grab_retry();
            return;
        }
        if (grab_retry_) return;
        grab_deadline_ = g_get_monotonic_time() + kGrabRetryForUs;
        grab_retry_ = g_timeout_add(kGrabRetryMs, retry_grab, this);
    }
    bool try_grab() {
        GdkWindow* gw = gtk_widget_get_window(window_.get());
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_.get()));
        if (!gw || !seat) return false;
        grab_status_ = gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr,
                                     nullptr, nullptr);
        grabbed_ = grab_status_ == GDK_GRAB_SUCCESS;
        return grabbed_;
    }
    static gboolean retry_grab(gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->destroyed_ || !gtk_widget_get_visible(self->window_.get()) || self->try_grab()) {
            self->grab_retry_ = 0;
            return G_SOURCE_REMOVE;
        }
        if (g_get_monotonic_time() < self->grab_deadline_) return G_SOURCE_CONTINUE;
        base::log::warn(kTarget, "keyboard grab of {} failed ({}) for {} s", self->cfg_.label,
                        int(self->grab_status_), kGrabRetryForUs / G_USEC_PER_SEC);
        self->grab_retry_ = 0;
        return G_SOURCE_REMOVE;
    }
    void stop_grab_retry() {
        if (grab_retry_) g_source_remove(grab_retry_);
        grab_retry_ = 0;
    }
    void release_grab() {
        stop_grab_retry();
        if (!grabbed_) return;
        if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_.get())))
            gdk_seat_ungrab(seat);
        grabbed_ = false;
    }
    // The keyboard goes back where it was before the overlay took it.
    void let_keyboard_go() {
        release_grab();
        if (!focus_taken_) return;
        focus_taken_ = false;
        if (GdkWindow* gw = gtk_widget_get_window(window_.get()))
            x11::give_back_input_focus(gw, focus_before_);
    }

    // The dialog of keep_below.
    void forget_dialog() {
        if (!dialog_) return;
        dialog_signals_.disconnect_all();
        g_object_remove_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
        dialog_ = nullptr;
    }
    void stay_below_dialog() {
        GdkWindow* own = gtk_widget_get_window(window_.get());
        GdkWindow* above = dialog_ ? gtk_widget_get_window(dialog_) : nullptr;
        if (own && above && gtk_widget_get_mapped(dialog_)) x11::stack_below(own, above);
    }
    static gboolean on_dialog_mapped(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        static_cast<GtkWindowImpl*>(self_ptr)->stay_below_dialog();
        return FALSE;
    }
    // The overlay is on top again and takes the keyboard back.
    static void on_dialog_unmapped(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        self->forget_dialog();
        if (!self->destroyed_ && gtk_widget_get_visible(self->window_.get()) &&
            !self->ignore_cursor_)
            self->set_focus();
    }

    // A view hidden while a mouse button is held never sees the button's release (the server
    // sends it to whatever lies below), keeps it pressed, and then takes the next opening's
    // press and keys for a drag of its own. It is told of the release before the window goes.
    void release_held_buttons() {
        GtkWidget* view = webview_->widget();
        GdkWindow* gw = gtk_widget_get_window(view);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_.get()));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!gw || !pointer || !gtk_widget_get_mapped(view)) return;
        double x = 0, y = 0;
        GdkModifierType mask{};
        gdk_window_get_device_position_double(gw, pointer, &x, &y, &mask);
        for (guint button = 1; button <= 5; ++button) {
            const auto bit = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (button - 1));
            if (!(mask & bit)) continue;
            GdkEvent* ev = gdk_event_new(GDK_BUTTON_RELEASE);
            ev->button.window = GDK_WINDOW(g_object_ref(gw));
            ev->button.send_event = TRUE;
            ev->button.time = GDK_CURRENT_TIME;
            ev->button.x = x;
            ev->button.y = y;
            ev->button.state = mask;
            ev->button.button = button;
            int root_x = 0, root_y = 0;
            gdk_window_get_root_coords(gw, static_cast<int>(x), static_cast<int>(y), &root_x,
                                       &root_y);
            ev->button.x_root = root_x;
            ev->button.y_root = root_y;
            gdk_event_set_device(ev, pointer);
            gtk_widget_event(view, ev);
            gdk_event_free(ev);
            mask = static_cast<GdkModifierType>(mask & ~bit);
        }
    }

    // Every window is resizable for GTK, and a fixed-size one is held at its size by its
    // geometry hints (the window manager may not change it; the program may, both ways). GTK's
    // own fixed size follows the content's natural size, which for a web view is the size it
    // has: such a window grew with a larger size but never shrank.
    void apply_size(double w, double h) {
        width_ = w;
        height_ = h;
        gtk_widget_set_size_request(webview_->widget(), -1, -1);
        gtk_window_set_resizable(GTK_WINDOW(window_.get()), TRUE);
        if (cfg_.resizable)
            gtk_window_set_default_size(GTK_WINDOW(window_.get()), static_cast<int>(w),
                                        static_cast<int>(h));
        apply_hints();
        gtk_window_resize(GTK_WINDOW(window_.get()), static_cast<int>(w), static_cast<int>(h));
    }

    void apply_hints() {
        GdkGeometry g{};
        int mask = 0;
        if (!cfg_.resizable) {
            g.min_width = g.max_width = static_cast<int>(width_);
            g.min_height = g.max_height = static_cast<int>(height_);
            mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
        } else {
            if (cfg_.min_width || cfg_.min_height) {
                g.min_width = static_cast<int>(cfg_.min_width.value_or(0));
                g.min_height = static_cast<int>(cfg_.min_height.value_or(0));
                mask |= GDK_HINT_MIN_SIZE;
            }
            if (cfg_.max_width || cfg_.max_height) {
                g.max_width = static_cast<int>(cfg_.max_width.value_or(G_MAXSHORT));
                g.max_height = static_cast<int>(cfg_.max_height.value_or(G_MAXSHORT));
                mask |= GDK_HINT_MAX_SIZE;
            }
        }
        // Also without a mask: a window made resizable again drops its fixed size.
        gtk_window_set_geometry_hints(GTK_WINDOW(window_.get()), nullptr, &g,
                                      static_cast<GdkWindowHints>(mask));
    }

    static void on_realize(GtkWidget* w, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        GdkWindow* gw = gtk_widget_get_window(w);
        if (!gw) return;
        int fn = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
        if (self->cfg_.resizable) fn |= GDK_FUNC_RESIZE;
        if (self->cfg_.minimizable) fn |= GDK_FUNC_MINIMIZE;
        if (self->cfg_.maximizable && self->cfg_.resizable) fn |= GDK_FUNC_MAXIMIZE;
        gdk_window_set_functions(gw, static_cast<GdkWMFunction>(fn));
    }

    static gboolean on_view_drawn(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->shape_) self->shape_->view_drawn(cr);
        return FALSE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        WindowEvent e{WindowEventKind::CloseRequested};
        if (self->on_event_) self->on_event_(e);
        if (!e.close_prevented) self->destroy();
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->destroyed_) return;
        self->destroyed_ = true;
        WindowEvent e{WindowEventKind::Destroyed};
        if (self->on_event_) self->on_event_(e);
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        WindowEvent e{WindowEventKind::Focused};
        if (self->on_event_) self->on_event_(e);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        WindowEvent e{WindowEventKind::Blurred};
        if (self->on_event_) self->on_event_(e);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        int s = gtk_widget_get_scale_factor(w);
        base::PhysicalPosition pos{ev->x * s, ev->y * s};
        base::PhysicalSize size{static_cast<std::uint32_t>(ev->width * s),
                                static_cast<std::uint32_t>(ev->height * s)};
        if (self->on_event_) {
            if (!(pos == self->last_pos_)) {
                WindowEvent e{WindowEventKind::Moved};
                e.position = pos;
                self->on_event_(e);
            }
            if (!(size == self->last_size_)) {
                if (self->shape_) self->shape_->update();
                WindowEvent e{WindowEventKind::Resized};
                e.size = size;
                self->on_event_(e);
            }
        }
        self->last_pos_ = pos;
        self->last_size_ = size;
        return FALSE;
    }

    static gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self_ptr) {
        static_cast<GtkWindowImpl*>(self_ptr)->state_ = ev->new_window_state;
        return FALSE;
    }

    WindowConfig cfg_;
    std::function<void(WindowEvent&)> on_event_;
    GObjectPtr<GtkWidget> window_;
    std::unique_ptr<Webview> webview_;
    double width_ = 0, height_ = 0;
    bool destroyed_ = false;
    std::string held_url_;  // the page that waits for load_held_page
    bool grabbed_ = false;
    GtkWidget* dialog_ = nullptr;  // see keep_below; a weak pointer
    SignalConnections dialog_signals_;
    std::unique_ptr<WindowShape> shape_;  // transparent windows other than the overlays
    bool unseen_ = false;                 // mapped by map_unseen, not shown yet
    // The live desktop (set_live_desktop): what the page paints, as last looked at; the look;
    // the dimming below the window, while a compositor runs; the compositor watch.
    RegionPtr live_painted_;
    std::unique_ptr<WindowShape> live_shape_;
    std::unique_ptr<DimLayer> dim_;
    double live_dim_ = 0;
    gulong composited_watch_ = 0;
    std::unique_ptr<BackdropPainter> backdrop_;
    GdkGrabStatus grab_status_ = GDK_GRAB_SUCCESS;
    guint grab_retry_ = 0;  // the source that tries the grab again
    gint64 grab_deadline_ = 0;
    bool focus_taken_ = false;             // the overlay took the X focus
    unsigned long focus_before_ = 0;       // and from this window
    bool ignore_cursor_ = false;           // the mouse passes through to the windows below
    std::vector<base::ScreenArea> holes_;  // cut out of the window's shape (device pixels)
    int state_ = 0;
    base::PhysicalPosition last_pos_{INT32_MIN, INT32_MIN};
    base::PhysicalSize last_size_{0, 0};
    SignalConnections signals_;  // of the window and its view
};

}  // namespace

base::MonitorInfo monitor_info(GdkMonitor* m) {
    base::MonitorInfo info;
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int scale = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    info.position = {g.x * scale, g.y * scale};
    info.size = {static_cast<std::uint32_t>(g.width * scale),
                 static_cast<std::uint32_t>(g.height * scale)};
    info.scale_factor = scale;
    return info;
}

CreatedWindow create_window(WebKitWebContext* context, const WindowConfig& config,
                            const WebviewSetup& setup, WindowHooks hooks, WebKitWebView* related) {
    auto impl = std::make_unique<GtkWindowImpl>(context, config, setup, std::move(hooks), related);
    WebKitWebView* view = impl->view();
    return {std::move(impl), view};
}

}  // namespace fw::gtk
