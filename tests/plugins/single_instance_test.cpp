// One instance per socket: a second start hands over its folder and command line, a stale socket
// file (or anything else in its place) is replaced, of starts racing each other exactly one
// becomes the instance, the length of the folder's path does not matter, and a process of
// another user is never taken for the instance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "fakes/plugin_harness.hpp"
#include "plugins/system.hpp"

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

// A first start at `socket` becomes the instance, and a second one hands over to it.
void expect_one_instance(const fs::path& socket) {
    Received received;
    Start first(socket, &received);
    EXPECT_FALSE(first.handed_over);
    first.app->start();
    Start second(socket, nullptr);
    EXPECT_TRUE(second.handed_over);
    EXPECT_TRUE(wait_for([&] { return received.size() == 1; }));
    first.app->stop();
    EXPECT_FALSE(fs::exists(socket));
}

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
    EXPECT_EQ(fs::path(args.front()).filename(), "plugins_tests");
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
    expect_one_instance(socket);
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

namespace {

// Builds an application whose single-instance plug-in uses its default socket, or `socket`;
// the error of a set-up that failed, or whether the start handed over.
struct Attempt {
    std::optional<std::string> error;
    bool handed_over = false;
    std::optional<fw::App> app;
};
std::unique_ptr<Attempt> attempt(const fs::path& socket = {}) {
    auto a = std::make_unique<Attempt>();
    fw::plugins::SingleInstanceOptions o;
    o.socket_path = socket;
    o.on_handed_over = [p = a.get()] { p->handed_over = true; };
    fw::Builder b;
    b.plugin(fw::plugins::single_instance_plugin({}, std::move(o)));
    fw::Context ctx;
    ctx.identity = {"Plugin Test", "1.0.0", Profile::kIdentifier};
    auto built = b.build(std::move(ctx), std::make_unique<kelvo::fakes::FakeBackend>());
    if (built)
        a->app.emplace(std::move(built.value()));
    else
        a->error = built.error();
    return a;
}

// A socket bound and listening at `path` by a process of user 65534, until the object goes.
class ForeignListener {
  public:
    explicit ForeignListener(const fs::path& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::listen(fd, 16) != 0)
                ::_exit(2);
            char one = 1;
            (void)!::write(ready[1], &one, 1);
            // Accepts and holds every connection, answering nothing.
            std::vector<int> held;
            while (true) held.push_back(::accept(fd, nullptr, nullptr));
        }
        ::close(ready[1]);
        char one = 0;
        listening_ = ::read(ready[0], &one, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool listening() const { return listening_; }

  private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

}  // namespace

// However long the folder's path, the check holds: a second start still finds the instance.
TEST(SingleInstance, ASocketPathLongerThanAnAddressStillKeepsOneInstance) {
    Profile profile;
    fs::path deep = profile.root() / "run";
    while (deep.native().size() < 200) deep /= "a-rather-long-folder-name";
    fs::create_directories(deep);
    auto socket = deep / "instance.sock";
    ASSERT_GT(socket.native().size(), sizeof(sockaddr_un{}.sun_path));
    expect_one_instance(socket);
}

// Whatever else takes the socket's place in the program's own folder is stale, as a stale
// socket file is.
TEST(SingleInstance, AFolderInPlaceOfTheSocketIsReplaced) {
    Profile profile;
    auto socket = profile.root() / "run" / "instance.sock";
    fs::create_directories(socket / "inside");
    expect_one_instance(socket);
}

// Another user's socket is never taken for the instance: in a shared runtime folder it is not
// even looked at, and where it does listen on the socket's path, the start says so and fails.
TEST(SingleInstance, AProcessOfAnotherUserIsNeverTheInstance) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's socket needs root";
    Profile profile;
    // The other user reaches the folders below.
    ASSERT_EQ(::chmod(profile.root().c_str(), 0711), 0);
    const fs::path shared = profile.root() / "shared-run";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    // Even the temporary folder's parent of a start without a runtime folder of its own.
    const fs::path tmp = profile.root() / "tmp";
    fs::create_directories(tmp);
    profile.set("XDG_RUNTIME_DIR", shared.string());
    profile.set("TMPDIR", tmp.string());
    ForeignListener planted(shared / (std::string(Profile::kIdentifier) + ".sock"));
    ASSERT_TRUE(planted.listening());

    auto first = attempt();
    ASSERT_FALSE(first->error) << *first->error;
    EXPECT_FALSE(first->handed_over);
    std::thread loop([&] { first->app->run(); });
    auto second = attempt();
    ASSERT_FALSE(second->error) << *second->error;
    EXPECT_TRUE(second->handed_over);
    first->app->handle().exit(0);
    loop.join();

    // A foreign listener at the very path the start uses.
    const fs::path open_folder = profile.root() / "open";
    fs::create_directories(open_folder);
    ASSERT_EQ(::chmod(open_folder.c_str(), 0777), 0);
    ForeignListener squatter(open_folder / "instance.sock");
    ASSERT_TRUE(squatter.listening());
    auto third = attempt(open_folder / "instance.sock");
    ASSERT_TRUE(third->error);
    EXPECT_NE(third->error->find("another user"), std::string::npos) << *third->error;
    EXPECT_FALSE(third->handed_over);
}
