/*
 * WrapApp installs fake monitors, scripted captures and the local server's address through global
 * setters, builds the app on fake plugins and backend, and runs its event loop on a second thread.
 * Since those setters and the environment belong to the whole process, one fixture must be gone
 * before the next is made. Test code reaches the loop through on_main, and call() waits there for
 * a command's answer through a future. Pictures are flat colours, so checking single pixels tells
 * which source they came from.
 */
#pragma once
// The device-frame commands in-process: the command dispatcher over the fake window backend,
// store and monitors, scripted monitor captures and clipboard, and a loopback static resource
// server. The event loop runs on a thread of its own; each fixture has a private HOME and data
// folder. Toasts are read from the main window's page, which listens for every toast's content.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <variant>

#include "fw/plugins/clipboard.hpp"
#include "platform/image.hpp"
#include "shell/shell_fixture.hpp"
#include "utils/screenshot.hpp"
#include "utils/wrap/download.hpp"
#include "wrap/http_server.hpp"

namespace wrap_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace shot = nv_screenshot_lib::utils::screenshot;
using shell_test::Answer;
using shell_test::LogCapture;
using shell_test::wait_for;

struct Px {
    std::uint8_t r, g, b, a;
    // Compares all four channels, so two colours that differ in alpha alone are unequal.
    bool operator==(const Px&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, Px p) {
    // Without the int casts the stream would print each byte as a character.
    return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}
inline Px at(const platform::Image& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}
inline platform::Image solid(std::uint32_t w, std::uint32_t h, Px c) {
    platform::Image img = platform::Image::blank(w, h);
    // Four bytes per pixel, in the order red, green, blue, alpha.
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = c.r;
        img.rgba[i + 1] = c.g;
        img.rgba[i + 2] = c.b;
        img.rgba[i + 3] = c.a;
    }
    return img;
}
// An opaque grey frame picture with a transparent hole.
inline platform::Image frame_with_hole(std::uint32_t w, std::uint32_t h, std::uint32_t hx,
                                       std::uint32_t hy, std::uint32_t hw, std::uint32_t hh) {
    platform::Image img = solid(w, h, {90, 90, 90, 255});
    // The hole is cut off at the picture's edges, so it may overhang. Only alpha is cleared: a
    // hole pixel is (90, 90, 90, 0) and does not equal kClear.
    for (std::uint32_t y = hy; y < hy + hh && y < h; ++y)
        for (std::uint32_t x = hx; x < hx + hw && x < w; ++x) img.pixel(x, y)[3] = 0;
    return img;
}
inline std::vector<std::uint8_t> png_of(const platform::Image& img) {
    return platform::encode_png(img, platform::PngSpeed::Fast).value();
}

inline constexpr Px kRed{220, 20, 30, 255};
inline constexpr Px kBlue{10, 40, 200, 255};
inline constexpr Px kGrey{90, 90, 90, 255};
inline constexpr Px kClear{0, 0, 0, 0};

inline platform::Monitor monitor(std::string name, std::uint64_t handle, std::int32_t x,
                                 std::int32_t y, std::uint32_t w, std::uint32_t h,
                                 float scale = 1.0f) {
    auto m = kelvo::fakes::FakeMonitors::monitor(std::move(name), x, y, w, h, scale);
    // ScriptedCapture finds its script by this handle, so monitors in one test need different
    // ones.
    m.handle = handle;
    return m;
}

// Monitor captures scripted by monitor handle: a colour, an error text or a hang (until
// released). Every capture is recorded with what `probe` said at that moment.
class ScriptedCapture final : public shot::CaptureServices {
  public:
    // Carries no data; holding this alternative is itself the instruction to block.
    struct Hang {};
    using Script = std::variant<Px, std::string, Hang>;
    struct Record {
        std::uint64_t handle;
        std::chrono::steady_clock::time_point when;
        bool probe;
    };

    // The script stays in force for every later capture of that handle until it is replaced.
    void answer(std::uint64_t handle, Script s) {
        std::lock_guard l(m_);
        scripts_[handle] = std::move(s);
    }
    void set_probe(std::function<bool()> p) {
        std::lock_guard l(m_);
        probe_ = std::move(p);
    }
    std::vector<Record> records() const {
        std::lock_guard l(m_);
        return records_;
    }
    void release() {
        std::lock_guard l(m_);
        // Stays set, so a hanging script played after the release returns its error at once.
        released_ = true;
        cv_.notify_all();
    }

