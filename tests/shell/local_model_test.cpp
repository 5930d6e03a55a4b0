// The local model server's idle stop, by a clock that the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fakes/fake_clock.hpp"
#include "fakes/http_server.hpp"
#include "lib/clock.hpp"
#include "shell_fixture.hpp"
#include "utils/localmodel/ollama.hpp"

namespace {

using namespace std::chrono_literals;
using namespace shell_test;
namespace ollama = nv_screenshot_lib::utils::localmodel::ollama;

struct LocalModel : ::testing::Test {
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
        auto dir = ollama::ollama_dir(shell.handle());
        ASSERT_TRUE(dir.ok()) << dir.error();
        std::ofstream(*dir / "ollama-lib") << "server";
    }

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
