#pragma once
// The application's commands in-process over the fake window backend, store, monitors and
// clipboard, with every log line captured: the pieces that the fixtures of the shell, capture,
// preview and device-frame tests have in common. InProcessApp is the base of fixtures whose
// event loop runs on a thread of its own without the set-up sequence; a fixture adds its
// plug-ins, windows and services and then starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/system.hpp"
#include "config/permissions.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_monitors.hpp"
#include "fakes/fake_store.hpp"
#include "fakes/profile.hpp"
#include "fakes/scripted_clipboard.hpp"
#include "fakes/wait.hpp"
#include "fw/app.hpp"
#include "fw/log.hpp"
#include "lib/command_table.hpp"
#include "lib/lib.hpp"
#include "utils/helper.hpp"

namespace kelvo::fakes {

// What a page call was answered with.
struct Answer {
    bool ok = false;
    fw::Json value;
};

// Every line that passes the info filter, as the program's log would hold it.
class LogCapture {
  public:
    LogCapture() {
        fw::log::Config cfg;
        cfg.to_stdout = false;
        cfg.format = nv_screenshot_lib::log_line_format;
        cfg.extra_sink = [this](const base::log::Record& r, std::string_view) {
            std::lock_guard l(m_);
            lines_.push_back(std::string(base::log::level_name(r.level)) + " " +
                             std::string(r.message));
        };
        EXPECT_TRUE(fw::log::init(std::move(cfg)).ok());
    }
    ~LogCapture() { fw::log::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // "LEVEL message"
    std::vector<std::string> lines() const {
        std::lock_guard l(m_);
        return lines_;
    }
    bool has(const std::string& line) const {
        for (auto& l : lines())
            if (l == line) return true;
        return false;
    }
    bool contains(const std::string& part) const {
        for (auto& l : lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard l(m_);
        lines_.clear();
    }

  private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

inline fw::WindowConfig window_config(const std::string& label, bool visible = false) {
    fw::WindowConfig w;
    w.label = label;
    w.visible = visible;
    return w;
}

// A page call of `window` as the framework hands it to the command handler. It must be made on
// the main thread; the answer comes at once (sync commands) or later (async ones).
struct Dispatched {
    bool handled = false;
    std::shared_future<Answer> answer;
};
inline Dispatched dispatch(const fw::AppHandle& app, const std::string& cmd, fw::InvokeBody body,
                           const std::string& window = "main") {
    auto p = std::make_shared<std::promise<Answer>>();
    Dispatched d;
    d.answer = p->get_future().share();
    fw::Invoke call;
    call.command = cmd;
    call.body = std::move(body);
    call.window_label = window;
    call.webview_label = window;
    call.responder = std::make_shared<fw::Responder>([p](bool ok, fw::Json v) {
        p->set_value(Answer{ok, std::move(v)});
    });
    d.handled = nv_screenshot_lib::invoke_handler(app, call);
    return d;
}

// What a fake window shows at one moment.
struct Seen {
    bool exists = false;  // made and not destroyed
    bool visible = false, minimized = false, maximized = false, centered = false;
    int focus_requests = 0;
    double width = 0, height = 0;
    base::PhysicalPosition position;
    fw::WindowConfig config;
    std::vector<PageEvent> events;
    int count(const std::string& event) const {
        int n = 0;
        for (auto& e : events) n += e.name == event;
        return n;
    }
};
// Reads the window `label` of the backend; call it on the main thread.
inline Seen snapshot(FakeBackend& backend, const std::string& label) {
    Seen s;
    auto* w = backend.window(label);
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
}

class InProcessApp {
  public:
    Profile profile;
    LogCapture log;
    FakeBackend* backend = nullptr;
    FakeStorePlugin* store = nullptr;
    ScriptedClipboard* clipboard = nullptr;
    std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();
    std::optional<fw::App> app;
    std::thread loop;

    InProcessApp(const InProcessApp&) = delete;
    InProcessApp& operator=(const InProcessApp&) = delete;

    const fw::AppHandle& handle() const { return app->handle(); }
    nv_screenshot_lib::commands::system::SharedState& state() const {
        return handle().state<nv_screenshot_lib::commands::system::SharedState>();
    }
    void set(const std::string& key, fw::Json value) { store->store()->set(key, std::move(value)); }
    std::filesystem::path local_data() const { return handle().path().app_local_data_dir(); }

    // Runs fn on the loop's thread and waits for it.
    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F> {
        return handle().run_on_main_sync(std::move(fn));
    }

    // A page call of `window` through the command table, answered sync or async within
    // `timeout` (the fixture's own by default).
    Answer call(const std::string& cmd, const fw::Json& payload = fw::Json::object(),
                const std::string& window = "main",
                std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        std::shared_future<Answer> answer;
        on_main([&] {
            auto d = dispatch(handle(), cmd, fw::InvokeBody::json(payload), window);
            EXPECT_TRUE(d.handled) << cmd;
            answer = d.answer;
        });
        if (answer.wait_for(timeout.value_or(answer_timeout_)) != std::future_status::ready) {
            ADD_FAILURE() << cmd << " was not answered";
            return {false, "no answer"};
        }
        return answer.get();
    }

    // What a window's page does through its bridge: it listens to the events, as its page
    // script would (each listener is registered once this returns) ...
    void listen(const std::string& window, std::initializer_list<const char*> events) {
        for (const char* e : events) {
            std::int64_t id = 0;
            on_main([&] {
                auto* w = backend->window(window);
                ASSERT_NE(w, nullptr) << window;
                id = w->call("plugin:event|listen", {{"event", e}});
            });
            if (::testing::Test::HasFatalFailure()) return;
            const bool registered = wait_for([&] {
                return on_main([&] {
                    auto* w = backend->window(window);
                    return w && w->reply(id).has_value();
                });
            });
            ASSERT_TRUE(registered) << window << " listening to " << e;
        }
    }
    // ... and sends an event to every listener.
    void page_emit(const std::string& window, const std::string& event,
                   const fw::Json& payload = fw::Json::object()) {
        on_main([&] {
            auto* w = backend->window(window);
            ASSERT_NE(w, nullptr) << window;
            w->call("plugin:event|emit", {{"event", event}, {"payload", payload}});
        });
    }
    // The events that reached the window's page, all or those of one name.
    std::vector<PageEvent> events(const std::string& window) {
        return on_main([&] {
            auto* w = backend->window(window);
            EXPECT_NE(w, nullptr) << window;
            return w ? w->events() : std::vector<PageEvent>{};
        });
    }
    std::vector<PageEvent> events(const std::string& window, const std::string& name) {
        auto all = events(window);
        std::erase_if(all, [&](const PageEvent& e) { return e.name != name; });
        return all;
    }
    Seen seen(const std::string& label) {
        return on_main([&] { return snapshot(*backend, label); });
    }
    // The labels of the app's windows that start with `prefix`, sorted.
    std::vector<std::string> labels(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& w : handle().windows())
            if (w.label().rfind(prefix, 0) == 0) out.push_back(w.label());
        std::sort(out.begin(), out.end());
        return out;
    }

  protected:
    // `name` tells the profile folders of different suites apart.
    explicit InProcessApp(const std::string& name,
                          std::chrono::milliseconds answer_timeout = std::chrono::seconds(10))
        : profile(name), answer_timeout_(answer_timeout) {}
    ~InProcessApp() { stop(); }

    // A builder with the store plug-in (saving into the profile), the clipboard, the shared
    // state and the command handler in place; the fixture adds its own plug-ins.
    fw::Builder builder() {
        fw::Builder b;
        auto s = std::make_unique<FakeStorePlugin>(profile.root / "store");
        store = s.get();
        b.plugin(std::move(s));
        auto c = std::make_unique<ScriptedClipboard>();
        clipboard = c.get();
        b.plugin(std::move(c));
        b.manage(std::make_shared<nv_screenshot_lib::commands::system::SharedState>());
        b.manage(std::make_shared<nv_screenshot_lib::utils::helper::MonitorService>(monitors));
        b.invoke_handler(nv_screenshot_lib::invoke_handler);
        return b;
    }

    // Builds the app over a fresh fake backend and runs the loop on a thread of its own; returns
    // once the main window exists and the loop is free. `backend_ready` may set up the backend
    // before the app sees it.
    void start(fw::Builder b, fw::Context ctx,
               const std::function<void(FakeBackend&)>& backend_ready = {}) {
        // The program's own file-system scope for its pages, unless the fixture sets one: the
        // commands check the paths that pages send against it.
        if (ctx.permissions.fs_allow.empty())
            ctx.permissions.fs_allow = kelvo::config::permissions().fs_allow;
        auto be = std::make_unique<FakeBackend>();
        backend = be.get();
        if (backend_ready) backend_ready(*be);
        auto built = b.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
        loop = std::thread([this] { app->run(); });
        EXPECT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
        on_main([] {});
    }

    // Ends the loop and the app; a fixture whose services may block the loop's work releases
    // them first. Runs again, doing nothing, from the destructor.
    void stop() {
        if (loop.joinable()) {
            handle().exit(0);
            loop.join();
        }
        app.reset();
    }

  private:
    std::chrono::milliseconds answer_timeout_;
};

}  // namespace kelvo::fakes