    fw::Result<platform::Image> capture_monitor(const platform::Monitor& m) override {
        // Copied under the lock and called after it is dropped; m_ is not recursive, so a probe
        // that called records() with it held would deadlock.
        std::function<bool()> probe;
        {
            std::lock_guard l(m_);
            probe = probe_;
        }
        // Read before the probe runs, so the time the probe takes does not shift the record.
        const auto when = std::chrono::steady_clock::now();
        // Outside the lock: a probe may ask this object too.
        const bool seen = probe ? probe() : false;
        std::unique_lock l(m_);
        // Recorded before the script is played, so a test can see a capture that is still hanging.
        records_.push_back({m.handle, when, seen});
        auto it = scripts_.find(m.handle);
        // A monitor without a script yields an opaque black picture.
        Script s = it == scripts_.end() ? Script(Px{0, 0, 0, 255}) : it->second;
        if (std::holds_alternative<Hang>(s)) {
            // The wait gives up m_ while it sleeps, so other captures, records() and release() can
            // go on.
            cv_.wait(l, [&] { return released_; });
            return fw::err("released");
        }
        if (auto* e = std::get_if<std::string>(&s)) return fw::err(*e);
        // The picture has the monitor's own size; an unknown width or height counts as 0.
        return solid(m.width.value_or(0), m.height.value_or(0), std::get<Px>(s));
    }
    // The display server's window list: `windows` for the next `calls` listings, then nothing
    // (a window that the server takes a while to unmap).
    void list_for(std::vector<platform::WindowInfo> windows, int calls) {
        std::lock_guard l(m_);
        listed_ = std::move(windows);
        listed_calls_left_ = calls;
    }
    bool listing_over() const {
        std::lock_guard l(m_);
        // Becomes true as soon as the last listing with windows has been handed out, not when an
        // empty one has been seen. It is also true before list_for is called.
        return listed_calls_left_ == 0;
    }
    fw::Result<std::vector<platform::WindowInfo>> list_windows() override {
        std::lock_guard l(m_);
        if (listed_calls_left_ == 0) return std::vector<platform::WindowInfo>{};
        // With calls = 2 the first two listings return the windows and bring the counter to 0;
        // from the third on the list is empty.
        --listed_calls_left_;
        return listed_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Script> scripts_;
    std::function<bool()> probe_;
    std::vector<Record> records_;
    bool released_ = false;
    std::vector<platform::WindowInfo> listed_;
    int listed_calls_left_ = 0;
};

// A clipboard that refuses its first `refuse` writes and keeps the last picture it took.
class ScriptedClipboard final : public fw::plugins::ClipboardPlugin {
  public:
    std::string name() const override { return "clipboard-manager"; }
    // Text, raw image and file writes succeed without being counted or kept; write_png alone
    // follows the script.
    fw::Status write_text(const std::string&) override { return {}; }
    fw::Status write_image(const fw::plugins::RgbaImage&) override { return {}; }
    fw::Status write_png(const std::vector<std::uint8_t>& png) override {
        std::lock_guard l(m_);
        ++writes_;
        // The write is counted first, so refused ones show up in writes() too. With refuse_ = 2,
        // writes 1 and 2 fail and write 3 is kept.
        if (writes_ <= refuse_) return fw::err("clipboard busy");
        held_ = png;
        return {};
    }
    fw::Status write_files(const std::vector<fs::path>&) override { return {}; }
    void refuse(int n) {
        std::lock_guard l(m_);
        // Measured against all writes since construction, not from this call: after three writes,
        // refuse(4) refuses just one more.
        refuse_ = n;
    }
    int writes() const {
        std::lock_guard l(m_);
        return writes_;
    }
    // Decodes the kept PNG on each call. Nothing is returned both when no write was accepted and
    // when the bytes are not a readable picture.
    std::optional<platform::Image> picture() const {
        std::lock_guard l(m_);
        if (!held_) return std::nullopt;
        auto img = platform::decode_image(*held_);
        if (!img) return std::nullopt;
        return std::move(*img);
    }

