// The local model server's idle stop, by a clock that the test moves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/localmodel.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/http_server.hpp"
#include "fakes/profile.hpp"
#include "lib/clock.hpp"
#include "platform/installed.hpp"
#include "src/lib/shell_fixture.hpp"
#include "utils/localmodel/ollama.hpp"

namespace {

using namespace std::chrono_literals;
using namespace shell_test;
namespace ollama = nv_screenshot_lib::utils::localmodel::ollama;

struct LocalModel : ::testing::Test {
    // The shell tests share one home, and run side by side: a runtime installed there would be
    // found by another test's start. This one lives in a profile of its own.
    kelvo::fakes::Profile profile{"local-model"};
    Shell shell;
    std::shared_ptr<kelvo::fakes::FakeClock> clock = std::make_shared<kelvo::fakes::FakeClock>();
    kelvo::fakes::HttpServer server;

    void SetUp() override {
        ASSERT_TRUE(shell.handle().manage(std::make_shared<nv_screenshot_lib::ProgramClock>(
            nv_screenshot_lib::ProgramClock{clock})));
        server.answer("/", {200, "Ollama is running"});
        ASSERT_TRUE(shell.handle().manage(
            std::make_shared<ollama::ServerAddress>(ollama::ServerAddress{server.url("")})));
        // An installed runtime whose server answers already.
        auto made = ollama::ollama_dir(shell.handle());
        ASSERT_TRUE(made.ok()) << made.error();
        dir = *made;
        std::ofstream(dir / "ollama-lib") << "server";
        ASSERT_TRUE(kelvo::platform::installed::record(dir.parent_path(), {"ollama/ollama-lib"}));
    }
    std::filesystem::path dir;

    std::size_t count(const std::string& line) const {
        auto lines = shell.log.lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Moves the clock and waits until the monitor sleeps again (or has ended).
    void tick(std::chrono::milliseconds by) {
        const auto before = clock->sleeps();
        clock->advance(by);
        ASSERT_TRUE(wait_for([&] {
            return (clock->sleeps() > before && clock->sleepers() > 0) ||
                   count("INFO [Ollama] 服务已停止") > stops_seen;
        }));
    }
    std::size_t stops_seen = 0;
};

TEST_F(LocalModel, TheIdleMonitorStopsTheServerOnlyAfterFiveMinutesWithoutInstallOrRequest) {
    ASSERT_TRUE(ollama::init_ollama_service(shell.handle()).ok());
    EXPECT_EQ(count("INFO [Ollama] 服务已经在运行"), 1u);
    ASSERT_TRUE(clock->wait_for_sleeps(1));

    // A local request runs: five minutes pass and more, the server stays.
    shell.store->store()->set("is_model_using", true);
    for (int i = 0; i < 6; ++i) tick(60s);
    EXPECT_EQ(count("INFO [Ollama] 5分钟无活动，自动退出模型服务"), 0u);

    // A text "true" counts as not true: the next tick stops the server.
    shell.store->store()->set("is_model_using", "true");
    tick(60s);
    ASSERT_TRUE(wait_for([&] { return count("INFO [Ollama] 服务已停止") == 1; }));
    EXPECT_EQ(count("INFO [Ollama] 5分钟无活动，自动退出模型服务"), 1u);
    stops_seen = 1;

    // The next use starts a new monitor; 299 seconds after it nothing happens, at the next tick
    // after 300 the server stops again.
    const auto sleeps = clock->sleeps();
    ASSERT_TRUE(ollama::init_ollama_service(shell.handle()).ok());
    ASSERT_TRUE(clock->wait_for_sleeps(sleeps + 1));
    tick(299s);
    EXPECT_EQ(count("INFO [Ollama] 服务已停止"), 1u);
    tick(60s);
    ASSERT_TRUE(wait_for([&] { return count("INFO [Ollama] 服务已停止") == 2; }));
}

TEST_F(LocalModel, TheIdleMonitorEndsAtTheProgramsEndWithoutStoppingTheServer) {
    // Idle for long enough: only the program's end comes first.
    ollama::update_ollama_last_activity(shell.handle());
    clock->advance(600s);
    std::stop_source ending;
    std::thread monitor([&] {
        ollama::ollama_idle_monitor(fw::WeakApp(shell.handle()), clock, ending.get_token());
    });
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    ending.request_stop();
    monitor.join();  // with the clock standing still
    EXPECT_EQ(clock->sleepers(), 0);
    EXPECT_EQ(count("INFO [Ollama] 5分钟无活动，自动退出模型服务"), 0u);
    EXPECT_EQ(count("INFO [Ollama] 服务已停止"), 0u);

    // The next use starts a monitor again.
    const auto sleeps = clock->sleeps();
    ASSERT_TRUE(ollama::init_ollama_service(shell.handle()).ok());
    ASSERT_TRUE(clock->wait_for_sleeps(sleeps + 1));
    tick(300s);
    ASSERT_TRUE(wait_for([&] { return count("INFO [Ollama] 服务已停止") == 1; }));
}

// Every sleep of the server's life passes at once: three start attempts take no real time.
class InstantClock final : public kelvo::platform::Clock {
  public:
    time_point now() const override {
        std::lock_guard l(m_);
        return now_;
    }
    using Clock::sleep_for;
    bool sleep_for(std::chrono::milliseconds d, const std::stop_token&) override {
        std::lock_guard l(m_);
        now_ += d;
        return true;
    }
    // Nothing here waits on it; it runs at once, apart from the caller, as after a zero wait.
    void after(std::chrono::milliseconds, std::function<void()> fn) override {
        std::thread(std::move(fn)).detach();
    }

