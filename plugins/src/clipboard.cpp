// The clipboard plug-in over the GTK clipboard. Everything that touches GTK runs on the main
// thread; calls from other threads wait for it there. The offered data lives inside the
// clipboard's owner record until another owner takes over, which GTK reports by clearing it.
//
// PNG pictures are the exception: they are offered by the platform's clipboard owner, which
// serves readers from a connection and a thread of its own. A picture of the screen is megabytes
// that a reader (a clipboard manager at once, a program when it pastes) takes in pieces, each
// one waiting for its owner; through GTK each piece waited for the main loop, which is busiest
// right then (the capture overlay hiding, the copy's toast being built).
#include "plugins/clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

#include "base/log.hpp"
#include "platform/clipboard_owner.hpp"
#include "plugin_support.hpp"

namespace fw::plugins {

namespace {

constexpr const char* kTarget = "fw::plugins::clipboard";
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A PNG stream starts with the signature and the IHDR chunk, whose width and height are not 0.
base::Status check_png(const std::vector<std::uint8_t>& png) {
    if (png.size() < 33 || std::memcmp(png.data(), kPngSignature, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return base::err("the image is not PNG data");
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) |
               (std::uint32_t(png[at + 2]) << 8) | std::uint32_t(png[at + 3]);
    };
    if (be32(16) == 0 || be32(20) == 0) return base::err("the PNG image has no pixels");
    return {};
}

// One clipboard offer: a payload per target, in the order of the target list.
struct Offer {
    std::vector<std::pair<std::string, std::string>> items;
};

void offer_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    auto* offer = static_cast<Offer*>(user);
    if (info >= offer->items.size()) return;
    const auto& [target, bytes] = offer->items[info];
    gtk_selection_data_set(data, gdk_atom_intern(target.c_str(), FALSE), 8,
                           reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
}

void offer_clear(GtkClipboard*, gpointer user) {
    delete static_cast<Offer*>(user);
}

GtkClipboard* clipboard() {
    if (!gdk_display_get_default()) return nullptr;
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

base::Status offer(std::unique_ptr<Offer> o) {
    GtkClipboard* cb = clipboard();
    if (!cb) return base::err("the clipboard is not available: no display");
    std::vector<GtkTargetEntry> targets;
    for (guint i = 0; i < o->items.size(); ++i)
        targets.push_back({const_cast<gchar*>(o->items[i].first.c_str()), 0, i});
    Offer* raw = o.get();
    if (!gtk_clipboard_set_with_data(cb, targets.data(), static_cast<guint>(targets.size()),
                                     offer_get, offer_clear, raw))
        return base::err("the clipboard refused the data");
    static_cast<void>(o.release());  // owned by the clipboard now; offer_clear deletes it
    gtk_clipboard_set_can_store(cb, nullptr, 0);
    return {};
}

class ClipboardPluginImpl final : public ClipboardPlugin {
  public:
    std::string name() const override { return "clipboard-manager"; }

    base::Status setup(const AppHandle& app) override {
        app_ = app;
        if (GdkDisplay* display = gdk_display_get_default())
            display_name_ = gdk_display_get_name(display);
        return {};
    }

    base::Status write_text(const std::string& text) override {
        auto o = std::make_unique<Offer>();
        for (const char* t : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"})
            o->items.emplace_back(t, text);
        return offer_on_main(std::move(o));
    }

    base::Status write_image(const RgbaImage& image) override {
        if (image.width == 0 || image.height == 0) return base::err("the image has no pixels");
        if (image.width > 32767 || image.height > 32767 ||
            image.rgba.size() != std::size_t(image.width) * image.height * 4)
            return base::err(
                fmt::format("the image data ({} bytes) does not match {}x{} RGBA pixels",
                            image.rgba.size(), image.width, image.height));
        auto copy = std::make_shared<std::vector<std::uint8_t>>(image.rgba);
        int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
        return on_main([copy, w, h]() -> base::Status {
            GtkClipboard* cb = clipboard();
            if (!cb) return base::err("the clipboard is not available: no display");
            // The pixbuf borrows the bytes; the clipboard keeps its own reference to it.
            auto* keep = new std::shared_ptr<std::vector<std::uint8_t>>(copy);
            GdkPixbuf* pb = gdk_pixbuf_new_from_data(
                copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                [](guchar*, gpointer k) {
                    delete static_cast<std::shared_ptr<std::vector<std::uint8_t>>*>(k);
                },
                keep);
            gtk_clipboard_set_image(cb, pb);
            g_object_unref(pb);
            return {};
        });
    }

    base::Status write_png(const std::vector<std::uint8_t>& png) override {
        if (auto st = check_png(png); !st) return st;
        if (auto* owner = x11_owner()) {
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(png);
            return owner->offer({{"image/png", std::move(bytes)}});
        }
        auto o = std::make_unique<Offer>();
        o->items.emplace_back("image/png", std::string(png.begin(), png.end()));
        return offer_on_main(std::move(o));
    }

    base::Status write_files(const std::vector<std::filesystem::path>& files) override {
        if (files.empty()) return base::err("no files to put on the clipboard");
        std::string uri_list, gnome = "copy";
        for (auto& f : files) {
            if (!f.is_absolute())
                return base::err(fmt::format("not an absolute path: {}", f.string()));
            GError* e = nullptr;
            gchar* uri = g_filename_to_uri(f.c_str(), nullptr, &e);
            if (!uri) {
                std::string why = e ? e->message : "invalid path";
                if (e) g_error_free(e);
                return base::err(
                    fmt::format("cannot name {} as a file address: {}", f.string(), why));
            }
            uri_list += std::string(uri) + "\r\n";
            gnome += "\n" + std::string(uri);
            g_free(uri);
        }
        auto o = std::make_unique<Offer>();
        o->items.emplace_back("text/uri-list", uri_list);
        o->items.emplace_back("x-special/gnome-copied-files", gnome);
        return offer_on_main(std::move(o));
    }

    bool invoke(const AppHandle&, std::string_view op, Invoke& call) override {
        if (op == "write_image") {
            auto image = arg_or_reject<Json>(call, "image");
            if (!image) return true;
            auto st = page_image(*image);
            if (st)
                call.resolve(nullptr);
            else
                call.reject(st.error());
            return true;
        }
        if (op == "write_text") {
            auto text = arg_or_reject<std::string>(call, "text");
            if (!text) return true;
            auto st = write_text(*text);
            if (st)
                call.resolve(nullptr);
            else
                call.reject(st.error());
            return true;
        }
        if (op == "clear") {
            if (GtkClipboard* cb = clipboard()) gtk_clipboard_clear(cb);
            {
                std::lock_guard l(owner_mutex_);
                if (owner_) owner_->release();
            }
            call.resolve(nullptr);
            return true;
        }
        return false;
    }

  private:
    // {png: base64} or {rgba: base64, width, height}
    base::Status page_image(const Json& image) {
        auto bytes_of = [&](const char* key) -> std::optional<std::vector<std::uint8_t>> {
            auto it = image.find(key);
            if (it == image.end() || !it->is_string()) return std::nullopt;
            return support::decode_base64(it->get_ref<const std::string&>());
        };
        if (!image.is_object())
            return base::err("invalid image: expected {png} or {rgba, width, height}, got " +
                             describe_json(image));
        if (image.contains("png")) {
            auto png = bytes_of("png");
            if (!png) return base::err("invalid image: `png` is not base64 text");
            return write_png(*png);
        }
        if (image.contains("rgba")) {
            auto rgba = bytes_of("rgba");
            if (!rgba) return base::err("invalid image: `rgba` is not base64 text");
            auto dim = [&](const char* key) -> std::optional<std::uint32_t> {
                auto it = image.find(key);
                if (it == image.end() || !it->is_number_unsigned()) return std::nullopt;
                auto v = it->get<std::uint64_t>();
                if (v > 32767) return std::nullopt;
                return static_cast<std::uint32_t>(v);
            };
            auto w = dim("width"), h = dim("height");
            if (!w || !h)
                return base::err("invalid image: `width` and `height` must be whole numbers");
            return write_image(RgbaImage{*w, *h, std::move(*rgba)});
        }
        return base::err("invalid image: expected {png} or {rgba, width, height}");
    }

    // Opened at the first picture; none without a display, and then GTK offers pictures too.
    kelvo::platform::ClipboardOwner* x11_owner() {
        std::lock_guard l(owner_mutex_);
        if (!owner_ && !owner_failed_) {
            auto opened = kelvo::platform::open_x11_clipboard_owner({.display = display_name_});
            if (opened) {
                owner_ = std::move(*opened);
            } else {
                owner_failed_ = true;
                base::log::warn(kTarget, "pictures go through the toolkit's clipboard: {}",
                                opened.error());
            }
        }
        return owner_.get();
    }

    base::Status offer_on_main(std::unique_ptr<Offer> o) {
        auto holder = std::make_shared<std::unique_ptr<Offer>>(std::move(o));
        return on_main([holder] { return offer(std::move(*holder)); });
    }

    // Waits for the main thread: only while the event loop runs.
    template <class F>
    base::Status on_main(F f) {
        if (!app_.valid()) return base::err("the clipboard plug-in is not set up");
        return app_.run_on_main_sync(std::move(f));
    }

    AppHandle app_;
    std::string display_name_;
    std::mutex owner_mutex_;
    std::unique_ptr<kelvo::platform::ClipboardOwner> owner_;
    bool owner_failed_ = false;
};

}  // namespace

std::unique_ptr<ClipboardPlugin> clipboard_plugin() {
    return std::make_unique<ClipboardPluginImpl>();
}

}  // namespace fw::plugins
