/*
 * Gives preview tests a running app whose windows, clipboard and files they can inspect.
 * PreviewApp redirects the environment through Profile first, then hands the fakes to the builder
 * and keeps plain pointers to them, then starts the event loop on its thread and waits until it
 * turns. Tests act through call, which enters the command table on the loop's thread and waits
 * outside it for the answer. They read window state through seen, which copies it on that same
 * thread. The image helpers build small pictures and look at single pixels.
 */
#pragma once
// The preview window, its image edits and the pins in-process: the command dispatcher over the
// fake window backend, store and monitors, a scripted clipboard and a private data folder. The
// event loop runs on a thread of its own; no set-up sequence runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "fw/plugins/clipboard.hpp"
#include "fw/runtime.hpp"
#include "platform/image.hpp"
#include "shell_fixture.hpp"

namespace preview_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
using shell_test::Answer;
using shell_test::FakeMonitors;
using shell_test::wait_for;

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, Rgba c) {
    // The casts make the channels print as numbers; a uint8_t would go to the stream as a
    // character.
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

inline platform::Image solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    auto img = platform::Image::blank(w, h);
    // Pixels lie one after another as four bytes in the order r, g, b, a, so the step of 4 moves
    // to the next pixel.
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = c.r;
        img.rgba[i + 1] = c.g;
        img.rgba[i + 2] = c.b;
        img.rgba[i + 3] = c.a;
    }
    return img;
}
inline void put(platform::Image& img, std::uint32_t x, std::uint32_t y, Rgba c) {
    auto* p = img.pixel(x, y);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}
inline Rgba at(const platform::Image& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}
inline platform::Image read_png(const fs::path& path) {
    auto img = platform::read_image_file(path);
    // A failed read is recorded without ending the test, and the caller gets an empty image to go
    // on with.
    EXPECT_TRUE(img.ok()) << path << ": " << (img ? "" : img.error());
    return img ? *img : platform::Image{};
}
inline void write_png(const fs::path& path, const platform::Image& img) {
    fs::create_directories(path.parent_path());
    // ASSERT_TRUE leaves only this helper; the test that called it carries on with the failure
    // recorded.
    ASSERT_TRUE(platform::write_image_file(path, img).ok()) << path;
}
inline std::string data_address(const platform::Image& img) {
    auto png = platform::encode_png(img, platform::PngSpeed::Fast);
    EXPECT_TRUE(png.ok());
    return "data:image/png;base64," + platform::base64_encode(*png);
}

// A clipboard that refuses while told to and keeps the last PNG it took.
class FakeClipboard final : public fw::plugins::ClipboardPlugin {
  public:
    std::string name() const override { return "clipboard-manager"; }
    fw::Status write_text(const std::string&) override { return {}; }
    fw::Status write_image(const fw::plugins::RgbaImage&) override { return {}; }
    fw::Status write_png(const std::vector<std::uint8_t>& png) override {
        std::lock_guard l(m_);
        // The refusal comes before held_ is touched, so a refused write leaves the last accepted
        // PNG in place.
        if (refuse_) return fw::err("clipboard busy");
        held_ = png;
        return {};
    }
    fw::Status write_files(const std::vector<fs::path>&) override { return {}; }
    void refuse(bool on) {
        std::lock_guard l(m_);
        refuse_ = on;
    }
    // Empty both when nothing was taken yet and when the bytes do not decode. Decoding lets a test
    // compare pixels without depending on how the PNG was compressed.
    std::optional<platform::Image> held() const {
        std::lock_guard l(m_);
        if (!held_) return std::nullopt;
        auto img = platform::decode_image(*held_);
        return img ? std::optional<platform::Image>(*img) : std::nullopt;
    }

  private:
    // Tests call refuse and held from their own thread while the app may be writing from another;
    // refuse_ and held_ are used under this lock.
    mutable std::mutex m_;
    bool refuse_ = false;
    std::optional<std::vector<std::uint8_t>> held_;
};