  private:
    mutable std::mutex m_;
    int refuse_ = 0;
    int writes_ = 0;
    std::optional<std::vector<std::uint8_t>> held_;
};

// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a folder of its own.
struct Profile {
    fs::path root;
    // An empty optional marks a variable that was not set, which the destructor must unset rather
    // than restore as an empty string.
    std::map<std::string, std::optional<std::string>> saved;
    Profile() {
        char tmpl[] = "/tmp/kelvo-wrap-XXXXXX";
        // mkdtemp writes the final name into its argument, so the template has to be a writable
        // array.
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "run");
        // The XDG base directory rules ask for a runtime folder that its owner alone can access.
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        set("HOME", root.string());
        set("XDG_DATA_HOME", (root / "data").string());
        set("XDG_CONFIG_HOME", (root / "config").string());
        set("XDG_RUNTIME_DIR", (root / "run").string());
    }
    ~Profile() {
        for (auto& [k, v] : saved) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void set(const std::string& key, const std::string& value) {
        const char* old = std::getenv(key.c_str());
        // emplace keeps the first entry for a key, so setting a variable twice still restores the
        // value from before the fixture. The old value is copied here because setenv may
        // invalidate the pointer from getenv.
        saved.emplace(key, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(key.c_str(), value.c_str(), 1);
    }
};

// Used both in the base URL given to the app and in frame_path, so that scripted paths match the
// ones requested.
inline constexpr const char* kStaticPath = "/zu-vurerodudu/static";

struct WrapApp {
    // Declared first, so the private environment is in place before any other member is built and
    // is restored after all of them are destroyed.
    Profile profile;
    LogCapture log;
    HttpServer server;
    // This and the other raw pointers are taken before ownership moves into the builder or the
    // app, so they must not be used once the app is gone.
    shell_test::FakeBackend* backend = nullptr;
    shell_test::FakeStorePlugin* store = nullptr;
    std::shared_ptr<shell_test::FakeMonitors> monitors =
        std::make_shared<shell_test::FakeMonitors>();
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    ScriptedClipboard* clipboard = nullptr;
    std::optional<fw::App> app;
    std::thread loop;
    // Toast windows whose page has already reported itself loaded, remembered across calls of
    // toasts().
    std::set<std::string> fed_toasts;

    WrapApp() {
        monitors->set({monitor("Primary", 1, 0, 0, 1920, 1080)});
        // The global fakes go in before the app is built and its loop started, so nothing there
        // can reach the real ones first.
        nv_screenshot_lib::utils::helper::set_monitor_provider(monitors);
        shot::set_capture_services(capture);
        nv_screenshot_lib::utils::wrap::set_static_base_url(server.origin() + kStaticPath);
        fw::Builder builder;
        auto s = std::make_unique<shell_test::FakeStorePlugin>(profile.root / "store");
        store = s.get();
        builder.plugin(std::move(s));
        auto c = std::make_unique<ScriptedClipboard>();
        clipboard = c.get();
        builder.plugin(std::move(c));
        builder.manage(std::make_shared<nv_screenshot_lib::commands::system::SharedState>());
        builder.invoke_handler(nv_screenshot_lib::invoke_handler);
        fw::Context ctx;
        ctx.identity = {"Wrap Test", "1.0.0", "com.example.wrap-test"};
        ctx.windows = {shell_test::window_config("main", true)};
        auto be = std::make_unique<shell_test::FakeBackend>();
        backend = be.get();
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
        loop = std::thread([this] { app->run(); });
        // The main window exists only once the loop thread has got going, so the constructor waits
        // for it.
        EXPECT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
        // Returns after the loop has run an empty task, which shows that it is serving queued
        // work.
        on_main([] {});
        // Subscribed before the test body starts, since a toast sent earlier would not reach this
        // page.
        page_listen("main", "toast_panel");
    }

    ~WrapApp() {
        // Comes first, because a capture still hanging could keep the app from finishing.
        capture->release();
        if (loop.joinable()) {
            handle().exit(0);
            loop.join();
        }
        // The global fakes are taken out after the join, when the loop thread can no longer use
        // them.
        shot::set_capture_services(nullptr);
        nv_screenshot_lib::utils::helper::set_monitor_provider(nullptr);
        nv_screenshot_lib::utils::wrap::set_static_base_url(std::nullopt);
    }

    const fw::AppHandle& handle() const { return app->handle(); }
    void set(const std::string& key, fw::Json value) { store->store()->set(key, std::move(value)); }
    fs::path local_data() const { return handle().path().app_local_data_dir(); }
    fs::path wrappers() const { return local_data() / "Wrappers"; }
    std::string frame_path(const std::string& name) const {
        return std::string(kStaticPath) + "/wrappers/" + name;
    }
    // Scripts an answer without delay; a test that needs a slow download calls server.answer with
    // frame_path itself.
    void serve(const std::string& name, int status, std::vector<std::uint8_t> body = {}) {
        server.answer(frame_path(name), {status, std::move(body), {}});
    }

    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F> {
        // Blocks until the loop thread has run the function, which is why callers can capture
        // their locals by reference.
        return handle().run_on_main_sync(std::move(fn));
    }

    // A page call of `window` through the command table.
    Answer call(const std::string& cmd, const fw::Json& payload, const std::string& window = "main",
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // Shared with the responder, because a command may answer after call() has timed out and
        // returned; the promise must still exist then.
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        on_main([&] {
            fw::Invoke call;
            call.command = cmd;
            call.body = fw::InvokeBody::json(payload);
            call.window_label = window;
            call.webview_label = window;
            call.responder = std::make_shared<fw::Responder>([p](bool ok, fw::Json v) {
                p->set_value(Answer{ok, std::move(v)});
            });
            EXPECT_TRUE(nv_screenshot_lib::invoke_handler(handle(), call)) << cmd;
        });
        // A missing answer fails the test and returns a negative Answer, where a bare get() would
        // wait forever.
        if (f.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << cmd << " was not answered";
            return {false, "no answer"};
        }
        return f.get();
    }
    // The default cursor (100, 100) lies on the 1920 x 1080 monitor that the constructor sets up.
    Answer choose(const std::string& name, bool mobile, std::int32_t x = 100,
                  std::int32_t y = 100) {
        return call("choose_wrap_event",
                    {{"wrapName", name}, {"isMobile", mobile}, {"cursorX", x}, {"cursorY", y}});
    }

    // What a window's page does through its bridge.
    void page_emit(const std::string& label, const std::string& event, const fw::Json& payload) {
        on_main([&] {
            auto* w = backend->window(label);
            // Ends only this lambda when the window is missing; the test itself goes on with the
            // failure recorded.
            ASSERT_NE(w, nullptr) << label;
            w->call("plugin:event|emit", {{"event", event}, {"payload", payload}});
        });
    }
    void page_listen(const std::string& label, const std::string& event) {
        std::int64_t id = 0;
        on_main([&] {
            auto* w = backend->window(label);
            ASSERT_NE(w, nullptr) << label;
            id = w->call("plugin:event|listen", {{"event", event}});
        });
        // Waits for the reply to the listen call, so events sent after this returns are not
        // missed. The window is looked up afresh on each pass, as it may have closed meanwhile.
        ASSERT_TRUE(wait_for([&] {
            return on_main([&] {
                auto* w = backend->window(label);
                return w && w->reply(id).has_value();
            });
        }));
    }
    // Returns copies made on the loop thread, in the order the page received them; a missing
    // window gives an empty list.
    std::vector<kelvo::fakes::PageEvent> events(const std::string& label, const std::string& name) {
        return on_main([&] {
            std::vector<kelvo::fakes::PageEvent> out;
            if (auto* w = backend->window(label))
                for (auto& e : w->events())
                    if (e.name == name) out.push_back(e);
            return out;
        });
    }
    std::vector<std::string> labels(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& w : handle().windows())
            if (w.label().rfind(prefix, 0) == 0) out.push_back(w.label());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The toast messages shown so far: each new toast window's page reports itself loaded, and
    // its content reaches the main page too. Waits until there are at least `count`.
    std::vector<std::string> toasts(std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::vector<std::string> messages;
        wait_for(
            [&] {
                // A window is told once that its page has loaded, however often the wait repeats
                // or toasts() is called.
                for (auto& l : labels("toast_window_"))
                    if (fed_toasts.insert(l).second) page_emit(l, "page_loaded", nullptr);
                // events() returns the whole history each time, so without clearing, every pass
                // would add the earlier toasts again.
                messages.clear();
                for (auto& e : events("main", "toast_panel"))
                    messages.push_back(e.payload.value("toastType", "") + ":" +
                                       e.payload.value("message", ""));
                return messages.size() >= count;
            },
            timeout);
        // After a timeout this returns the shorter list without failing, leaving the caller's own
        // check to show what is missing.
        return messages;
    }
};

}  // namespace wrap_test