  private:
    mutable std::mutex m_;
    time_point now_{std::chrono::hours(1)};
};

// How long the stand-in server's sleep lasts: unusual, and different in each test process (the
// tests of other processes run side by side), so that its sleep is told apart by it.
const std::string& stand_in_sleep() {
    static const std::string seconds = std::to_string(80000 + ::getpid() % 6000);
    return seconds;
}

// The processes that run something of the given runtime folder, or a sleep of this process's
// stand-in servers.
std::vector<pid_t> runtime_processes(const std::filesystem::path& dir) {
    std::vector<pid_t> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline, line;
        try {  // a process may end while it is read
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), {});
            std::ifstream stat(e.path() / "stat");
            std::getline(stat, line);
        } catch (const std::exception&) {
            continue;
        }
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.substr(close + 2, 1) == "Z") continue;
        const std::string sleep = std::string("sleep") + '\0' + stand_in_sleep() + '\0';
        if (cmdline.find(dir.string()) != std::string::npos || cmdline == sleep)
            found.push_back(std::stoi(name));
    }
    return found;
}

// A runtime whose server starts and never answers (its port stays closed), installed as the
// install would leave it.
struct LocalModelStart : ::testing::Test {
    kelvo::fakes::Profile profile{"local-model-start"};  // as LocalModel's
    Shell shell;
    std::filesystem::path dir;