// HOME and the XDG folders inside a temporary folder of its own.
struct Profile {
    fs::path root;
    // The value each variable had before the profile, with nullopt for one that was not set, so
    // the destructor knows whether to restore or unset it.
    std::map<std::string, std::optional<std::string>> saved;
    Profile() {
        char tmpl[] = "/tmp/kelvo-preview-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "run");
        // The XDG base directory rules ask that the runtime folder be open to its owner alone,
        // hence the exact mode instead of the one the umask gives.
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        set("HOME", root.string());
        set("XDG_DATA_HOME", (root / "data").string());
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("XDG_RUNTIME_DIR", (root / "run").string());
    }
    ~Profile() {
        for (auto& [k, v] : saved) {
            if (v) ::setenv(k.c_str(), v->c_str(), 1);
            else ::unsetenv(k.c_str());
        }
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void set(const std::string& key, const std::string& value) {
        const char* old = std::getenv(key.c_str());
        // emplace keeps an entry that is already there, so setting a key twice still restores the
        // value from before the first call.
        saved.emplace(key, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(key.c_str(), value.c_str(), 1);
    }
};

// Snapshot of a fake window, read on the loop's thread.
struct Seen {
    bool exists = false, visible = false, minimized = false, maximized = false;
    bool centered = false;
    int focus_requests = 0;
    double width = 0, height = 0;
    fw::PhysicalPosition position;
    fw::WindowConfig config;
    std::vector<kelvo::fakes::PageEvent> events;
    int count(const std::string& event) const {
        int n = 0;
        for (auto& e : events) n += e.name == event;
        return n;
    }
};

struct PreviewApp {
    // Declared first, so it is built before the app looks up its folders and is destroyed after
    // the other members, which may still use them.
    Profile profile;
    shell_test::LogCapture log;
    // This pointer, store and clipboard are borrowed: the objects belong to the app once built,
    // and the pointers hold only as long as it does.
    shell_test::FakeBackend* backend = nullptr;
    shell_test::FakeStorePlugin* store = nullptr;
    std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();
    FakeClipboard* clipboard = nullptr;
    // Optional because the app can be built only in the constructor body, after the fakes are
    // registered.
    std::optional<fw::App> app;
    std::thread loop;

    PreviewApp() {
        monitors->set({FakeMonitors::monitor("Primary", 0, 0, 1920, 1080)});
        // The provider is global to the process, so it is set before the app is built and taken
        // back in the destructor.
        nv_screenshot_lib::utils::helper::set_monitor_provider(monitors);
        fw::Builder builder;
        auto s = std::make_unique<shell_test::FakeStorePlugin>(profile.root / "store");
        store = s.get();
        builder.plugin(std::move(s));
        auto c = std::make_unique<FakeClipboard>();
        clipboard = c.get();
        builder.plugin(std::move(c));
        builder.manage(std::make_shared<nv_screenshot_lib::commands::system::SharedState>());
        builder.invoke_handler(nv_screenshot_lib::invoke_handler);
        fw::Context ctx;
        ctx.identity = {"Preview Test", "1.0.0", "com.example.preview-test"};
        ctx.windows = {shell_test::window_config("main", true)};
        auto be = std::make_unique<shell_test::FakeBackend>();
        backend = be.get();
        // The backend keeps a monitor list apart from the provider's; both describe one 1920 by
        // 1080 screen so that the two sources agree.
        fw::MonitorInfo primary;
        primary.name = "Primary";
        primary.size = {1920, 1080};
        backend->monitor_list = {primary};
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
        loop = std::thread([this] { app->run(); });
        // The windows appear once the loop runs, so the constructor waits for main before it uses
        // it.
        EXPECT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
        // An empty task comes back only after the loop has run it, which shows that the loop is
        // taking work.
        on_main([] {});
        listen("main", {"file_saved", "edit_image_save_success", "set_other_image"});
    }

    ~PreviewApp() {
        if (loop.joinable()) {
            // exit makes run return so that the join can end. The join must happen here, because
            // destroying a thread that is still joinable ends the process.
            handle().exit(0);
            loop.join();
        }
        nv_screenshot_lib::utils::helper::set_monitor_provider(nullptr);
    }

    const fw::AppHandle& handle() const { return app->handle(); }
    void set(const std::string& key, fw::Json value) { store->store()->set(key, std::move(value)); }
    fs::path local_data() const { return handle().path().app_local_data_dir(); }
    fs::path previews() const { return local_data() / "Previews"; }

    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F> {
        // Blocks the caller until the loop has run fn and hands back its result.
        return handle().run_on_main_sync(std::move(fn));
    }

    // A page call of `window` through the command table, answered sync or async.
    Answer call(const std::string& cmd, const fw::Json& payload = fw::Json::object(),
                const std::string& window = "main") {
        // Shared with the responder, which may outlive this function when the wait below runs out
        // and the answer comes late.
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        on_main([&] {
            fw::Invoke call;
            call.command = cmd;
            call.body = fw::InvokeBody::json(payload);
            call.window_label = window;
            call.webview_label = window;
            call.responder = std::make_shared<fw::Responder>(
                [p](bool ok, fw::Json v) { p->set_value(Answer{ok, std::move(v)}); });
            // The table returns whether it knows the command; an unknown name fails here, ahead of
            // the wait for an answer.
            EXPECT_TRUE(nv_screenshot_lib::invoke_handler(handle(), call)) << cmd;
        });
        // The wait stays outside on_main so that the loop is free to finish a command that answers
        // later.
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << cmd << " was not answered";
            return {false, "no answer"};
        }
        return f.get();
    }

    // The window's fake page listens to the events, as its page script would.
    void listen(const std::string& window, std::initializer_list<const char*> events) {
        for (const char* e : events) {
            std::int64_t id = on_main([&] {
                return backend->window(window)->call("plugin:event|listen", {{"event", e}});
            });
            // Each registration is confirmed by its reply before the next begins, so the listeners
            // are in place when listen returns.
            ASSERT_TRUE(wait_for([&] {
                return on_main([&] { return backend->window(window)->reply(id).has_value(); });
            }));
        }
    }
    // What the window's page sends to every listener.
    void page_emit(const std::string& window, const std::string& event,
                   const fw::Json& payload = fw::Json::object()) {
        on_main([&] {
            auto* w = backend->window(window);
            ASSERT_NE(w, nullptr) << window;
            w->call("plugin:event|emit", {{"event", event}, {"payload", payload}});
        });
    }
    Seen seen(const std::string& label) {
        return on_main([&] {
            Seen s;
            auto* w = backend->window(label);
            // A missing or destroyed window gives the default Seen with exists false, so tests can
            // check that a window is gone without touching it.
            if (!w || w->destroyed()) return s;
            s.exists = true;
            s.visible = w->is_visible();
            s.minimized = w->is_minimized();
            s.maximized = w->is_maximized();
            s.centered = w->centered();
            s.focus_requests = w->focus_requests();
            s.width = w->config().width;
            s.height = w->config().height;
            s.position = w->position();
            s.config = w->config();
            s.events = w->events();
            return s;
        });
    }
    std::vector<std::string> labels_with_prefix(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& w : handle().windows())
            if (w.label().rfind(prefix, 0) == 0) out.push_back(w.label());
        return out;
    }
};

// Runs a command's task to its end on the framework's runtime.
template <class T>
T run_task(fw::Task<T> task) {
    // get blocks until the coroutine ends and rethrows what it threw, so this belongs on a test's
    // thread and not on the runtime's own.
    return asio::co_spawn(fw::runtime().executor(), std::move(task), asio::use_future).get();
}

}  // namespace preview_test
