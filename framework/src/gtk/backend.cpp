// GTK 3 + WebKitGTK 4.1 backend. Everything here runs on the main thread, where GTK lives,
// except Backend::post, which any thread may call.
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "fw/gtk.hpp"
#include "screen_freeze.hpp"
#include "shm_upload.hpp"
#include "view_input.hpp"
#include "window_shape.hpp"
#include "x11_window.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kTarget = "fw::gtk";
constexpr const char* kLabelKey = "kelvo-label";
// How often and for how long an overlay tries again to grab the keyboard.
constexpr guint kGrabRetryMs = 10;
constexpr gint64 kGrabRetryForUs = 3 * G_USEC_PER_SEC;

// ---- schemes ------------------------------------------------------------------------------

GInputStream* stream_for(const SchemeResponse& r, gint64& length) {
    if (r.file) {
        const auto& f = *r.file;
        std::error_code ec;
        auto size = std::filesystem::file_size(f.path, ec);
        if (ec) return nullptr;
        // An open-ended slice streams from the file; a slice that ends before the end of the
        // file is read (these are short: the ranges a media element asks for).
        if (f.offset + f.length == size) {
            GFile* file = g_file_new_for_path(f.path.c_str());
            GFileInputStream* in = g_file_read(file, nullptr, nullptr);
            g_object_unref(file);
            if (!in) return nullptr;
            if (f.offset && !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(f.offset),
                                             G_SEEK_SET, nullptr, nullptr)) {
                g_object_unref(in);
                return nullptr;
            }
            length = static_cast<gint64>(f.length);
            return G_INPUT_STREAM(in);
        }
        std::ifstream in(f.path, std::ios::binary);
        if (!in) return nullptr;
        in.seekg(static_cast<std::streamoff>(f.offset));
        auto* buf = static_cast<char*>(g_malloc(f.length ? f.length : 1));
        in.read(buf, static_cast<std::streamsize>(f.length));
        if (static_cast<std::uint64_t>(in.gcount()) != f.length) {
            g_free(buf);
            return nullptr;
        }
        length = static_cast<gint64>(f.length);
        return g_memory_input_stream_new_from_data(buf, static_cast<gssize>(f.length), g_free);
    }
    length = static_cast<gint64>(r.body.size());
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return s;
}

void on_scheme_request(WebKitURISchemeRequest* req, gpointer data) {
    auto* handler = static_cast<SchemeHandler*>(data);
    SchemeRequest r;
    r.scheme = webkit_uri_scheme_request_get_scheme(req);
    r.uri = webkit_uri_scheme_request_get_uri(req);
    // The path as sent, still percent-encoded: the serving rules decode it themselves.
    if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        r.path = g_uri_get_path(uri);
        g_uri_unref(uri);
    } else {
        r.path = webkit_uri_scheme_request_get_path(req);
    }
    if (const char* m = webkit_uri_scheme_request_get_http_method(req)) r.method = m;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req)) {
        soup_message_headers_foreach(
            h,
            [](const char* name, const char* value, gpointer out) {
                static_cast<Headers*>(out)->emplace_back(name, value);
            },
            &r.headers);
    }
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req)) {
        if (auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey)))
            r.webview_label = label;
    }

    SchemeResponse resp;
    try {
        resp = handler->handle(r);
    } catch (const std::exception& e) {
        resp = SchemeResponse::error(500, e.what());
    }
    gint64 length = 0;
    GInputStream* stream = stream_for(resp, length);
    if (!stream) {
        resp = SchemeResponse::error(404, "cannot read " + r.path);
        stream = stream_for(resp, length);
    }
    WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(out, static_cast<guint>(resp.status),
                                          http_reason_phrase(resp.status));
    std::string mime = resp.mime.empty() ? "application/octet-stream" : resp.mime;
    webkit_uri_scheme_response_set_content_type(out, mime.c_str());
    // Without an explicit header, fetch() in the page sees no content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", mime.c_str());
    for (auto& [k, v] : resp.headers) soup_message_headers_replace(headers, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(out, headers);
    webkit_uri_scheme_request_finish_with_response(req, out);
    g_object_unref(out);
    g_object_unref(stream);
}

// ---- posting to the main loop -------------------------------------------------------------

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (const std::exception& e) {
        base::log::error(kTarget, "a main-thread task failed: {}", e.what());
    }
    return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// ---- windows ------------------------------------------------------------------------------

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

