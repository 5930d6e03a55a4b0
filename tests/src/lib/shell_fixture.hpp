#pragma once
// The application shell as run() assembles it, over the fake window backend, the fake store and
// fake monitors, with every log line captured. Two ways to drive it:
//   - call(): the test thread is the main thread and calls invoke_handler directly (the loop
//     does not run; sync answers arrive at once, async ones from the runtime's workers);
//   - start(): the event loop runs on a thread of its own, the set-up sequence runs in it, and
//     on_main() carries work to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "commands/system.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_monitors.hpp"
#include "fakes/fake_store.hpp"
#include "fakes/in_process_app.hpp"
#include "fw/app.hpp"
#include "lib/clock.hpp"
#include "lib/command_table.hpp"
#include "lib/lib.hpp"
#include "utils/helper.hpp"
#include "utils/localmodel/ollama.hpp"

namespace shell_test {

using kelvo::fakes::Answer;
using kelvo::fakes::FakeBackend;
using kelvo::fakes::FakeMonitors;
using kelvo::fakes::FakeStorePlugin;
using kelvo::fakes::LogCapture;
using kelvo::fakes::wait_for;
using kelvo::fakes::window_config;

struct Shell {
    LogCapture log;
    FakeBackend* backend = nullptr;
    FakeStorePlugin* store = nullptr;
    std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();
    std::optional<fw::App> app;
    std::thread loop;
    int exit_code = -1;
    std::atomic<bool> loop_done{false};

    // Adds to what run() assembles (plug-ins, configuration) before the build.
    using Extra = std::function<void(fw::Builder&, fw::Context&)>;

    explicit Shell(std::vector<fw::WindowConfig> windows = {window_config("main")},
                   std::filesystem::path store_folder = {}, const Extra& extra = {}) {
        monitors->set({FakeMonitors::monitor("Primary", 0, 0, 1920, 1080)});
        fw::Builder builder;
        builder.manage(
            std::make_shared<nv_screenshot_lib::utils::helper::MonitorService>(monitors));
        auto s = std::make_unique<FakeStorePlugin>(std::move(store_folder));
        store = s.get();
        builder.plugin(std::move(s));
        nv_screenshot_lib::install_shell(builder);
        fw::Context ctx;
        ctx.identity = {"Test", "1.0.0", "com.example.shell-test"};
        ctx.windows = std::move(windows);
        if (extra) extra(builder, ctx);
        auto be = std::make_unique<FakeBackend>();
        backend = be.get();
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
    }

    ~Shell() {
        if (loop.joinable()) {
            // An exit the rule would keep is forced: the state it guards is the test's.
            namespace ollama = nv_screenshot_lib::utils::localmodel::ollama;
            if (auto* hold = handle().try_state<ollama::InstallHold>()) hold->held = false;
            handle().exit(0);
            loop.join();
        }
    }

    const fw::AppHandle& handle() const { return app->handle(); }
    nv_screenshot_lib::commands::system::SharedState& state() const {
        return handle().state<nv_screenshot_lib::commands::system::SharedState>();
    }

    // Runs the loop (and with it the set-up sequence) on a thread of its own with the exit rule.
    void start() {
        loop = std::thread([this] {
            exit_code = app->run(nv_screenshot_lib::on_run_event);
            loop_done = true;
        });
        ASSERT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
        // The set-up hook runs right after the configured windows exist.
        on_main([] {});
    }

    // Runs fn on the loop's thread and waits for it.
    template <class F>
    auto on_main(F fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        auto p = std::make_shared<std::promise<R>>();
        auto f = p->get_future();
        handle().run_on_main_thread([p, fn]() mutable {
            if constexpr (std::is_void_v<R>) {
                fn();
                p->set_value();
            } else {
                p->set_value(fn());
            }
        });
        EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        return f.get();
    }

    // A page call of `window` as the framework hands it to the command handler; the call must
    // be made on the main thread (the test thread while the loop does not run).
    using Dispatched = kelvo::fakes::Dispatched;
    Dispatched dispatch(const std::string& cmd, fw::InvokeBody body,
                        const std::string& window = "main") {
        return kelvo::fakes::dispatch(handle(), cmd, std::move(body), window);
    }

    // An event that the page of `label` sends, as its bridge hands it over.
    void page_emit(const std::string& label, const std::string& event,
                   const fw::Json& payload = fw::Json::object()) {
        on_main([&] {
            auto* w = backend->window(label);
            ASSERT_NE(w, nullptr) << label;
            w->call("plugin:event|emit", {{"event", event}, {"payload", payload}});
        });
    }

    // Dispatches and waits for the answer (sync or async).
    Answer call(const std::string& cmd, fw::InvokeBody body, const std::string& window = "main") {
        auto d = dispatch(cmd, std::move(body), window);
        EXPECT_TRUE(d.handled) << cmd;
        // With the loop not running, the test thread is the main thread: work a handler posts
        // to it runs while the answer is awaited.
        bool ready = loop.joinable()
                         ? d.answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready
                         : backend->pump_until([&] {
                               return d.answer.wait_for(std::chrono::seconds(0)) ==
                                      std::future_status::ready;
                           });
        if (!ready) {
            ADD_FAILURE() << cmd << " was not answered";
            return {false, "no answer"};
        }
        return d.answer.get();
    }
    Answer call(const std::string& cmd, const fw::Json& payload = fw::Json::object()) {
        return call(cmd, fw::InvokeBody::json(payload));
    }
};

// Puts the program's delays on a clock that moves only when the test advances it. Call before
// start(): the set-up sequence may already take the clock.
inline std::shared_ptr<kelvo::fakes::FakeClock> fake_clock(Shell& shell) {
    auto clock = std::make_shared<kelvo::fakes::FakeClock>();
    EXPECT_TRUE(shell.handle().manage(
        std::make_shared<nv_screenshot_lib::ProgramClock>(nv_screenshot_lib::ProgramClock{clock})));
    return clock;
}

}  // namespace shell_test
