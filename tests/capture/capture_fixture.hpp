/*
 * Builds a whole application around scripted fakes, so that a test can send a page command and
 * then look at its answer, the page events and the clipboard. Constructing CaptureApp redirects
 * the environment, installs the fakes, builds the application and starts its loop; test code then
 * reaches the loop's thread through on_main, and the destructor frees hung captures before it
 * stops the loop. The environment and the installed monitor and capture services are shared beyond
 * one object and reset at its end, so two of these must not overlap.
 */
#pragma once
// The capture commands in-process: the command dispatcher and the shared state over the fake
// window backend, store and monitors, with scripted capture services (per-monitor pictures,
// errors or hangs, a window list) and a scripted clipboard. The event loop runs on a thread of
// its own; no set-up sequence runs. Each fixture has a private HOME, data and runtime folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <variant>

#include "commands/screenshot.hpp"
#include "fw/plugins/clipboard.hpp"
#include "platform/image.hpp"
#include "shell/shell_fixture.hpp"
#include "utils/screenshot.hpp"

namespace capture_test {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace shot = nv_screenshot_lib::utils::screenshot;
using shell_test::Answer;
using shell_test::LogCapture;
using shell_test::wait_for;

struct Rgba {
    std::uint8_t r, g, b, a;
};

// Fills the picture four bytes at a time, one pixel per step: 8 bytes, a picture of 2 by 1, take
// two steps, at 0 and 4. An empty picture is returned as it is.
inline platform::Image solid(std::uint32_t w, std::uint32_t h, Rgba c) {
    platform::Image img = platform::Image::blank(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = c.r;
        img.rgba[i + 1] = c.g;
        img.rgba[i + 2] = c.b;
        img.rgba[i + 3] = c.a;
    }
    return img;
}

inline Rgba pixel(const platform::Image& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

inline bool operator==(Rgba a, Rgba b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
// Lets a failed comparison print its colours. The casts matter: a std::uint8_t would be streamed
// as a character, whereas opaque black should read (0,0,0,255).
inline std::ostream& operator<<(std::ostream& os, Rgba c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

// Capture services whose answers the test scripts per monitor handle.
class FakeCapture final : public shot::CaptureServices {
  public:
    // Marks a monitor whose capture blocks until release() is called.
    struct Hang {};
    using Answer = std::variant<Rgba, std::string, Hang>;

    // A later answer for the same handle replaces the earlier one, so a test can change the script
    // between two captures.
    void answer(std::uint64_t handle, Answer a) {
        std::lock_guard l(m_);
        answers_[handle] = std::move(a);
    }
    // Takes a whole result, so that a test can script a failing window list as well as a full one.
    void set_windows(fw::Result<std::vector<platform::WindowInfo>> w) {
        std::lock_guard l(m_);
        windows_ = std::move(w);
    }
    int captures() const {
        std::lock_guard l(m_);
        return captures_;
    }
    // Lets hung captures return (their late pictures are dropped by then).
    void release() {
        // Set under the mutex, so that a capture about to wait cannot miss it. All waiters are
        // woken because several monitors may hang at once.
        std::lock_guard l(m_);
        released_ = true;
        cv_.notify_all();
    }

    // Looks up the scripted answer by monitor handle; a handle without one gives opaque black. A
    // colour becomes a picture of the monitor's size, a string becomes the error.
    fw::Result<platform::Image> capture_monitor(const platform::Monitor& monitor) override {
        std::unique_lock l(m_);
        // Counted before any wait or error, so a test can see that a capture has begun while it
        // still hangs.
        ++captures_;
        auto it = answers_.find(monitor.handle);
        Answer a = it == answers_.end() ? Answer(Rgba{0, 0, 0, 255}) : it->second;
        if (std::holds_alternative<Hang>(a)) {
            // The wait gives up the mutex, so other captures, the counters and release() stay
            // usable meanwhile. The colour set afterwards differs from the black default, which
            // makes a late picture recognisable.
            cv_.wait(l, [&] { return released_; });
            a = Rgba{1, 2, 3, 255};
        }
        if (auto* e = std::get_if<std::string>(&a)) return fw::err(*e);
        // A monitor without a width or height counts as zero on that side.
        return solid(monitor.width.value_or(0), monitor.height.value_or(0), std::get<Rgba>(a));
    }
    fw::Result<std::vector<platform::WindowInfo>> list_windows() override {
        std::lock_guard l(m_);
        return windows_;
    }

  private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Answer> answers_;
    fw::Result<std::vector<platform::WindowInfo>> windows_ = std::vector<platform::WindowInfo>{};
    int captures_ = 0;
    // Stays true once set: a Hang scripted after release() returns at once.
    bool released_ = false;
};

// A clipboard that refuses its first `refuse` writes.
class FakeClipboard final : public fw::plugins::ClipboardPlugin {
  public:
    std::string name() const override { return "clipboard-manager"; }
    fw::Status write_text(const std::string&) override { return {}; }
    fw::Status write_image(const fw::plugins::RgbaImage&) override { return {}; }
    fw::Status write_png(const std::vector<std::uint8_t>& png) override {
        std::lock_guard l(m_);
        ++writes_;
        // The limit counts from the clipboard's first PNG write, not from the call to refuse().
        // With refuse(2), writes 1 and 2 fail and write 3 is held; set after three writes, the
        // same limit refuses nothing. A refused write leaves the earlier content in place.
        if (writes_ <= refuse_) return fw::err(fmt::format("clipboard busy ({})", writes_));
        held_ = png;
        return {};
    }
    fw::Status write_files(const std::vector<fs::path>&) override { return {}; }

    void refuse(int n) {
        std::lock_guard l(m_);
        refuse_ = n;
    }
    int writes() const {
        std::lock_guard l(m_);
        return writes_;
    }
    // Empty until a PNG write has been accepted; text, plain images and files are accepted but not
    // kept.
    std::optional<std::vector<std::uint8_t>> held() const {
        std::lock_guard l(m_);
        return held_;
    }

  private:
    mutable std::mutex m_;
    int refuse_ = 0;
    int writes_ = 0;
    std::optional<std::vector<std::uint8_t>> held_;
};

// A folder of its own with HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR pointing into it.
struct Profile {
    fs::path root;
    // The values from before the test; an empty optional means the variable was not set and must
    // be removed again, not set to an empty string.
    std::map<std::string, std::optional<std::string>> saved;
    Profile() {
        // A writable array, because mkdtemp puts the folder's real name in place of the X
        // characters.
        char tmpl[] = "/tmp/kelvo-capture-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(root / "run");
        // The XDG rules want the runtime folder open to its owner alone, whatever the umask left
        // on it.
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
        std::error_code ec;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        fs::remove_all(root, ec);
    }
    void set(const std::string& key, const std::string& value) {
        const char* old = std::getenv(key.c_str());
        // emplace keeps the first entry for a key, so setting a variable twice still restores the
        // value from before the test.
        saved.emplace(key, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(key.c_str(), value.c_str(), 1);
    }
};

inline constexpr const char* kIdentifier = "com.example.capture-test";
inline constexpr const char* kPanel = "screenshot_panel_all";

// The order of the members matters: profile comes first, so the environment is redirected before
// the others are made, and is restored and its folder removed only after the application is gone.
struct CaptureApp {
    Profile profile;
    LogCapture log;
    shell_test::FakeBackend* backend = nullptr;
    shell_test::FakeStorePlugin* store = nullptr;
    std::shared_ptr<shell_test::FakeMonitors> monitors =
        std::make_shared<shell_test::FakeMonitors>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    FakeClipboard* clipboard = nullptr;
    std::optional<fw::App> app;
    std::thread loop;

    explicit CaptureApp(bool with_panel = true) {
        nv_screenshot_lib::utils::helper::set_monitor_provider(monitors);
        shot::set_capture_services(capture);
        fw::Builder builder;
        auto s = std::make_unique<shell_test::FakeStorePlugin>(profile.root / "store");
        // The plain pointer is taken before ownership moves into the builder; it and the clipboard
        // and backend pointers below are for use only while the application lives.
        store = s.get();
        builder.plugin(std::move(s));
        auto c = std::make_unique<FakeClipboard>();
        clipboard = c.get();
        builder.plugin(std::move(c));
        builder.manage(std::make_shared<nv_screenshot_lib::commands::system::SharedState>());
        builder.invoke_handler(nv_screenshot_lib::invoke_handler);
        fw::Context ctx;
        ctx.identity = {"Capture Test", "1.0.0", kIdentifier};
        ctx.windows = {shell_test::window_config("main", true),
                       shell_test::window_config("screen_recording_panel_all")};
        if (with_panel) {
            auto panel = shell_test::window_config(kPanel);
            panel.transparent = true;
            panel.overlay = true;
            ctx.windows.push_back(panel);
        }
        auto be = std::make_unique<shell_test::FakeBackend>();
        backend = be.get();
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
        loop = std::thread([this] { app->run(); });
        EXPECT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
        // An empty job that has to pass through the loop: once it returns, the loop is known to be
        // serving calls.
        on_main([] {});
    }

    ~CaptureApp() {
        // Must come first: a capture still waiting on its condition could otherwise hold up the
        // shutdown.
        capture->release();
        if (loop.joinable()) {
            handle().exit(0);
            loop.join();
        }
        // Taken out only after the loop has ended, so that commands running on it keep the fakes
        // until then.
        shot::set_capture_services(nullptr);
        nv_screenshot_lib::utils::helper::set_monitor_provider(nullptr);
    }

    const fw::AppHandle& handle() const { return app->handle(); }
    nv_screenshot_lib::commands::system::SharedState& state() const {
        return handle().state<nv_screenshot_lib::commands::system::SharedState>();
    }
    // Writes straight to the fake store, without passing through a page command.
    void set(const std::string& key, fw::Json value) { store->store()->set(key, std::move(value)); }

    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F> {
        // The caller waits for the result, which is why the callers below can capture their locals
        // by reference.
        return handle().run_on_main_sync(std::move(fn));
    }

    // A page call of `window` through the command table, answered sync or async.
    Answer call(const std::string& cmd, const fw::Json& payload = fw::Json::object(),
                const std::string& window = "main",
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Shared with the responder, because an asynchronous command may answer after the timeout,
        // when this function has already returned.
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
            EXPECT_TRUE(nv_screenshot_lib::invoke_handler(handle(), call)) << cmd;
        });
        if (f.wait_for(timeout) != std::future_status::ready) {
            // Records the failure and returns an answer that is not ok, so the test goes on
            // instead of blocking for ever.
            ADD_FAILURE() << cmd << " was not answered";
            return {false, "no answer"};
        }
        return f.get();
    }

    // Makes the window's fake page listen to the events, as its page script would.
    void listen(const std::string& window, std::initializer_list<const char*> events) {
        // Subscribes one event at a time and waits for each reply, so that all the listeners are
        // registered before the test sets anything off. A missing reply ends only this function,
        // not the calling test.
        for (const char* e : events) {
            std::atomic<std::int64_t> id{0};
            on_main([&] { id = backend->window(window)->call("plugin:event|listen", {{"event", e}}); });
            ASSERT_TRUE(wait_for([&] { return on_main([&] { return backend->window(window)->reply(id).has_value(); }); }));
        }
    }
    std::vector<kelvo::fakes::PageEvent> events(const std::string& window) {
        // Read on the loop's thread and returned by value, so the test can examine the list while
        // the page goes on receiving events.
        return on_main([&] { return backend->window(window)->events(); });
    }

    fs::path temp_dir() const { return handle().path().temp_dir().value(); }
    fs::path local_data() const { return handle().path().app_local_data_dir(); }
    fs::path background() const { return temp_dir() / "screenshot_bg_all.png"; }
};

}  // namespace capture_test