class GtkWindowImpl final : public WindowImpl {
  public:
    GtkWindowImpl(WebKitWebContext* ctx, const WindowConfig& cfg, const WebviewSetup& setup,
                  WindowHooks hooks, WebKitWebView* related)
        : cfg_(cfg), hooks_(std::move(hooks)) {
        window_ = gtk_window_new(cfg.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
        gtk_window_set_decorated(GTK_WINDOW(window_), cfg.decorations);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), cfg.skip_taskbar);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), cfg.skip_taskbar);
        gtk_window_set_keep_above(GTK_WINDOW(window_), cfg.always_on_top);
        gtk_window_set_keep_below(GTK_WINDOW(window_), cfg.always_on_bottom);
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), cfg.focus);
        gtk_window_set_accept_focus(GTK_WINDOW(window_), cfg.focus || cfg.overlay);
        if (cfg.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window_));
        if (cfg.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window_);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
                gtk_widget_set_visual(window_, rgba);
            gtk_widget_set_app_paintable(window_, TRUE);
        }

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // Each view has its own content manager: a script message does not say which view sent
        // it, so the manager does.
        g_signal_connect(ucm, "script-message-received::kelvo", G_CALLBACK(on_script_message),
                         this);
        // The handler exists only in the bridge's own script world, and the only script that
        // ever runs there is the relay, in the top frame of our own pages: no other frame and
        // no page script can post to it directly.
        const std::string world = setup.bridge_world.empty() ? "kelvo-bridge" : setup.bridge_world;
        webkit_user_content_manager_register_script_message_handler_in_world(ucm, "kelvo",
                                                                             world.c_str());
        // Page-side helpers of the window layer (input order, shape, first frame) post in the
        // page's own world: they steer only how this window is shown, never native commands.
        g_signal_connect(ucm, "script-message-received::kelvoInput", G_CALLBACK(on_input_message),
                         this);
        webkit_user_content_manager_register_script_message_handler(ucm, "kelvoInput");
        g_signal_connect(ucm, "script-message-received::kelvoShape", G_CALLBACK(on_shape_message),
                         this);
        webkit_user_content_manager_register_script_message_handler(ucm, "kelvoShape");
        g_signal_connect(ucm, "script-message-received::kelvoPainted",
                         G_CALLBACK(on_painted_message), this);
        webkit_user_content_manager_register_script_message_handler(ucm, "kelvoPainted");
        const char* allow[] = {"kelvo://*/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(setup.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        if (!setup.relay_script.empty()) {
            WebKitUserScript* relay = webkit_user_script_new_for_world(
                setup.relay_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr);
            webkit_user_content_manager_add_script(ucm, relay);
            webkit_user_script_unref(relay);
        }

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_page_cache(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings,
                                                    g_getenv("KELVO_DEVTOOLS") != nullptr);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
        if (cfg.user_agent) webkit_settings_set_user_agent(settings, cfg.user_agent->c_str());
        webkit_settings_set_hardware_acceleration_policy(
            settings, cfg.accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        if (related) {
            view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", ucm, "settings", settings,
                                                 nullptr));
        } else {
            view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx,
                                                 "user-content-manager", ucm, "settings", settings,
                                                 nullptr));
        }
        // Both are held until this object goes: destroying the window finalises its view (and
        // with it the content manager) while their handlers still carry this object, and the
        // destructor must be able to disconnect them.
        g_object_ref_sink(view_);
        ucm_ = ucm;
        g_object_unref(settings);
        g_object_set_data_full(G_OBJECT(view_), kLabelKey, g_strdup(cfg.label.c_str()), g_free);
        if (cfg.transparent) {
            GdkRGBA clear = {0, 0, 0, 0};
            webkit_web_view_set_background_color(view_, &clear);
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        watch_view_input(window_, GTK_WIDGET(view_));
        // The overlays paint the frozen desktop under their page themselves.
        if (cfg.transparent && !cfg.overlay) shape_ = std::make_unique<WindowShape>(window_, view_);

        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                         this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
        g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
        g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw_backdrop), this);
        g_signal_connect_after(view_, "draw", G_CALLBACK(on_view_drawn), this);

        apply_size(cfg.width, cfg.height);
        apply_hints();
        if (cfg.center) {
            center();
        } else if (cfg.x && cfg.y) {
            gtk_window_move(GTK_WINDOW(window_), static_cast<int>(*cfg.x),
                            static_cast<int>(*cfg.y));
        }
        gtk_widget_show(GTK_WIDGET(view_));
        // A hidden window still loads its page, so hidden panels are ready when shown.
        gtk_widget_realize(window_);
        webkit_web_view_load_uri(view_, setup.url.c_str());
        if (cfg.maximized) gtk_window_maximize(GTK_WINDOW(window_));
        if (cfg.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
        if (cfg.visible) show();
    }

    ~GtkWindowImpl() override {
        shape_.reset();
        forget_dialog();
        stop_grab_retry();
        drop_backdrop();
        if (spare_surface_) cairo_surface_destroy(spare_surface_);
        if (window_) {
            g_signal_handlers_disconnect_by_data(window_, this);
            if (view_) g_signal_handlers_disconnect_by_data(view_, this);
            if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
            if (!destroyed_) gtk_widget_destroy(window_);
            g_object_unref(window_);
        }
        if (view_) g_object_unref(view_);
        if (ucm_) g_object_unref(ucm_);
    }

    WebKitWebView* view() const { return view_; }

    void show() override {
        if (destroyed_) return;
        // With a backdrop the server paints the window the moment it maps. Mapping the page's
        // view can hold the main thread for tens of milliseconds (the web process paints it
        // first), so the view is mapped on the next turn of the loop, after the window.
        const bool view_later = background_set_ && !gtk_widget_get_mapped(window_);
        if (view_later) gtk_widget_set_child_visible(GTK_WIDGET(view_), FALSE);
        if (shape_) shape_->hold();
        gtk_widget_show(window_);
        if (shape_) shape_->update();
        if (cfg_.focus || cfg_.overlay) present();
        if (cfg_.overlay && !ignore_cursor_) grab_keyboard();
        if (view_later) {
            gdk_display_flush(gtk_widget_get_display(window_));
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer view) -> gboolean {
                    gtk_widget_set_child_visible(GTK_WIDGET(view), TRUE);
                    // Without a new allocation the view keeps believing it is hidden: the web
                    // process neither paints nor runs animation frames.
                    gtk_widget_queue_resize(GTK_WIDGET(view));
                    return G_SOURCE_REMOVE;
                },
                g_object_ref(view_), g_object_unref);
        }
    }
    void hide() override {
        if (destroyed_) return;
        release_held_buttons();
        let_keyboard_go();
        forget_view_input(window_);
        gtk_widget_hide(window_);
        drop_backdrop();
    }
    void destroy() override {
        if (destroyed_) return;
        let_keyboard_go();
        gtk_widget_destroy(window_);
    }
    void set_focus() override {
        if (destroyed_) return;
        present();
        if (cfg_.overlay && !ignore_cursor_) grab_keyboard();
    }
    void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
    void unminimize() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
    void maximize() override { gtk_window_maximize(GTK_WINDOW(window_)); }
    void unmaximize() override { gtk_window_unmaximize(GTK_WINDOW(window_)); }
    void center() override {
        GdkDisplay* display = gtk_widget_get_display(window_);
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        if (!m) m = gdk_display_get_monitor(display, 0);
        if (!m) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(m, &area);
        int w = static_cast<int>(width_), h = static_cast<int>(height_);
        gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2,
                        area.y + (area.height - h) / 2);
    }
    void set_title(const std::string& title) override {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }
    void set_size(base::LogicalSize size) override {
        apply_size(size.width, size.height);
        apply_hints();
    }
    void set_physical_size(base::PhysicalSize size) override {
        double s = scale_factor();
        set_size({size.width / s, size.height / s});
    }
    void set_position(base::PhysicalPosition pos) override {
        double s = scale_factor();
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::floor(pos.x / s)),
                        static_cast<int>(std::floor(pos.y / s)));
    }
    void set_always_on_top(bool on) override {
        cfg_.always_on_top = on;
        gtk_window_set_keep_above(GTK_WINDOW(window_), on);
    }
    void set_skip_taskbar(bool skip) override {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), skip);
    }
    void set_ignore_cursor_events(bool ignore) override {
        ignore_cursor_ = ignore;
        // An overlay that lets the mouse through to the windows below (a recording in progress)
        // lets the keyboard go to them too; it takes it back when it catches the mouse again.
        if (cfg_.overlay) {
            if (ignore)
                let_keyboard_go();
            else if (!destroyed_ && gtk_widget_get_visible(window_))
                grab_keyboard();
        }
        apply_shapes();
    }
    void set_shape_holes(const std::vector<base::ScreenArea>& holes) override {
        holes_.clear();
        for (const auto& h : holes)
            if (h.width > 0 && h.height > 0) holes_.push_back(h);
        apply_shapes();
        // The server has the new shape when this returns: a capture of the screen made next, on
        // another connection, sees what lies under the holes.
        if (!destroyed_) gdk_display_sync(gtk_widget_get_display(window_));
    }
    // The bounding shape (the window less the hole) and the input shape (that, or nothing while
    // the mouse passes through).
    void apply_shapes() {
        GdkWindow* gw = gtk_widget_get_window(window_);
        if (destroyed_ || !gw) return;
        cairo_region_t* shape = nullptr;
        if (!holes_.empty()) {
            const double s = gtk_widget_get_scale_factor(window_);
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
        gdk_window_shape_combine_region(gw, shape, 0, 0);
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
        apply_hints();
    }
    void start_dragging() override {
        const auto from = drag_start();
        if (!from) return;
        if (from->catch_up) follow_pointer(from->dx, from->dy, std::nullopt);
        if (from->button_up) return;
        gtk_window_begin_move_drag(GTK_WINDOW(window_), from->button, from->x, from->y, from->time);
    }
    bool is_visible() override { return !destroyed_ && gtk_widget_get_visible(window_); }
    bool is_fullscreen() override { return state_ & GDK_WINDOW_STATE_FULLSCREEN; }
    bool is_resizable() override { return cfg_.resizable; }
    bool is_always_on_top() override { return cfg_.always_on_top; }
    bool is_dark_theme() override {
        GtkSettings* settings = gtk_widget_get_settings(window_);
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
        const auto from = drag_start();
        if (!from) return;
        if (from->catch_up && cfg_.resizable) follow_pointer(from->dx, from->dy, edges.at(edge));
        if (from->button_up) return;
        gtk_window_begin_resize_drag(GTK_WINDOW(window_), edges.at(edge), from->button, from->x,
                                     from->y, from->time);
    }
    bool is_minimized() override { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
    bool is_maximized() override { return state_ & GDK_WINDOW_STATE_MAXIMIZED; }
    bool is_focused() override { return gtk_window_is_active(GTK_WINDOW(window_)); }
    double scale_factor() override { return gtk_widget_get_scale_factor(window_); }
    base::PhysicalPosition outer_position() override {
        int s = gtk_widget_get_scale_factor(window_);
        if (GdkWindow* gw = gtk_widget_get_window(window_)) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return {r.x * s, r.y * s};
        }
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        return {x * s, y * s};
    }
    base::PhysicalPosition inner_position() override {
        int s = gtk_widget_get_scale_factor(window_);
        int x = 0, y = 0;
        if (GdkWindow* gw = gtk_widget_get_window(window_)) gdk_window_get_origin(gw, &x, &y);
        return {x * s, y * s};
    }
    base::PhysicalSize outer_size() override {
        int s = gtk_widget_get_scale_factor(window_);
        if (GdkWindow* gw = gtk_widget_get_window(window_)) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            return {static_cast<std::uint32_t>(r.width * s),
                    static_cast<std::uint32_t>(r.height * s)};
        }
        return inner_size();
    }
    base::PhysicalSize inner_size() override {
        int s = gtk_widget_get_scale_factor(window_);
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
        return {static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
    }
    std::string title() override {
        const char* t = gtk_window_get_title(GTK_WINDOW(window_));
        return t ? t : "";
    }
    std::optional<base::MonitorInfo> current_monitor() override {
        GdkWindow* gw = gtk_widget_get_window(window_);
        if (!gw) return std::nullopt;
        GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gw);
        if (!m) return std::nullopt;
        return monitor_info(m);
    }
    void eval(const std::string& script) override {
        if (destroyed_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    void eval_async(const std::string& body,
                    std::function<void(base::Result<std::string>)> done) override {
        auto* cb = new std::function<void(base::Result<std::string>)>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
            nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                std::unique_ptr<std::function<void(base::Result<std::string>)>> fn(
                    static_cast<std::function<void(base::Result<std::string>)>*>(data));
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(src), res, &error);
                if (!v) {
                    std::string msg = error ? error->message : "script failed";
                    if (error) g_error_free(error);
                    (*fn)(base::err(msg));
                    return;
                }
                std::string json = "null";
                if (!jsc_value_is_undefined(v)) {
                    char* j = jsc_value_to_json(v, 0);
                    if (j) json = j;
                    g_free(j);
                }
                g_object_unref(v);
                (*fn)(json);
            },
            cb);
    }
    void reload() override { webkit_web_view_reload(view_); }
    std::string url() override {
        const char* u = webkit_web_view_get_uri(view_);
        return u ? u : "";
    }
    void set_backdrop(std::shared_ptr<const Backdrop> backdrop) override {
        drop_backdrop();
        if (destroyed_ || !backdrop) return;
        // The surface borrows the pixels; backdrop_ keeps them alive for as long as it exists.
        // Cairo never writes to a source surface, so the const_cast does not break sharing.
        auto* data =
            reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(backdrop->pixels->data()));
        const int w = static_cast<int>(backdrop->width), h = static_cast<int>(backdrop->height);
        cairo_surface_t* image =
            cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, w * 4);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
            base::log::error(kTarget, "the backdrop of {} cannot be painted: {}", cfg_.label,
                             cairo_status_to_string(cairo_surface_status(image)));
            cairo_surface_destroy(image);
            return;
        }
        // Drawing happens in logical units: one backdrop pixel is one device pixel.
        const double s = gtk_widget_get_scale_factor(window_);
        cairo_surface_set_device_scale(image, s, s);
        // Uploaded once into a server-side surface that is also the window's background: the X
        // server paints it the moment the window maps, before the toolkit's first frame, and
        // every later draw is a copy inside the server. The pixels are let go afterwards.
        if (cairo_surface_t* server = server_surface(w, h)) {
            // A desktop-sized frame through the socket costs the server as much as the client.
            if (!upload_by_shared_memory(gtk_widget_get_display(window_), server,
                                         backdrop->pixels->data(), w, h)) {
                cairo_t* cr = cairo_create(server);
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_set_source_surface(cr, image, 0, 0);
                cairo_paint(cr);
                cairo_destroy(cr);
            }
            cairo_surface_flush(server);
            cairo_surface_destroy(image);
            use_as_background(server, w, h);
        } else {
            backdrop_w_ = w / s;
            backdrop_h_ = h / s;
            backdrop_surface_ = image;
            backdrop_ = std::move(backdrop);
        }
        gtk_widget_queue_draw(window_);
    }
    base::Result<FrozenScreen> freeze_screen(std::int32_t origin_x, std::int32_t origin_y,
                                             std::uint32_t width, std::uint32_t height,
                                             const std::vector<base::ScreenArea>& areas) override {
        drop_backdrop();
        if (destroyed_) return base::err("the window is gone");
        const int w = static_cast<int>(width), h = static_cast<int>(height);
        // The last frozen picture's pixmap when nobody reads it any more: a fresh desktop-sized
        // pixmap costs the server more to fault in than the copy itself.
        cairo_surface_t* server = nullptr;
        if (spare_surface_ && cairo_surface_get_reference_count(spare_surface_) == 1 &&
            spare_w_ == w && spare_h_ == h &&
            spare_scale_ == gtk_widget_get_scale_factor(window_)) {
            server = spare_surface_;
        } else {
            if (spare_surface_) cairo_surface_destroy(spare_surface_);
            server = server_surface(w, h);
        }
        spare_surface_ = nullptr;
        if (!server) return base::err("no server-side surface for the backdrop");
        if (auto done = freeze_screen_into(gtk_widget_get_display(window_), server, origin_x,
                                           origin_y, areas);
            !done) {
            cairo_surface_destroy(server);
            return base::err(done.error());
        }
        use_as_background(server, w, h);
        frozen_ = true;
        spare_w_ = w;
        spare_h_ = h;
        spare_scale_ = gtk_widget_get_scale_factor(window_);
        gtk_widget_queue_draw(window_);
        FrozenScreen frozen;
        frozen.drawable = surface_drawable(server);
        frozen.width = width;
        frozen.height = height;
        // The pixmap goes with the last reference, on the main thread (Xlib is not shared with
        // other threads here).
        frozen.hold =
            std::shared_ptr<const void>(cairo_surface_reference(server), [](const void* surface) {
                g_idle_add(
                    [](gpointer s) -> gboolean {
                        cairo_surface_destroy(static_cast<cairo_surface_t*>(s));
                        return G_SOURCE_REMOVE;
                    },
                    const_cast<void*>(surface));
            });
        return frozen;
    }
    void clear_backdrop_area(const base::ScreenArea& area) override {
        if (destroyed_ || !backdrop_surface_ || area.width == 0 || area.height == 0) return;
        const double s = gtk_widget_get_scale_factor(window_);
        cairo_t* cr = cairo_create(backdrop_surface_);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, area.x / s, area.y / s, area.width / s, area.height / s);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(backdrop_surface_);
        GdkRectangle r{static_cast<int>(std::floor(area.x / s)),
                       static_cast<int>(std::floor(area.y / s)),
                       static_cast<int>(std::ceil(area.width / s)) + 1,
                       static_cast<int>(std::ceil(area.height / s)) + 1};
        if (GdkWindow* gw = gtk_widget_get_window(window_))
            gdk_window_invalidate_rect(gw, &r, TRUE);
    }
    void* native_window() override { return destroyed_ ? nullptr : window_; }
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
        g_signal_connect(dialog, "map-event", G_CALLBACK(on_dialog_mapped), this);
        g_signal_connect(dialog, "unmap", G_CALLBACK(on_dialog_unmapped), this);
        release_grab();
    }

  private:
    void present() {
        if (dialog_) {
            stay_below_dialog();
            gtk_window_present(GTK_WINDOW(dialog_));
            return;
        }
        GdkWindow* gw = gtk_widget_get_window(window_);
        guint32 now = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
        gtk_window_present_with_time(GTK_WINDOW(window_), now);
        if (gw) gdk_window_focus(gw, now);
    }

    // Override-redirect overlays get no focus from the window manager: they take the X input
    // focus themselves and grab the keyboard. The grab fails while another client holds the
    // keyboard (the passive grab of the global shortcut that opened the overlay lasts until its
    // key is released), so it is tried again until it holds, for a bounded time; meanwhile the
    // focus brings the keys to the overlay.
    void grab_keyboard() {
        GdkWindow* gw = gtk_widget_get_window(window_);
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
        GdkWindow* gw = gtk_widget_get_window(window_);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        if (!gw || !seat) return false;
        grab_status_ = gdk_seat_grab(seat, gw, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr,
                                     nullptr, nullptr);
        grabbed_ = grab_status_ == GDK_GRAB_SUCCESS;
        return grabbed_;
    }
    static gboolean retry_grab(gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->destroyed_ || !gtk_widget_get_visible(self->window_) || self->try_grab()) {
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
        if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_)))
            gdk_seat_ungrab(seat);
        grabbed_ = false;
    }
    // The keyboard goes back where it was before the overlay took it.
    void let_keyboard_go() {
        release_grab();
        if (!focus_taken_) return;
        focus_taken_ = false;
        if (GdkWindow* gw = gtk_widget_get_window(window_))
            x11::give_back_input_focus(gw, focus_before_);
    }

    // The dialog of keep_below.
    void forget_dialog() {
        if (!dialog_) return;
        g_signal_handlers_disconnect_by_data(dialog_, this);
        g_object_remove_weak_pointer(G_OBJECT(dialog_), reinterpret_cast<gpointer*>(&dialog_));
        dialog_ = nullptr;
    }
    void stay_below_dialog() {
        GdkWindow* own = gtk_widget_get_window(window_);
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
        if (!self->destroyed_ && gtk_widget_get_visible(self->window_) && !self->ignore_cursor_)
            self->set_focus();
    }

    // A view hidden while a mouse button is held never sees the button's release (the server
    // sends it to whatever lies below), keeps it pressed, and then takes the next opening's
    // press and keys for a drag of its own. It is told of the release before the window goes.
    void release_held_buttons() {
        GtkWidget* view = GTK_WIDGET(view_);
        GdkWindow* gw = gtk_widget_get_window(view);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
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

    void apply_size(double w, double h) {
        width_ = w;
        height_ = h;
        if (!cfg_.resizable) {
            // A fixed-size window takes its size from its content.
            gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(w),
                                        static_cast<int>(h));
            gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
        } else {
            gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
            gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
            gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(w),
                                        static_cast<int>(h));
        }
        gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(w), static_cast<int>(h));
    }

    // Where a move or resize the page asks for starts. The page asks from the press it saw, a
    // moment after it: the pointer has gone on by dx, dy since, and the button may be up already.
    // A window manager follows the pointer only from the motion after its grab, so what came
    // before is caught up here and its drag goes on from where the pointer is. Without a window
    // manager the toolkit drags itself: it goes on from the press and takes the release's place
    // as the last. Without a press on the view, the pointer's place now and the primary button.
    struct DragStart {
        guint button = GDK_BUTTON_PRIMARY;
        int x = 0, y = 0;  // root position the drag goes on from
        guint32 time = GDK_CURRENT_TIME;
        int dx = 0, dy = 0;
        bool button_up = false;
        bool catch_up = false;  // the window follows dx, dy first
    };
    std::optional<DragStart> drag_start() {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return std::nullopt;
        GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window_));
        int x = 0, y = 0;
        GdkModifierType mask{};
        gdk_window_get_device_position(root, pointer, &x, &y, &mask);
        DragStart from;
        from.x = x;
        from.y = y;
        const auto press = take_primary_press(window_);
        if (!press) return from;
        from.button = press->button;
        from.time = press->time;
        const auto bit = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (press->button - 1));
        from.button_up = press->released || !(mask & bit);
        const double to_x = press->released ? press->release_x_root : x;
        const double to_y = press->released ? press->release_y_root : y;
        from.dx = static_cast<int>(std::lround(to_x - press->x_root));
        from.dy = static_cast<int>(std::lround(to_y - press->y_root));
        from.catch_up = from.button_up || gdk_x11_screen_supports_net_wm_hint(
                                              gtk_widget_get_screen(window_),
                                              gdk_atom_intern_static_string("_NET_WM_MOVERESIZE"));
        if (!from.catch_up) {
            from.x = static_cast<int>(std::lround(press->x_root));
            from.y = static_cast<int>(std::lround(press->y_root));
        }
        return from;
    }

    // Moves the window by dx, dy, or moves its edge by them. Straight to the server: the window
    // manager's drag that follows reads the window's place when it starts.
    void follow_pointer(int dx, int dy, std::optional<GdkWindowEdge> edge) {
        GdkWindow* gw = gtk_widget_get_window(window_);
        if (!gw || (dx == 0 && dy == 0)) return;
        int x = 0, y = 0;
        gdk_window_get_root_origin(gw, &x, &y);
        if (!edge) {
            gdk_window_move(gw, x + dx, y + dy);
            return;
        }
        const int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
        const bool west = *edge == GDK_WINDOW_EDGE_WEST || *edge == GDK_WINDOW_EDGE_NORTH_WEST ||
                          *edge == GDK_WINDOW_EDGE_SOUTH_WEST;
        const bool east = *edge == GDK_WINDOW_EDGE_EAST || *edge == GDK_WINDOW_EDGE_NORTH_EAST ||
                          *edge == GDK_WINDOW_EDGE_SOUTH_EAST;
        const bool north = *edge == GDK_WINDOW_EDGE_NORTH || *edge == GDK_WINDOW_EDGE_NORTH_WEST ||
                           *edge == GDK_WINDOW_EDGE_NORTH_EAST;
        const bool south = *edge == GDK_WINDOW_EDGE_SOUTH || *edge == GDK_WINDOW_EDGE_SOUTH_WEST ||
                           *edge == GDK_WINDOW_EDGE_SOUTH_EAST;
        const auto clamp = [](int v, std::optional<double> lo, std::optional<double> hi) {
            v = std::max(v, std::max(1, static_cast<int>(lo.value_or(1))));
            return hi ? std::min(v, std::max(1, static_cast<int>(*hi))) : v;
        };
        const int grow_w = east ? dx : west ? -dx : 0;
        const int grow_h = south ? dy : north ? -dy : 0;
        const int new_w = clamp(w + grow_w, cfg_.min_width, cfg_.max_width);
        const int new_h = clamp(h + grow_h, cfg_.min_height, cfg_.max_height);
        gdk_window_move_resize(gw, west ? x + w - new_w : x, north ? y + h - new_h : y, new_w,
                               new_h);
    }

    void apply_hints() {
        if (!cfg_.resizable) return;
        GdkGeometry g{};
        int mask = 0;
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
        if (mask)
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
                                          static_cast<GdkWindowHints>(mask));
    }

    // A surface in the X server of w by h device pixels, like the window's, or null.
    cairo_surface_t* server_surface(int w, int h) {
        GdkWindow* gw = gtk_widget_get_window(window_);
        if (!gw) return nullptr;
        const double s = gtk_widget_get_scale_factor(window_);
        cairo_surface_t* server = gdk_window_create_similar_surface(
            gw, CAIRO_CONTENT_COLOR_ALPHA, static_cast<int>(std::ceil(w / s)),
            static_cast<int>(std::ceil(h / s)));
        if (server && cairo_surface_status(server) == CAIRO_STATUS_SUCCESS) return server;
        if (server) cairo_surface_destroy(server);
        return nullptr;
    }

    // The backdrop becomes the window's background: the server paints it as soon as the window
    // maps. Takes the surface.
    void use_as_background(cairo_surface_t* server, int w, int h) {
        const double s = gtk_widget_get_scale_factor(window_);
        backdrop_w_ = w / s;
        backdrop_h_ = h / s;
        backdrop_surface_ = server;
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(server);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_set_background_pattern(gtk_widget_get_window(window_), pattern);
        G_GNUC_END_IGNORE_DEPRECATIONS
        cairo_pattern_destroy(pattern);
        background_set_ = true;
    }

    void drop_backdrop() {
        if (background_set_) {
            if (GdkWindow* gw = window_ ? gtk_widget_get_window(window_) : nullptr) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                gdk_window_set_background_pattern(gw, nullptr);
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
            background_set_ = false;
        }
        if (backdrop_surface_ && frozen_ && !destroyed_) {
            // Kept for the next freeze (see freeze_screen).
            if (spare_surface_) cairo_surface_destroy(spare_surface_);
            spare_surface_ = backdrop_surface_;
        } else if (backdrop_surface_) {
            cairo_surface_destroy(backdrop_surface_);
        }
        frozen_ = false;
        backdrop_surface_ = nullptr;
        backdrop_.reset();
    }

    // Runs before the window's own handler, which draws the children (the page) over it.
    static gboolean on_draw_backdrop(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (!self->backdrop_surface_) return FALSE;
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, self->backdrop_surface_, 0, 0);
        cairo_rectangle(cr, 0, 0, self->backdrop_w_, self->backdrop_h_);
        cairo_fill(cr);
        cairo_restore(cr);
        return FALSE;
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

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* r,
                                  gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        JSCValue* v = webkit_javascript_result_get_js_value(r);
        if (!jsc_value_is_string(v)) {
            base::log::warn(kTarget, "refused a bridge message that is not text in {}",
                            self->cfg_.label);
            return;
        }
        char* text = jsc_value_to_string(v);
        std::string message = text ? text : "";
        g_free(text);
        if (self->hooks_.on_message) self->hooks_.on_message(std::move(message), self->url());
    }

    // The page took a mouse button's press or release (see view_input.hpp).
    static void on_input_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                 gpointer self_ptr) {
        page_took_button(static_cast<GtkWindowImpl*>(self_ptr)->window_);
    }

    // The page changed what it draws (see window_shape.hpp).
    static void on_shape_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                 gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->shape_) self->shape_->update();
    }

    static gboolean on_view_drawn(GtkWidget*, cairo_t* cr, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->shape_) self->shape_->view_drawn(cr);
        return FALSE;
    }

    // The page has drawn its first frame (see window_shape.hpp).
    static void on_painted_message(WebKitUserContentManager*, WebKitJavascriptResult*,
                                   gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->shape_) self->shape_->painted();
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (ev == WEBKIT_LOAD_FINISHED && self->shape_) self->shape_->update();
        if (!self->hooks_.on_page_load) return;
        const char* uri = webkit_web_view_get_uri(view);
        if (ev == WEBKIT_LOAD_STARTED) self->hooks_.on_page_load(true, uri ? uri : "");
        if (ev == WEBKIT_LOAD_FINISHED) self->hooks_.on_page_load(false, uri ? uri : "");
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d,
                                     WebKitPolicyDecisionType type, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        bool allowed = !self->hooks_.on_navigation ||
                       self->hooks_.on_navigation(
                           uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            webkit_policy_decision_use(d);
        } else {
            webkit_policy_decision_ignore(d);
        }
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;  // pages never open windows of their own
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        return TRUE;  // the webview's own context menu never opens
    }

    // The dialog is kept (referenced) until the hook's done() closes it; WebKit keeps the page's
    // script suspended until then while the main loop runs on.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                     gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (!self->hooks_.on_script_dialog) return FALSE;
        ScriptDialog d;
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT:
                d.kind = ScriptDialog::Kind::Alert;
                break;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                d.kind = ScriptDialog::Kind::Confirm;
                break;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                d.kind = ScriptDialog::Kind::Prompt;
                break;
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                d.kind = ScriptDialog::Kind::BeforeUnload;
                break;
        }
        if (const char* m = webkit_script_dialog_get_message(dialog)) d.message = m;
        if (d.kind == ScriptDialog::Kind::Prompt) {
            if (const char* t = webkit_script_dialog_prompt_get_default_text(dialog))
                d.default_text = t;
        }
        webkit_script_dialog_ref(dialog);
        auto answered = std::make_shared<bool>(false);
        auto kind = d.kind;
        d.done = [dialog, kind, answered](bool confirmed, const std::string& text) {
            if (*answered) return;
            *answered = true;
            if (kind == ScriptDialog::Kind::Confirm || kind == ScriptDialog::Kind::BeforeUnload)
                webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
            else if (kind == ScriptDialog::Kind::Prompt && confirmed)
                webkit_script_dialog_prompt_set_text(dialog, text.c_str());
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        };
        if (!self->hooks_.on_script_dialog(d)) {
            webkit_script_dialog_unref(dialog);
            return FALSE;
        }
        return TRUE;
    }

    static gboolean on_web_process_terminated(WebKitWebView* view,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        base::log::error(kTarget, "the web process of {} ended ({}); reloading", self->cfg_.label,
                         int(reason));
        webkit_web_view_reload(view);
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        WindowEvent e{WindowEventKind::CloseRequested};
        if (self->hooks_.on_event) self->hooks_.on_event(e);
        if (!e.close_prevented) self->destroy();
        return TRUE;
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        if (self->destroyed_) return;
        self->destroyed_ = true;
        WindowEvent e{WindowEventKind::Destroyed};
        if (self->hooks_.on_event) self->hooks_.on_event(e);
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        WindowEvent e{WindowEventKind::Focused};
        if (self->hooks_.on_event) self->hooks_.on_event(e);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        WindowEvent e{WindowEventKind::Blurred};
        if (self->hooks_.on_event) self->hooks_.on_event(e);
        return FALSE;
    }

    static gboolean on_configure(GtkWidget* w, GdkEventConfigure* ev, gpointer self_ptr) {
        auto* self = static_cast<GtkWindowImpl*>(self_ptr);
        int s = gtk_widget_get_scale_factor(w);
        base::PhysicalPosition pos{ev->x * s, ev->y * s};
        base::PhysicalSize size{static_cast<std::uint32_t>(ev->width * s),
                                static_cast<std::uint32_t>(ev->height * s)};
        if (self->hooks_.on_event) {
            if (!(pos == self->last_pos_)) {
                WindowEvent e{WindowEventKind::Moved};
                e.position = pos;
                self->hooks_.on_event(e);
            }
            if (!(size == self->last_size_)) {
                if (self->shape_) self->shape_->update();
                WindowEvent e{WindowEventKind::Resized};
                e.size = size;
                self->hooks_.on_event(e);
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
    WindowHooks hooks_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    double width_ = 0, height_ = 0;
    bool destroyed_ = false;
    bool grabbed_ = false;
    GtkWidget* dialog_ = nullptr;         // see keep_below; a weak pointer
    std::unique_ptr<WindowShape> shape_;  // transparent windows other than the overlays
    GdkGrabStatus grab_status_ = GDK_GRAB_SUCCESS;
    guint grab_retry_ = 0;  // the source that tries the grab again
    gint64 grab_deadline_ = 0;
    bool focus_taken_ = false;                  // the overlay took the X focus
    unsigned long focus_before_ = 0;            // and from this window
    bool ignore_cursor_ = false;                // the mouse passes through to the windows below
    std::vector<base::ScreenArea> holes_;       // cut out of the window's shape (device pixels)
    std::shared_ptr<const Backdrop> backdrop_;  // only while the surface borrows its pixels
    cairo_surface_t* backdrop_surface_ = nullptr;
    bool frozen_ = false;                       // backdrop_surface_ came from freeze_screen
    cairo_surface_t* spare_surface_ = nullptr;  // the last frozen pixmap, for the next freeze
    int spare_w_ = 0, spare_h_ = 0;             // its size in device pixels
    int spare_scale_ = 1;                       // and its scale factor
    double backdrop_w_ = 0, backdrop_h_ = 0;    // logical units
    bool background_set_ = false;
    int state_ = 0;
    base::PhysicalPosition last_pos_{INT32_MIN, INT32_MIN};
    base::PhysicalSize last_size_{0, 0};
};

// ---- backend ------------------------------------------------------------------------------

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(Options options) : options_(std::move(options)) {}

    ~GtkBackend() override {
        if (context_) g_object_unref(context_);
    }

    base::Status init(const BackendInit& init) override {
        main_thread_ = std::this_thread::get_id();
        if (!gtk_init_check(nullptr, nullptr)) return base::err("cannot open the display");
        g_set_application_name(init.app_name.c_str());
        g_set_prgname(init.app_id.c_str());

        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", options_.data_dir.empty() ? nullptr : options_.data_dir.c_str(),
            "base-cache-directory",
            options_.cache_dir.empty() ? nullptr : options_.cache_dir.c_str(), nullptr);
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        schemes_ = init.schemes;
        for (auto& s : schemes_) {
            webkit_web_context_register_uri_scheme(context_, s.scheme.c_str(), on_scheme_request,
                                                   &s, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(security, s.scheme.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.scheme.c_str());
        }
        if (init.default_icon && !init.default_icon->rgba.empty()) {
            const Icon& icon = *init.default_icon;
            icon_bytes_ = icon.rgba;
            GdkPixbuf* pb = gdk_pixbuf_new_from_data(
                icon_bytes_.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
            gtk_window_set_default_icon(pb);
            g_object_unref(pb);
        }
        return {};
    }

    void run(std::function<void()> on_ready) override {
        auto* ready = new std::function<void()>(std::move(on_ready));
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, ready, delete_posted);
        running_ = true;
        gtk_main();
        running_ = false;
    }

    void quit() override {
        if (running_) gtk_main_quit();
    }

    void post(std::function<void()> fn) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                        delete_posted);
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    base::Result<std::unique_ptr<WindowImpl>> create_window(const WindowConfig& config,
                                                            const WebviewSetup& setup,
                                                            WindowHooks hooks) override {
        WebKitWebView* related = nullptr;
        if (!setup.share_process_with.empty()) {
            auto it = views_.find(setup.share_process_with);
            if (it != views_.end()) related = it->second;
        }
        auto label = config.label;
        auto user_destroyed = hooks.on_event;
        // Forget the view when its window goes, so no later window relates to a dead one.
        hooks.on_event = [this, label, user_destroyed](WindowEvent& e) {
            if (e.kind == WindowEventKind::Destroyed) views_.erase(label);
            if (user_destroyed) user_destroyed(e);
        };
        auto impl =
            std::make_unique<GtkWindowImpl>(context_, config, setup, std::move(hooks), related);
        views_[label] = impl->view();
        return std::unique_ptr<WindowImpl>(std::move(impl));
    }

    base::Result<base::PhysicalPositionF> cursor_position() override {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return base::err("no pointer device");
        double x = 0, y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        GdkMonitor* m = gdk_display_get_monitor_at_point(display, int(x), int(y));
        int s = m ? gdk_monitor_get_scale_factor(m) : 1;
        return base::PhysicalPositionF{x * s, y * s};
    }

    std::vector<base::MonitorInfo> monitors() override {
        std::vector<base::MonitorInfo> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
        return out;
    }

    std::optional<base::MonitorInfo> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkMonitor* m = gdk_display_get_primary_monitor(display);
        if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
        if (!m) return std::nullopt;
        return monitor_info(m);
    }

  private:
    Options options_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    std::vector<SchemeHandler> schemes_;  // addresses handed to WebKit: never resized after init
    std::vector<std::uint8_t> icon_bytes_;
    std::map<std::string, WebKitWebView*> views_;
    bool running_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_backend(Options options) {
    return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace fw::gtk
