// The feedback tool's page commands in-process, over the fake window backend and stand-ins for
// the uninstaller start, the record folder and the device identifier.
#include "commands.hpp"
#include "platform/device_id.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <atomic>

#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "app_context.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/profile.hpp"
#include "fakes/wait.hpp"
#include "feedback_record.hpp"
#include "fw/app.hpp"

namespace {

namespace fakes = kelvo::fakes;

namespace fs = std::filesystem;
using kelvo::platform::UninstallerLaunch;
using Kind = UninstallerLaunch::Kind;

// A default-constructed Answer stands for a call that got no reply in time. As ok is false then
// too, a test that expects a refusal has to check answered as well, or a timeout would pass for
// one.
struct Answer {
    bool answered = false;
    bool ok = false;
    fw::Json value;
};

// A started process that ends when the test opens its gate.
class GatedChild final : public kelvo::platform::process::Child {
  public:
    // The gate is a shared_future, so several children can hold copies of it and a single
    // set_value on the promise releases them together.
    explicit GatedChild(std::shared_future<void> gate) : gate_(std::move(gate)) {}
    pid_t pid() const override { return 424242; }
    kelvo::platform::FileDescriptor take_stdin() override { return {}; }
    kelvo::platform::FileDescriptor take_stdout() override { return {}; }
    kelvo::platform::FileDescriptor take_stderr() override { return {}; }
    // Blocks the calling thread until the gate opens, then reports a normal end with code 0. A
    // test that leaves the gate shut keeps the process "running" for as long as it needs.
    kelvo::platform::process::Exit wait() override {
        gate_.wait();
        return {0, 0};
    }
    std::optional<kelvo::platform::process::Exit> wait_for(
        std::chrono::milliseconds limit) override {
        if (gate_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return kelvo::platform::process::Exit{0, 0};
    }
    void signal(int) override {}
    // Returns at once with SIGTERM as the signal and leaves the gate as it was, so a thread
    // blocked in wait() stays blocked.
    kelvo::platform::process::Exit terminate(std::chrono::milliseconds) override {
        return {-1, SIGTERM};
    }
    void detach() override {}

  private:
    std::shared_future<void> gate_;
};

// Runs the app on a thread of its own while the test body acts as the page. Calls and window
// queries hop to the main loop through run_on_main_sync, so they need a loop that is still
// running; the end of the loop is seen through the future `ended`.
class FeedbackCommands : public ::testing::Test {
  protected:
    fakes::Profile profile{"exit-survey-commands"};
    // Must be declared before gate_open, whose initializer takes the future from it; a promise
    // gives out its future just once.
    std::promise<void> gate;
    std::shared_future<void> gate_open = gate.get_future().share();
    // Lets open_gate() be called by a test and again by TearDown: a second set_value on the same
    // promise would throw.
    bool gate_opened = false;
    // The machine's identity cannot be read (no machine id).
    std::atomic<bool> no_identity{false};
    // A borrowed pointer: SetUp hands ownership to the builder, so it must not be used once the
    // app has been reset.
    fakes::FakeBackend* backend = nullptr;
    std::optional<fw::App> app;
    std::thread loop;
    std::promise<int> exit_code;
    // Shared so that running(), the tests and TearDown can each look at the result; get() on a
    // plain future would use it up.
    std::shared_future<int> ended = exit_code.get_future().share();

    // What the uninstaller start does next, and what it was asked for.
    std::mutex m;
    // Tests set this under m before the call that is to see it. Of the two lists below, launches
    // takes every request, while started takes just those that yielded a process, which is what
    // TearDown goes by.
    Kind next = Kind::ViaPkexec;
    std::vector<bool> launches;
    std::vector<Kind> started;
    bool folder_known = true;

