/*
 * Builds and runs the app in the constructor, so a test can make page calls at once. Each call is
 * posted to the loop's thread, and the test's thread then polls the backend for the reply; ok and
 * error build on that and turn a wrong outcome into a test failure.
 */
#pragma once
// An application on the fake backend built with a given permission table, in a private profile
// (plugin_harness.hpp's Profile), for the permission and file-system tests.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "fakes/fake_backend.hpp"
#include "fakes/plugin_harness.hpp"
#include "fw/app.hpp"

namespace kelvo::testing {

struct ScopedApp {
    kelvo::fakes::FakeBackend* backend = nullptr;
    std::optional<fw::App> app;
    std::thread loop;

    // labels must not be empty, since its last entry is the window waited for. After a failed
    // build, app stays empty and no thread starts, so handle() and the calls must not be used.
    ScopedApp(fw::Builder builder, fw::Permissions permissions,
              std::vector<std::string> labels = {"main", "other"}) {
        fw::Context ctx;
        ctx.identity = {"Scope Test", "1.0.0", Profile::kIdentifier};
        for (auto& l : labels) ctx.windows.push_back(window(l));
        ctx.permissions = std::move(permissions);
        auto be = std::make_unique<kelvo::fakes::FakeBackend>();
        backend = be.get();
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        if (!built) return;
        app.emplace(std::move(built.value()));
        loop = std::thread([this] { app->run(); });
        EXPECT_TRUE(wait_for([&] { return backend->window(labels.back()) != nullptr; }));
    }

    // The loop must be joined before the members go: it runs on app, and destroying a joinable
    // std::thread terminates the program.
    ~ScopedApp() {
        if (loop.joinable()) {
            app->handle().exit(0);
            loop.join();
        }
    }

    const fw::AppHandle& handle() const { return app->handle(); }

    std::optional<kelvo::fakes::Reply> call(const std::string& label, const std::string& cmd,
                                            const fw::Json& payload = fw::Json::object()) {
        // Written on the loop's thread and polled here, hence atomic. It stays 0 when no window
        // has the label, so the call ends in nullopt once the wait runs out.
        std::atomic<std::int64_t> id{0};
        handle().run_on_main_thread([&] {
            if (auto* w = backend->window(label)) id = w->call(cmd, payload);
        });
        if (!wait_for([&] { return id != 0; })) return std::nullopt;
        std::optional<kelvo::fakes::Reply> r;
        wait_for([&] {
            auto* w = backend->window(label);
            return w && (r = w->reply(id)).has_value();
        });
        return r;
    }

    fw::Json ok(const std::string& label, const std::string& cmd,
                const fw::Json& payload = fw::Json::object()) {
        auto r = call(label, cmd, payload);
        EXPECT_TRUE(r) << cmd << ": no answer";
        if (!r) return nullptr;
        EXPECT_TRUE(r->ok) << cmd << " " << payload.dump() << ": " << r->value.dump();
        return r->value;
    }

    std::string error(const std::string& label, const std::string& cmd,
                      const fw::Json& payload = fw::Json::object()) {
        auto r = call(label, cmd, payload);
        EXPECT_TRUE(r) << cmd << ": no answer";
        if (!r) return {};
        EXPECT_FALSE(r->ok) << cmd << " " << payload.dump() << " succeeded: " << r->value.dump();
        // A string error comes back bare, as denied rather than "denied" in quotes; other values
        // come back as JSON text.
        return r->value.is_string() ? r->value.get<std::string>() : r->value.dump();
    }
};

}  // namespace kelvo::testing