    void SetUp() override {
        ASSERT_TRUE(shell.handle().manage(std::make_shared<nv_screenshot_lib::ProgramClock>(
            nv_screenshot_lib::ProgramClock{std::make_shared<InstantClock>()})));
        kelvo::fakes::HttpServer closed;  // its port, once it has gone, answers nobody
        ASSERT_TRUE(shell.handle().manage(
            std::make_shared<ollama::ServerAddress>(ollama::ServerAddress{closed.url("/")})));
        auto made = ollama::ollama_dir(shell.handle());
        ASSERT_TRUE(made.ok()) << made.error();
        dir = *made;
        auto write = [&](const char* name, const std::string& text, mode_t mode) {
            std::ofstream(dir / name) << text;
            ::chmod((dir / name).c_str(), mode);
        };
        write("ollama-lib", "#!/bin/sh\nsleep " + stand_in_sleep() + " &\nwait\n", 0755);
        write("start-ollama.sh", "#!/bin/sh\n\"$(pwd)/ollama-lib\" serve &\nwait\n", 0644);
        ASSERT_TRUE(kelvo::platform::installed::record(
            dir.parent_path(), {"ollama/ollama-lib", "ollama/start-ollama.sh"}));
    }
    std::size_t count(const std::string& line) const {
        auto lines = shell.log.lines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void TearDown() override {
        ASSERT_TRUE(ollama::stop_ollama_server(shell.handle()).ok());
        EXPECT_TRUE(wait_for([&] { return runtime_processes(dir).empty(); }));
    }
};

TEST_F(LocalModelStart, AServerThatNeverAnswersIsStoppedAfterEachFailedAttempt) {
    auto s = ollama::init_ollama_service(shell.handle());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "服务启动失败，已超过最大重试次数");
    // One start per attempt, each ended before the next: nothing of the runtime runs on.
    EXPECT_EQ(count("INFO [Ollama] Ollama 服务启动命令已执行"), 3u);
    EXPECT_TRUE(runtime_processes(dir).empty());
    EXPECT_FALSE(shell.state().lock()->model_server_process);
}

TEST_F(LocalModelStart, AStartWhileTheServerIsStillComingUpStartsNoSecondCopy) {
    ASSERT_TRUE(ollama::start_ollama_server(shell.handle()).ok());
    ASSERT_TRUE(wait_for([&] { return runtime_processes(dir).size() >= 3; }))
        << ::testing::PrintToString(shell.log.lines());  // sh, sh, sleep
    const auto first = runtime_processes(dir);
    ASSERT_TRUE(ollama::start_ollama_server(shell.handle()).ok());
    EXPECT_EQ(count("INFO [Ollama] Ollama 服务启动命令已执行"), 1u);
    EXPECT_EQ(runtime_processes(dir), first);
}

TEST_F(LocalModel, AStartScriptOutsideTheUsersControlIsNeverRun) {
    auto dir = ollama::ollama_dir(shell.handle());
    ASSERT_TRUE(dir.ok());
    const auto script = *dir / "start-ollama.sh";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* says;
    };
    const Case cases[] = {
        {"missing", [] {}, "start-ollama.sh 文件不存在"},
        {"a link out of the folder", [&] { std::filesystem::create_symlink("/bin/true", script); },
         "拒绝运行启动脚本"},
        {"writable by others",
         [&] {
             std::ofstream(script) << "exit 0\n";
             std::filesystem::permissions(script, std::filesystem::perms::others_write,
                                          std::filesystem::perm_options::add);
         },
         "拒绝运行启动脚本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(script);
        c.make();
        auto s = ollama::start_ollama_server(shell.handle());
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().find(c.says), std::string::npos) << s.error();
    }
    std::filesystem::remove(script);
}

}  // namespace

namespace {

// The registry's manifest is read with the depth limit of every outside JSON: a reply of nested
// brackets is an error, not a crash, and a manifest as it should be still adds up.
TEST(ModelSize, TheManifestIsReadWithTheNestingLimit) {
    namespace lm = nv_screenshot_lib::commands::localmodel;
    const struct {
        const char* what;
        std::string manifest;
        std::optional<std::uint64_t> total;
    } cases[] = {
        {"sizes", R"({"config":{"size":10},"layers":[{"size":20},{"size":30}]})", 60},
        {"nested within the limit", std::string(200, '[') + std::string(200, ']'), 0},
        {"nested past the limit", std::string(300, '[') + std::string(300, ']'), std::nullopt},
        {"a million brackets", std::string(1'000'000, '['), std::nullopt},
        {"not JSON", "<html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto total = lm::model_size_of(c.manifest);
        EXPECT_EQ(total.ok(), c.total.has_value()) << (total ? "" : total.error());
        if (total && c.total) {
            EXPECT_EQ(*total, *c.total);
        }
    }
}

}  // namespace