    void SetUp() override {
        exit_survey::FeedbackServices s;
        s.record_folder = [this]() -> std::optional<fs::path> {
            if (!folder_known) return std::nullopt;
            return profile.root;
        };
        // Stands in for the uninstaller start: it notes the request first, so even a start that
        // fails is counted, then returns either a reason or a child that lives until the gate
        // opens.
        s.launch_uninstaller = [this](bool delete_data) {
            std::lock_guard l(m);
            launches.push_back(delete_data);
            UninstallerLaunch launch;
            launch.kind = next;
            if (next == Kind::NotStarted) {
                launch.reason = "/opt/kelvo/real_uninstall does not exist";
            } else {
                launch.process = std::make_unique<GatedChild>(gate_open);
                started.push_back(next);
            }
            return launch;
        };
        s.device_id = [this]() -> base::Result<std::string> {
            if (no_identity) return base::err("machine id: cannot read /etc/machine-id");
            return std::string(32, 'a');
        };
        // A fixed clock at the epoch makes the time in a record predictable, so a test can build
        // the expected text with local_time({}).
        s.now = [] { return std::chrono::system_clock::time_point{}; };

        fw::Builder b;
        b.manage(std::make_shared<exit_survey::FeedbackServices>(std::move(s)));
        b.invoke_handler(exit_survey::feedback_invoke_handler);
        auto be = std::make_unique<fakes::FakeBackend>();
        // Taken before the move below, after which `be` is empty.
        backend = be.get();
        auto built = b.build(exit_survey::app_context(), std::move(be));
        ASSERT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
        // The value of run() goes into the promise as the thread's last step, so `ended` turns
        // ready only after the loop has returned.
        loop = std::thread([this] { exit_code.set_value(app->run()); });
        // The window appears some time after the loop starts, and call() dereferences it without a
        // check, so no test body may begin before it exists.
        ASSERT_TRUE(fakes::wait_for([&] { return backend->window("main") != nullptr; }));
    }
    void TearDown() override {
        // A thread that waits for a started process ends the tool once the process ends.
        open_gate();
        // Copied under the lock and used after it is released, so that the wait of up to ten
        // seconds below doesn't hold m.
        bool waiting;
        {
            std::lock_guard l(m);
            waiting = !started.empty();
        }
        // Not joinable when SetUp failed before starting the loop; TearDown runs in that case too.
        if (loop.joinable()) {
            // With a started process the tool has to end by itself now that the gate is open, and
            // failing to do so fails the test. Otherwise nothing would end the loop, so exit(0) is
            // called before the join.
            if (waiting) {
                EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            }
            if (running()) app->handle().exit(0);
            loop.join();
        }
        // Comes after the join because the loop thread uses the app until run() returns.
        app.reset();
    }
    void open_gate() {
        if (gate_opened) return;
        gate_opened = true;
        gate.set_value();
    }

    const fw::AppHandle& handle() { return app->handle(); }

