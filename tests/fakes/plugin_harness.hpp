#pragma once
// An application on the fake window backend for plug-in tests: the event loop on a thread of its
// own (which becomes the main thread), pages that call plug-in operations, and a private profile
// (HOME and the XDG folders in a temporary folder, no session bus) so that nothing touches the real
// user's files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "fakes/fake_backend.hpp"
#include "fakes/profile.hpp"
#include "fakes/wait.hpp"
#include "fw/app.hpp"

namespace kelvo::testing {

using kelvo::fakes::wait_for;

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR inside a fresh temporary folder for
// the life of the object, in the layout of a home folder, and no session bus unless a test
// starts one.
class Profile {
  public:
    Profile() : env_("plugin-test") {
        env_.set("XDG_CONFIG_HOME", (root() / ".config").string());
        env_.set("XDG_DATA_HOME", (root() / ".local/share").string());
        env_.unset("DBUS_SESSION_BUS_ADDRESS");
    }
    const std::filesystem::path& root() const { return env_.root; }
    // An environment variable for the profile's lifetime.
    void set(const std::string& key, const std::string& value) { env_.set(key, value); }
    std::filesystem::path app_data() const { return root() / ".config" / kIdentifier; }

    static constexpr const char* kIdentifier = "com.example.plugins";

  private:
    kelvo::fakes::Profile env_;
};

inline fw::WindowConfig window(const std::string& label) {
    fw::WindowConfig w;
    w.label = label;
    return w;
}

struct PluginApp {
    kelvo::fakes::FakeBackend* backend = nullptr;
    std::optional<fw::App> app;
    std::thread loop;
    int exit_code = -1;

    explicit PluginApp(fw::Builder builder,
                       std::vector<fw::WindowConfig> windows = {window("main"), window("other")},
                       const std::function<void(fw::Context&)>& configure = {}) {
        fw::Context ctx;
        ctx.identity = {"Plugin Test", "1.0.0", Profile::kIdentifier};
        ctx.windows = std::move(windows);
        if (configure) configure(ctx);
        auto be = std::make_unique<kelvo::fakes::FakeBackend>();
        backend = be.get();
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        if (built) app.emplace(std::move(built.value()));
    }

    void start(fw::RunEventHandler handler = {}) {
        loop = std::thread([this, handler] { exit_code = app->run(handler); });
        ASSERT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
    }

    ~PluginApp() { stop(); }

    void stop() {
        if (loop.joinable()) {
            app->handle().exit(0);
            loop.join();
        }
    }

    const fw::AppHandle& handle() const { return app->handle(); }

    // A page call from the window's page; the answer, or nullopt when none came in time.
    std::optional<kelvo::fakes::Reply> call(
        const std::string& label, const std::string& cmd, const fw::Json& payload,
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::atomic<std::int64_t> id{0};
        handle().run_on_main_thread([&] {
            if (auto* w = backend->window(label)) id = w->call(cmd, payload);
        });
        if (!wait_for([&] { return id != 0; })) return std::nullopt;
        std::optional<kelvo::fakes::Reply> r;
        wait_for(
            [&] {
                auto* w = backend->window(label);  // gone once the program has exited
                return w && (r = w->reply(id)).has_value();
            },
            timeout);
        return r;
    }

    // The value of a call that must succeed.
    fw::Json ok(const std::string& label, const std::string& cmd, const fw::Json& payload) {
        auto r = call(label, cmd, payload);
        EXPECT_TRUE(r) << cmd << ": no answer";
        if (!r) return nullptr;
        EXPECT_TRUE(r->ok) << cmd << ": " << r->value.dump();
        return r->value;
    }

    // The error text of a call that must fail.
    std::string error(const std::string& label, const std::string& cmd, const fw::Json& payload) {
        auto r = call(label, cmd, payload);
        EXPECT_TRUE(r) << cmd << ": no answer";
        if (!r) return {};
        EXPECT_FALSE(r->ok) << cmd << " succeeded: " << r->value.dump();
        return r->value.is_string() ? r->value.get<std::string>() : r->value.dump();
    }
};

}  // namespace kelvo::testing
