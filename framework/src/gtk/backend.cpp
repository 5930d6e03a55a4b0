// GTK 3 + WebKitGTK 4.1 backend: the main loop, the web context with our schemes, windows by
// label, cursor and monitors. Everything here runs on the main thread, where GTK lives, except
// Backend::post, which any thread may call.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "base/log.hpp"
#include "fw/gtk.hpp"
#include "gobject_ptr.hpp"
#include "scheme.hpp"
#include "window.hpp"

namespace fw::gtk {

namespace {

constexpr const char* kTarget = "fw::gtk";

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

// What the web processes that WebKit starts from here on inherit (a process reads both
// variables when it starts, so ours, running already, keeps its own settings):
// - Layers are painted by the processor instead of through GL. On a software-only GL the GPU
//   painting kept textures and contexts of its own for the composited views: about 40 MB more
//   at start and 80 MB more after 10 to 40 openings of a 4480x1440 overlay, and the overlay's
//   first frame came no sooner. A value the user set stays.
// - malloc's threshold is fixed at glibc's initial 128 KiB. The adaptive one rises to the
//   largest block freed (a 25 MB texture of the overlay), and then every tile and staging copy
//   below it comes from the arenas, which keep what the busiest frame needed: the web process's
//   main arena grew from 10 to 75 MB over 20 openings; fixed, it stays at 8 MB. Other children
//   of ours inherit it too, where it only fixes that threshold. A threshold the user chose stays.
// - Media elements send their sound through WebKit's one audio mixer. Without it each player
//   plays into a sound-server stream of its own and runs on that stream's clock; PulseAudio's
//   client library (16.1) lets the clock of a corked stream run on, and a player's stream waits
//   corked from its first frame and after every seek while paused. Pressing play after such a
//   wait put the first sound as far ahead as the wait had lasted, and the picture stood still
//   that long (a video shown for 8 s played after 8 s). Behind the mixer the players run on the
//   system clock. A value the user set stays.
void prepare_web_process_environment() {
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    g_setenv("WEBKIT_GST_ENABLE_AUDIO_MIXER", "1", FALSE);
    constexpr std::string_view kThreshold = "glibc.malloc.mmap_threshold";
    const char* current = g_getenv("GLIBC_TUNABLES");
    std::string value = current ? current : "";
    if (value.find(kThreshold) != std::string::npos) return;
    if (!value.empty()) value += ':';
    value += std::string(kThreshold) + "=131072";
    g_setenv("GLIBC_TUNABLES", value.c_str(), TRUE);
}

// ---- backend ------------------------------------------------------------------------------

class GtkBackend final : public Backend {
  public:
    explicit GtkBackend(Options options) : options_(std::move(options)) {}

    base::Status init(const BackendInit& init) override {
        main_thread_ = std::this_thread::get_id();
        if (!gtk_init_check(nullptr, nullptr)) return base::err("cannot open the display");
        g_set_application_name(init.app_name.c_str());
        g_set_prgname(init.app_id.c_str());
        prepare_web_process_environment();

        GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", options_.data_dir.empty() ? nullptr : options_.data_dir.c_str(),
            "base-cache-directory",
            options_.cache_dir.empty() ? nullptr : options_.cache_dir.c_str(), nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
        webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

        schemes_ = init.schemes;
        register_schemes(context_.get(), schemes_);
        if (init.default_icon && !init.default_icon->rgba.empty()) {
            const Icon& icon = *init.default_icon;
            icon_bytes_ = icon.rgba;
            GObjectPtr<GdkPixbuf> pb(gdk_pixbuf_new_from_data(
                icon_bytes_.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
            gtk_window_set_default_icon(pb.get());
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

    void run_until(const std::function<bool()>& done) override {
        while (!done()) g_main_context_iteration(nullptr, TRUE);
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
        auto created = gtk::create_window(context_.get(), config, setup, std::move(hooks), related);
        views_[label] = created.view;
        return std::move(created.window);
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
    std::vector<SchemeHandler> schemes_;  // addresses handed to WebKit: never resized after init
    std::vector<std::uint8_t> icon_bytes_;
    std::map<std::string, WebKitWebView*> views_;
    bool running_ = false;
    GObjectPtr<WebKitWebContext> context_;  // last: goes before the schemes it serves
};

}  // namespace

std::unique_ptr<Backend> make_backend(Options options) {
    return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace fw::gtk
