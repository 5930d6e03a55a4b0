// One instance per socket: a second start hands over its folder and command line, a stale socket
// file is replaced, and of starts racing each other exactly one becomes the instance.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <mutex>

#include "fw/plugins/system.hpp"
#include "plugin_harness.hpp"

using kelvo::testing::PluginApp;
using kelvo::testing::Profile;
using kelvo::testing::wait_for;
namespace fs = std::filesystem;

namespace {

struct Received {
    std::mutex m;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls;
    std::atomic<bool> on_main{true};
    std::size_t size() {
        std::lock_guard l(m);
        return calls.size();
    }
};

// An application whose single-instance plug-in uses the socket; handed_over is set instead of
// ending the process.
struct Start {
    std::atomic<bool> handed_over{false};
    std::optional<PluginApp> app;

    Start(const fs::path& socket, Received* received) {
        fw::plugins::SingleInstanceOptions o;
        o.socket_path = socket;
        o.on_handed_over = [this] { handed_over = true; };
        fw::Builder b;
        b.plugin(fw::plugins::single_instance_plugin(
            [received](const fw::AppHandle& app, std::vector<std::string> args, std::string cwd) {
                if (!received) return;
                if (!app.is_main_thread()) received->on_main = false;
                std::lock_guard l(received->m);
                received->calls.emplace_back(std::move(args), std::move(cwd));
            },
            std::move(o)));
        app.emplace(std::move(b), std::vector<fw::WindowConfig>{kelvo::testing::window("main")});
    }
};

}  // namespace

TEST(SingleInstance, ASecondStartHandsOverItsCommandLineAndFolder) {
    Profile profile;
    auto socket = profile.root() / "run" / "instance.sock";
    Received received;
    Start first(socket, &received);
    first.app->start();
    EXPECT_FALSE(first.handed_over);
    EXPECT_TRUE(fs::exists(socket));

    Start second(socket, nullptr);
    EXPECT_TRUE(second.handed_over);
    ASSERT_TRUE(wait_for([&] { return received.size() == 1; }));
    std::lock_guard l(received.m);
    auto& [args, cwd] = received.calls.front();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(fs::path(args.front()).filename(), "framework_tests");
    EXPECT_EQ(cwd, fs::current_path().string());
    EXPECT_TRUE(received.on_main);

    // The instance's socket goes with it.
    first.app->stop();
    EXPECT_FALSE(fs::exists(socket));
}

TEST(SingleInstance, AStaleSocketFileIsReplaced) {
    Profile profile;
    auto socket = profile.root() / "run" / "instance.sock";
    // A socket file that nobody listens on, as a crashed instance leaves it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(socket));

    Received received;
    Start first(socket, &received);
    EXPECT_FALSE(first.handed_over);
    first.app->start();
    Start second(socket, nullptr);
    EXPECT_TRUE(second.handed_over);
    EXPECT_TRUE(wait_for([&] { return received.size() == 1; }));
}

TEST(SingleInstance, OfRacingStartsExactlyOneBecomesTheInstance) {
    Profile profile;
    auto socket = profile.root() / "run" / "instance.sock";
    constexpr int kStarts = 6;
    std::vector<std::unique_ptr<Start>> starts(kStarts);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < kStarts) std::this_thread::yield();
            starts[i] = std::make_unique<Start>(socket, nullptr);
            // The instance must answer the others, so its loop runs as soon as it exists.
            if (!starts[i]->handed_over) starts[i]->app->start();
        });
    }
    for (auto& t : threads) t.join();
    int instances = 0;
    for (auto& s : starts) instances += s->handed_over ? 0 : 1;
    EXPECT_EQ(instances, 1);
}