    // A call of the page in `main`, through the bridge as the page makes it.
    Answer call(const std::string& cmd, const fw::Json& payload = fw::Json::object()) {
        // Sends the call on the main loop and keeps its id, then polls for the reply with that id.
        // Each poll is a separate hop to the loop, which leaves it free to work on the call in
        // between. A window that has gone counts as no reply yet, so the wait runs to its limit
        // and the test fails there.
        const std::int64_t id =
            handle().run_on_main_sync([&] { return backend->window("main")->call(cmd, payload); });
        std::optional<fakes::Reply> reply;
        const bool answered = fakes::wait_for([&] {
            reply = handle().run_on_main_sync([&] {
                auto* w = backend->window("main");
                return w ? w->reply(id) : std::nullopt;
            });
            return reply.has_value();
        });
        if (!answered) {
            ADD_FAILURE() << cmd << " was not answered";
            return {};
        }
        return {true, reply->ok, reply->value};
    }
    // False for a hidden window and also for one that no longer exists.
    bool visible() {
        return handle().run_on_main_sync([&] {
            auto* w = backend->window("main");
            return w && w->is_visible();
        });
    }
    // Gives an empty string when the file doesn't exist, so a missing record shows up as a failed
    // comparison.
    std::string record_file() {
        std::ifstream in(profile.root / "uninstall_feedback.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A wait of zero seconds just polls the state and doesn't block.
    bool running() { return ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }

    static fw::Json answer(fw::Json reason, bool delete_data) {
        return {{"reason", std::move(reason)},
                {"text", "t"},
                {"contactType", ""},
                {"contact", ""},
                {"deleteData", delete_data}};
    }
};

// The gate stays shut throughout, so the first process is still running when the second answer
// arrives and the tool is there to take it. With the fixed clock both records are identical, hence
// the file must be the same text twice: appended, not overwritten.
TEST_F(FeedbackCommands, AnAnswerHidesTheWindowAppendsTheRecordAndStartsTheUninstaller) {
    ASSERT_TRUE(call("show_main_window").ok);
    EXPECT_TRUE(visible());
    for (bool delete_data : {true, false}) {
        SCOPED_TRACE(delete_data);
        auto a = call("do_uninstall", answer({"用户选择跳过反馈"}, delete_data));
        ASSERT_TRUE(a.ok) << a.value.dump();
        EXPECT_TRUE(a.value.is_null());
        EXPECT_FALSE(visible());
    }
    // Released at the end of the test body, before TearDown locks the same mutex, which is not
    // recursive.
    std::lock_guard l(m);
    EXPECT_EQ(launches, (std::vector<bool>{true, false}));
    const std::string one = exit_survey::feedback_record({{"用户选择跳过反馈"}, "t", "", ""},
                                                         exit_survey::local_time({}));
    EXPECT_EQ(record_file(), one + one);
}

// pkexec runs the uninstall itself; an uninstaller started directly is the uninstall. While it
// runs the tool waits with its window hidden, and ends with exit code 0 once it has ended.
class FeedbackCommandsWaiting : public FeedbackCommands,
                                public ::testing::WithParamInterface<Kind> {};

TEST_P(FeedbackCommandsWaiting, TheToolEndsOnceTheStartedProcessHasEnded) {
    {
        std::lock_guard l(m);
        next = GetParam();
    }
    ASSERT_TRUE(call("do_uninstall", answer(fw::Json::array(), false)).ok);
    // The gate is still shut here, so the reply came without waiting for the process to end.
    EXPECT_TRUE(running());
    EXPECT_FALSE(visible());
    open_gate();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ended.get(), 0);
}

// NotStarted is left out because it yields no process whose end the tool could wait for.
INSTANTIATE_TEST_SUITE_P(Launches, FeedbackCommandsWaiting,
                         ::testing::Values(Kind::ViaPkexec, Kind::DirectStart));

TEST_F(FeedbackCommands, ArgumentErrorsRefuseTheCallBeforeAnyEffect) {
    ASSERT_TRUE(call("show_main_window").ok);
    // Each payload breaks one thing: a bare string for the reason list, no deleteData, a number as
    // text, a number inside the list, and the string "true" for a boolean.
    const fw::Json bad[] = {
        {{"reason", "用户选择跳过反馈"},
         {"text", ""},
         {"contactType", ""},
         {"contact", ""},
         {"deleteData", false}},
        {{"reason", {"a"}}, {"text", ""}, {"contactType", ""}, {"contact", ""}},
        {{"reason", {"a"}},
         {"text", 1},
         {"contactType", ""},
         {"contact", ""},
         {"deleteData", false}},
        {{"reason", {1}},
         {"text", ""},
         {"contactType", ""},
         {"contact", ""},
         {"deleteData", false}},
        {{"reason", {"a"}},
         {"text", ""},
         {"contactType", ""},
         {"contact", ""},
         {"deleteData", "true"}},
    };
    for (const auto& payload : bad) {
        SCOPED_TRACE(payload.dump());
        auto a = call("do_uninstall", payload);
        // Checked first because an unanswered call also has ok false, and its value would hold no
        // string to search.
        ASSERT_TRUE(a.answered);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.value.get<std::string>().find("for command `do_uninstall`"), std::string::npos)
            << a.value.dump();
    }
    // Lacks the tip. That the tool is still running at the end shows the refused call did not end
    // it.
    EXPECT_FALSE(call("complete_uninstall", fw::Json::object()).ok);
    EXPECT_TRUE(visible());
    EXPECT_FALSE(fs::exists(profile.root / "uninstall_feedback.txt"));
    std::lock_guard l(m);
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(running());
}

TEST_F(FeedbackCommands, AnUninstallerThatCannotStartBringsTheFormBackWithTheReason) {
    ASSERT_TRUE(call("show_main_window").ok);
    {
        std::lock_guard l(m);
        next = Kind::NotStarted;
    }
    auto a = call("do_uninstall", answer({"用户选择跳过反馈"}, true));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "启动卸载程序失败: /opt/kelvo/real_uninstall does not exist");
    EXPECT_TRUE(visible());
    EXPECT_TRUE(running());
    // The answer was recorded all the same.
    EXPECT_NE(record_file().find("原因: [\"用户选择跳过反馈\"]\n"), std::string::npos);
}

TEST_F(FeedbackCommands, WithoutAFolderForTheRecordTheUninstallerStillStarts) {
    {
        std::lock_guard l(m);
        folder_known = false;
    }
    EXPECT_TRUE(call("do_uninstall", answer({"a"}, false)).ok);
    std::lock_guard l(m);
    EXPECT_EQ(launches.size(), 1u);
}

// No uninstaller is started here, so the gate plays no part: the command itself has to end the
// loop with code 0.
TEST_F(FeedbackCommands, AnEmptyTipEndsTheToolAtOnce) {
    // The loop ends with the call: nothing is left to read its answer on.
    handle().run_on_main_sync([&] {
        backend->window("main")->call("complete_uninstall", {{"tip", ""}});
    });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ended.get(), 0);
}

TEST_F(FeedbackCommands, DeviceIdAndWindowAndUnknownNames) {
    auto id = call("get_device_id");
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(id.value, std::string(32, 'a'));
    // Without an identity the page still gets an answer for its report: the fallback that every
    // program of the suite reports.
    no_identity = true;
    id = call("get_device_id");
    ASSERT_TRUE(id.ok) << id.value.dump();
    EXPECT_EQ(id.value, std::string(kelvo::platform::device_id::kFallbackDeviceId));
    no_identity = false;
    // The window starts hidden, and showing it a second time must succeed just like the first.
    EXPECT_FALSE(visible());
    EXPECT_TRUE(call("show_main_window").ok);
    EXPECT_TRUE(call("show_main_window").ok);
    EXPECT_TRUE(visible());
    auto unknown = call("launch_real_uninstaller", {{"deleteData", true}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "command launch_real_uninstaller not found");
    std::lock_guard l(m);
    EXPECT_TRUE(launches.empty());
}

// The table the page's typings are written from: the names, keys and replies the page uses.
TEST(FeedbackCommandTable, MatchesThePublishedList) {
    using R = exit_survey::ReplyKind;
    struct Expected {
        const char* name;
        const char* params;
        R reply;
    };
    const Expected expected[] = {
        {"complete_uninstall", "app, tip string", R::Null},
        {"do_uninstall",
         "app, services, reason list of strings, text string, contactType string, contact string, "
         "deleteData boolean",
         R::NullOrError},
        {"get_device_id", "services", R::String},
        {"show_main_window", "app", R::Null},
    };
    const auto& table = exit_survey::command_table();
    // Together with the lookup of each expected name, the equal size rules out extra commands,
    // which the loop alone would not notice.
    ASSERT_EQ(table.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const auto* c = table.find(e.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mode, fw::CommandMode::Sync);
        EXPECT_EQ(fw::params_listing(c->params), e.params);
        EXPECT_EQ(c->reply, e.reply);
    }
}

}  // namespace
