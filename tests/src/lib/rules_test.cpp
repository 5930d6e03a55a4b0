// The shell with its event loop running: the set-up sequence, the window-close rule, the exit
// rule and the shared state.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "fakes/http_server.hpp"
#include "plugins/updater.hpp"
#include "setup/init_resource.hpp"
#include "setup/memory_monitoring.hpp"
#include "setup/win.hpp"
#include "shell_fixture.hpp"
#include "utils/helper.hpp"
#include "utils/localmodel/ollama.hpp"
#include "utils/recording/recording.hpp"
#include "utils/wrap/download.hpp"

namespace {

using shell_test::FakeMonitors;
using shell_test::Shell;
using shell_test::wait_for;
using shell_test::window_config;
namespace ollama = nv_screenshot_lib::utils::localmodel::ollama;
namespace rec = nv_screenshot_lib::utils::recording::recording;

// The background services of the start, on for one test (the binary turns them off): the
// resources from a loopback server that has them all, into a data folder of the test's own.
class BackgroundServices {
  public:
    // Construct this before the Shell that uses it. Locals are destroyed in reverse order, so the
    // Shell then ends its loop while the server, the data folder and the environment are still in
    // place.
    BackgroundServices() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/kelvo-setup-XXXXXX";
        data_home_ = ::mkdtemp(name);
        // The value is copied before setenv below, which may invalidate the pointer getenv
        // returned. An empty optional records that the variable was not set at all.
        if (const char* v = std::getenv("XDG_DATA_HOME")) old_data_home_ = v;
        ::setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
        const std::string base = server_.origin() + "/zu-vurerodudu/static";
        for (const auto& r : nv_screenshot_lib::setup::init_resource::all_resources(base)) {
            // The server is keyed by path, so the origin is cut off the full URL again: the origin
            // followed by "/a/b" is registered as "/a/b". The body is just the resource's name, as
            // these tests do not look at the content.
            auto url = nv_screenshot_lib::setup::init_resource::resource_url(r, base).value();
            server_.answer(url.substr(server_.origin().size()), {200, r.name});
        }
        // The running version is the newest.
        server_.answer("/latest.json", {200, R"({"version":"1.0.0","platforms":{}})"});
        base_ = base;
        ::setenv("KELVO_TEST_STARTUP_SERVICES", "on", 1);
    }
    // The resources from this server.
    void add_resources(fw::Builder& builder) const {
        // This has to reach the builder before the build, which is why the tests call it from the
        // Shell's extra hook.
        builder.manage(std::make_shared<nv_screenshot_lib::utils::wrap::StaticServer>(
            nv_screenshot_lib::utils::wrap::StaticServer{base_}));
    }
    // The updater as the program has it, asking this server; the resources too.
    void add_updater(fw::Builder& builder, fw::Context& ctx) const {
        add_resources(builder);
        builder.plugin(fw::plugins::updater_plugin());
        // The assignment replaces the whole endpoint list, leaving the loopback server as the one
        // endpoint.
        ctx.updater.endpoints = {server_.url("/latest.json")};
    }
    // Puts the process-wide settings back for the tests that run later in the same binary.
    ~BackgroundServices() {
        ::setenv("KELVO_TEST_STARTUP_SERVICES", "off", 1);
        // A variable that was unset is unset again instead of being left as an empty string, which
        // a reader could take differently.
        if (old_data_home_)
            ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::filesystem::remove_all(data_home_, ec);
    }
    // Counts every request served, so a resource fetched twice or left out shows: the full start
    // expects 74 resources plus one update manifest, 75 in all.
    int requests() const { return server_.requests(); }

  private:
    kelvo::fakes::HttpServer server_;
    std::filesystem::path data_home_;
    std::optional<std::string> old_data_home_;
    std::string base_;
};

// Holds the exit rule's model-install guard as a running install would.
void hold_model_install(Shell& shell, bool held) {
    // The hold lives in the app's managed state, where the exit rule reads it. The Shell's
    // destructor looks it up there and clears it before its own exit, so a test may end with it
    // still held. Half of the guard only: the stored model_is_installing flag is the other half.
    auto hold = std::make_shared<ollama::InstallHold>();
    hold->held = held;
    ASSERT_TRUE(shell.handle().manage(std::move(hold)));
}

// Calls a command as the page of `window` would, on the loop's thread.
shell_test::Answer page_call(Shell& shell, const std::string& cmd,
                             const fw::Json& payload = fw::Json::object()) {
    // Only the dispatch runs on the loop's thread. The wait for the answer stays on the test
    // thread, so a handler that answers later can still use the loop.
    auto d = shell.on_main([&] { return shell.dispatch(cmd, fw::InvokeBody::json(payload)); });
    EXPECT_TRUE(d.handled);
    EXPECT_EQ(d.answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return d.answer.get();
}

// Everything the sequence reads is set up before start(), the test then waits for three log lines
// that mark the end of the background work, and only after that inspects the log and the store.
TEST(SetupSequence, RunsEveryStepInOrder) {
    BackgroundServices services;
    Shell shell({window_config("main")}, {},
                [&](fw::Builder& b, fw::Context& ctx) { services.add_updater(b, ctx); });
    // The numbers expected below come from these two: x runs from -1280 to 1920, which is 3200
    // wide, the height is the larger of 1024 and 1080, and the scale 1.5 is that of the monitor at
    // the origin, not of the first in the list.
    shell.monitors->set({FakeMonitors::monitor("Left Screen", -1280, 0, 1280, 1024, 1.0f),
                         FakeMonitors::monitor("Main", 0, 0, 1920, 1080, 1.5f)});
    // A stale value of another number type, which the sequence must replace; the float 1.0 is
    // checked further down.
    shell.store->store()->set("system_font_scale_factor", 2);
    // The tray's own step line: a hidden tray builds nothing and says so.
    shell.store->store()->set("hide_status_bar_icon", true);
    shell.start();
    shell.page_emit("main", "page_loaded");
    // The background work ends on its own: the machine checks with the identifier, the
    // downloads with their summary.
    ASSERT_TRUE(wait_for([&] { return shell.log.contains("INFO deviceId: "); }));
    // The limit is raised to 30 seconds because this line comes only after all 74 downloads have
    // ended.
    ASSERT_TRUE(
        wait_for([&] { return shell.log.contains("资源初始化完成"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(wait_for([&] { return shell.log.contains("INFO [更新] 当前已是最新版本"); }));

    // In the order of the main thread; the machine checks run beside it.
    const std::vector<std::string> steps = {
        "[Setup] [get_all_monitors] 所有显示器计算结果: 起始点: x:-1280, y:0, 宽度: 3200, 高度: "
        "1080, 主缩放比例: 1.5",
        "创建全屏窗口x: -1280, y: 0, width: 3200, height: 1080",
        "[register_global_shortcuts]",
        "auto_start: true",
        "Auto start enabled",
        "[Setup] 开机自启: false",
        "托盘图标已设置为隐藏，跳过托盘创建",
        "工具栏快捷键检查和注册完成",
        "[录屏] 初始化录屏功能",
        "开始初始化下载资源...",
        "INFO 资源初始化完成: 成功 74 个, 失败 0 个",
    };
    // A copy taken after the waits above, so that lines still being written cannot change it
    // during the scan.
    auto lines = shell.log.lines();
    // The position moves only forward through the log, and unrelated lines between two steps are
    // skipped. A missing step drives it to the end, so every later step fails too: the first
    // failure is the one to look at.
    std::size_t at = 0;
    for (auto& step : steps) {
        while (at < lines.size() && lines[at].find(step) == std::string::npos) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << step;
    }
    // Searching backwards from position 0 matches only at the start of the line, so this tests the
    // level and lets a message that mentions the word pass.
    for (auto& line : lines) EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
    // The answer depends on the machine that runs the test, so only its presence and type are
    // checked.
    auto local_model = shell.store->store()->get("device_can_use_local");
    EXPECT_TRUE(local_model && local_model->is_boolean());
    // The resources and the update manifest.
    EXPECT_EQ(services.requests(), 75);
    EXPECT_TRUE(std::filesystem::exists(shell.handle().path().app_log_dir() /
                                        nv_screenshot_lib::setup::memory_monitoring::kLogName));

    auto store = shell.store->store();
    auto scale = store->get("system_font_scale_factor");
    ASSERT_TRUE(scale);
    // The type is checked apart from the value, since a JSON integer 1 would also compare equal to
    // 1.0.
    EXPECT_TRUE(scale->is_number_float());
    EXPECT_EQ(*scale, 1.0);
    // The ids keep the order of the monitor list. The expected one is computed from "LeftScreen"
    // while the monitor is called "Left Screen", so the blank must make no difference to the id.
    EXPECT_EQ(store->get("screen_ids"),
              fw::Json::array({nv_screenshot_lib::utils::helper::monitor_id(
                                   FakeMonitors::monitor("LeftScreen", -1280, 0, 1280, 1024))
                                   .value(),
                               nv_screenshot_lib::utils::helper::monitor_id(
                                   FakeMonitors::monitor("Main", 0, 0, 1920, 1080))
                                   .value()}));
    EXPECT_EQ(store->get("save_time"), fw::Json("permanent"));
    EXPECT_EQ(store->get("copy_auto_save"), fw::Json(true));
    EXPECT_EQ(store->get("manual_save"), fw::Json(true));
    auto id = store->get("deviceId");
    ASSERT_TRUE(id && id->is_string());
    EXPECT_EQ(id->get<std::string>().size(), 32u);
    // A lower bound, because the number of saves is not what this test fixes.
    EXPECT_GE(store->saves(), 2);
    // Shown once its page reported itself loaded.
    auto* main = shell.backend->window("main");
    EXPECT_TRUE(wait_for([&] { return main->is_visible() && main->is_focused(); }));
}

// A store failure must be logged at each step that needs the store and must stop none of them: the
// downloads still start and the window still appears.
TEST(SetupSequence, SurvivesAStoreThatCannotOpen) {
    BackgroundServices services;
    Shell shell({window_config("main")}, {},
                [&](fw::Builder& b, fw::Context&) { services.add_resources(b); });
    // Set before start(), as the set-up sequence first asks for the store once the loop runs.
    shell.store->fail_load = "no folder";
    shell.start();
    shell.page_emit("main", "page_loaded");
    EXPECT_TRUE(
        shell.log.has("ERROR [Setup] system_font_scale_factor: Failed to create store: no folder"));
    EXPECT_TRUE(
        shell.log.has("ERROR [Setup] 保存 screen_ids 失败: Failed to create store: no folder"));
    EXPECT_TRUE(shell.log.has("INFO 开始初始化下载资源..."));
    // The forbidden flag that can keep this window hidden is in the same store, so a store that
    // cannot be read must not count as a forced update.
    EXPECT_TRUE(wait_for([&] { return shell.backend->window("main")->is_visible(); }));
    // The machine checks cannot store their findings, and say so.
    ASSERT_TRUE(wait_for([&] {
        return shell.log.has("ERROR [store] 保存 deviceId 失败: Failed to create store: no folder");
    }));
    // Waits for the downloads to end so that they do not run on while the server and the data
    // folder are torn down.
    ASSERT_TRUE(
        wait_for([&] { return shell.log.contains("资源初始化完成"); }, std::chrono::seconds(30)));
}

// One Shell serves all rows: each calls setup_main_window again with its own arguments. The
// argument may stand at any position but must match whole and in case, so "--minimized" before it
// changes nothing, while "--autostart=1" and "--Autostart" count as an ordinary start.
TEST(SetupSequence, MainWindowShowsOnceItsPageLoadedUnlessStartedWithTheExactAutostartArgument) {
    struct Case {
        std::vector<std::string> args;
        bool shown;
    } cases[] = {
        {{}, true},
        {{"--autostart"}, false},
        {{"--minimized", "--autostart"}, false},
        {{"--Autostart"}, true},
        {{"--autostart=1"}, true},
        {{"autostart"}, true},
    };
    Shell shell({window_config("main"), window_config("about_window")});
    auto clock = fake_clock(shell);
    shell.start();
    // Window state belongs to the loop's thread, so it is read there.
    auto visible = [&] {
        return shell.on_main([&] { return shell.backend->window("main")->is_visible(); });
    };
    for (auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Undoes what start() or the previous row left on the screen. With the log cleared as
        // well, the line checked below can only come from this row.
        shell.on_main([&] { shell.backend->window("main")->hide(); });
        shell.log.clear();
        shell.on_main(
            [&] { nv_screenshot_lib::setup::win::setup_main_window(shell.handle(), c.args); });
        EXPECT_TRUE(
            shell.log.has(std::string("INFO [Setup] 开机自启: ") + (c.shown ? "false" : "true")));
        // A window to be shown is mapped unseen at once, so that its page draws while it loads.
        auto unseen = [&] {
            return shell.on_main([&] { return shell.backend->window("main")->mapped_unseen(); });
        };
        // A start by autostart must not map the window at all, not even unseen.
        EXPECT_EQ(unseen(), c.shown);
        // Not before its page has loaded, and another page's report does not count.
        shell.page_emit("about_window", "page_loaded");
        // page_emit returns after the report has been handed over on the loop, so the check does
        // not run ahead of it.
        EXPECT_FALSE(visible());
        shell.page_emit("main", "page_loaded");
        if (c.shown) {
            EXPECT_TRUE(wait_for(visible));
            EXPECT_FALSE(unseen());
            EXPECT_TRUE(shell.on_main([&] { return shell.backend->window("main")->is_focused(); }));
        } else {
            EXPECT_FALSE(visible());
        }
        // The wait for a page that never reports ends without showing it a second time.
        shell.on_main([&] { shell.backend->window("main")->hide(); });
        // Ten seconds is the full wait after which a silent page's window is shown anyway, so a
        // timer still armed by this row would fire here.
        clock->advance(std::chrono::seconds(10));
        EXPECT_FALSE(visible());
    }
}

// The page has reported, yet showing the main window is put off while an overlay is visible and
// resumes once it is hidden.
TEST(SetupSequence, MainWindowWaitsForAnOverlayShownDuringTheStartToGo) {
    Shell shell;
    auto clock = fake_clock(shell);
    shell.start();
    auto visible = [&](const char* label) {
        return shell.on_main([&] { return shell.backend->window(label)->is_visible(); });
    };
    // The Shell is configured with the main window only, so these three must have been created by
    // the start itself.
    for (const char* overlay :
         {"screenshot_panel_all", "screen_recording_panel_all", "scroll_screenshot_panel_all"}) {
        SCOPED_TRACE(overlay);
        ASSERT_NE(shell.backend->window(overlay), nullptr);
    }
    // A capture pressed during the start: its overlay is on the screen as the page loads.
    shell.on_main([&] { shell.backend->window("screenshot_panel_all")->show(); });
    shell.page_emit("main", "page_loaded");
    // Two seconds with the overlay up show that the main window is held back and not just slow.
    // Half a second after the overlay goes is then enough for it to appear.
    clock->advance(std::chrono::seconds(2));
    EXPECT_FALSE(visible("main"));
    EXPECT_TRUE(visible("screenshot_panel_all"));
    shell.on_main([&] { shell.backend->window("screenshot_panel_all")->hide(); });
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(wait_for([&] { return visible("main"); }));
}

// The flag is set after start() and before the page's report, so it passes only if the store is
// read when the window is about to be shown, not during the set-up.
TEST(SetupSequence, MainWindowStaysHiddenWhenAForcedUpdateHidItBeforeItsPageLoaded) {
    Shell shell;
    shell.start();
    // The start-up update check found a forced release and hid the window.
    shell.store->store()->set("forbidden", true);
    shell.page_emit("main", "page_loaded");
    // Waiting for this line first gives the checks below their meaning: before the report is
    // handled the window is hidden in any case.
    EXPECT_TRUE(wait_for([&] { return shell.log.has("INFO [Setup] 强制更新中，主窗口保持隐藏"); }));
    EXPECT_FALSE(shell.on_main([&] { return shell.backend->window("main")->is_visible(); }));
    // Nor left mapped unseen.
    EXPECT_FALSE(shell.on_main([&] { return shell.backend->window("main")->mapped_unseen(); }));
}

// The fake clock fixes the limit to the millisecond: still hidden at 9999, shown at 9999 + 1 =
// 10000.
TEST(SetupSequence, MainWindowOfAPageThatNeverReportsShowsAfterTenSeconds) {
    Shell shell;
    auto clock = fake_clock(shell);
    shell.start();
    auto visible = [&] {
        return shell.on_main([&] { return shell.backend->window("main")->is_visible(); });
    };
    clock->advance(std::chrono::milliseconds(9999));
    EXPECT_FALSE(visible());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(visible());
    EXPECT_TRUE(shell.log.has("WARN [Setup] 主窗口页面未报告加载完成，仍显示主窗口"));
    // A late report changes nothing.
    shell.on_main([&] { shell.backend->window("main")->hide(); });
    shell.page_emit("main", "page_loaded");
    EXPECT_FALSE(visible());
}

// The label alone decides. "main" must match whole, so "mainx" is closed, and the panels match by
// a prefix that includes the last underscore: "screenshot_panel_0a1b" is kept, while
// "screenshot_panel" and "xscreenshot_panel_all" are closed.
TEST(WindowCloseRule, KeepsMainAndThePanelsAndClosesTheRest) {
    struct Case {
        const char* label;
        bool kept;
    } cases[] = {
        {"main", true},
        {"screenshot_panel_all", true},
        {"screen_recording_panel_all", true},
        {"scroll_screenshot_panel_all", true},
        {"screenshot_panel_0a1b", true},
        {"mainx", false},
        {"main_window", false},
        {"screenshot_panel", false},
        {"screen_recording_panel", false},
        {"scroll_screenshot_panel", false},
        {"xscreenshot_panel_all", false},
        {"pin_panel_1700000000000", false},
        {"about_window", false},
    };
    std::vector<fw::WindowConfig> windows;
    for (auto& c : cases) windows.push_back(window_config(c.label, true));
    Shell shell(windows);
    shell.start();
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        shell.on_main([&] { shell.backend->window(c.label)->request_close(); });
        auto w = shell.handle().get_window(c.label);
        // Kept means hidden but alive, still found by its label and ready to be shown again. A
        // closed window is gone from the lookup.
        if (c.kept) {
            ASSERT_TRUE(w.has_value());
            EXPECT_FALSE(w->is_visible().value());
            EXPECT_TRUE(w->exists());
        } else {
            EXPECT_FALSE(w.has_value());
        }
    }
}

TEST(ExitRule, ExitAppEndsTheProgramWithCodeZero) {
    Shell shell;
    shell.start();
    auto a = page_call(shell, "exit_app");
    EXPECT_TRUE(a.ok);
    // The loop thread stores exit_code before it sets loop_done, so the code is read only after
    // the flag is seen. It starts at -1, which tells a real 0 from a loop that never returned.
    ASSERT_TRUE(wait_for([&] { return shell.loop_done.load(); }));
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_TRUE(shell.log.has("INFO [Ollama] 服务已停止"));
}

// The program stays only if both halves agree: the stored value is the JSON boolean true and the
// hold says an install is running. Text "true" does not count, and either half alone lets the exit
// through.
TEST(ExitRule, ModelInstallGuardHoldsOnlyWhileAnInstallRuns) {
    struct Case {
        const char* what;
        std::optional<fw::Json> stored;  // model_is_installing; none: absent
        bool running;
        bool stays;
    } cases[] = {
        {"fresh installation", std::nullopt, false, false},
        {"stored false", false, true, false},
        {"stored text", "true", true, false},
        // The stored flag outlived a crashed install: nothing holds the program.
        {"stale flag", true, false, false},
        {"install running", true, true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own Shell, because an exit that passes ends the loop for good.
        Shell shell;
        if (c.stored) shell.store->store()->set("model_is_installing", *c.stored);
        hold_model_install(shell, c.running);
        shell.start();
        std::vector<fw::Event> seen;
        // The listener runs on the loop's thread while the test thread reads the list.
        std::mutex m;
        shell.handle().listen("exit_model_select_window", [&](const fw::Event& e) {
            std::lock_guard l(m);
            seen.push_back(e);
        });
        ::testing::internal::CaptureStdout();
        shell.handle().exit(0);
        // An end is waited for as long as it takes; a program that must stay is given half a
        // second to end wrongly.
        bool ended = c.stays ? wait_for([&] { return shell.loop_done.load(); },
                                        std::chrono::milliseconds(500))
                             : wait_for([&] { return shell.loop_done.load(); });
        if (c.stays) shell.on_main([] {});  // the emitted event is delivered on the loop
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(ended, !c.stays);
        bool reminded = out.find("本地模型还在安装中，弹出退出提醒\n") != std::string::npos;
        EXPECT_EQ(reminded, c.stays);
        std::lock_guard l(m);
        if (c.stays) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].target, std::optional<std::string>("model_select_window"));
            EXPECT_EQ(seen[0].payload, "");
            // The page confirms: it writes false and asks again, which passes.
            shell.store->store()->set("model_is_installing", false);
            // The hold still says an install is running, so this exit passes on the stored false
            // alone.
            shell.handle().exit(0);
            EXPECT_TRUE(wait_for([&] { return shell.loop_done.load(); }));
            EXPECT_EQ(shell.exit_code, 0);
        } else {
            EXPECT_TRUE(seen.empty());
        }
        // An absent value and the text "true" both compare unequal to the boolean, so this picks
        // the stale-flag row alone, where the ignored flag must be explained in the log.
        if (c.stored == fw::Json(true) && !c.running) {
            EXPECT_TRUE(shell.log.contains("no install is running"));
        }
    }
}

// The rule is called directly, without the loop, so the event can be examined afterwards. Both
// halves of the guard are set and the reminder is printed, yet the event stays unprevented because
// its third field is true.
TEST(ExitRule, ARelaunchCannotBeHeld) {
    Shell shell;
    shell.store->store()->set("model_is_installing", true);
    hold_model_install(shell, true);
    fw::RunEvent e{fw::RunEventKind::ExitRequested, 0, true};
    ::testing::internal::CaptureStdout();
    nv_screenshot_lib::on_run_event(shell.handle(), e);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(e.exit_prevented);
    EXPECT_NE(out.find("本地模型还在安装中，弹出退出提醒"), std::string::npos);
}

// Each block calls the rule on the test thread with a Shell of its own, so log and state start
// fresh.
TEST(ExitRule, CancelsARecordingUnlessTheStateIsPoisoned) {
    {
        Shell shell;
        // The lock is a temporary that ends with this statement, so it is free again when the rule
        // takes it.
        shell.state().lock()->recorder =
            std::make_shared<rec::SharedRecorder>(rec::ScreenRecorder{});
        fw::RunEvent e{fw::RunEventKind::ExitRequested};
        nv_screenshot_lib::on_run_event(shell.handle(), e);
        EXPECT_TRUE(shell.log.has("INFO Successfully stopped recording on exit"));
        EXPECT_FALSE(e.exit_prevented);
    }
    {
        Shell shell;
        fw::RunEvent e{fw::RunEventKind::ExitRequested};
        nv_screenshot_lib::on_run_event(shell.handle(), e);
        EXPECT_FALSE(shell.log.contains("recording on exit"));
        // Without a recorder there is nothing to cancel, and the rule must not create one.
        EXPECT_FALSE(shell.state().lock()->recorder);
    }
    {
        Shell shell;
        shell.state().lock()->recorder =
            std::make_shared<rec::SharedRecorder>(rec::ScreenRecorder{});
        // The exception unwinds through the held lock, which marks the state as poisoned. The try
        // block also ends the lock's life, so the state can be locked again below.
        try {
            auto held = shell.state().lock();
            throw std::runtime_error("a holder failed half-way");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(shell.state().lock().poisoned());
        fw::RunEvent e{fw::RunEventKind::ExitRequested};
        nv_screenshot_lib::on_run_event(shell.handle(), e);
        // The recorder is still there, but the rule leaves a poisoned state alone and so logs no
        // stop.
        EXPECT_FALSE(shell.log.contains("recording on exit"));
        // The rule went on to its last step.
        EXPECT_TRUE(shell.log.has("INFO [Ollama] 服务已停止"));
    }
    {
        Shell shell;
        for (auto kind : {fw::RunEventKind::Ready, fw::RunEventKind::Exit}) {
            // Set anew in each round, so that the second kind of event also finds a recorder it
            // could wrongly cancel.
            shell.state().lock()->recorder =
                std::make_shared<rec::SharedRecorder>(rec::ScreenRecorder{});
            fw::RunEvent e{kind};
            nv_screenshot_lib::on_run_event(shell.handle(), e);
        }
        EXPECT_TRUE(shell.log.lines().empty());
    }
}

TEST(SharedState, StartsIdleAndThePanelFlagsAreSetByTheirCommands) {
    Shell shell;
    {
        // The braces release this lock before the commands below run, since they need the same
        // state to set their flags.
        auto s = shell.state().lock();
        EXPECT_FALSE(s->recorder || s->model_server_process || s->pending_update ||
                     s->downloaded_update_path || s->tray_open_main_item ||
                     s->tray_screenshot_item || s->tray_recording_item ||
                     s->tray_scroll_screenshot_item || s->tray_auto_start_item ||
                     s->tray_shortcut_item);
        EXPECT_FALSE(s->screenshot_panel_loaded || s->recording_panel_loaded ||
                     s->scroll_panel_loaded || s->awaiting_ffmpeg_install ||
                     s->screenshot_in_progress);
        EXPECT_FALSE(s.poisoned());
    }
    struct Case {
        const char* command;
        // A pointer to member lets one loop check each command against the flag it should set.
        bool nv_screenshot_lib::commands::system::AppState::*flag;
    } cases[] = {
        {"screenshot_panel_loaded_event",
         &nv_screenshot_lib::commands::system::AppState::screenshot_panel_loaded},
        {"scroll_screenshot_panel_loaded_event",
         &nv_screenshot_lib::commands::system::AppState::scroll_panel_loaded},
        {"screen_recording_panel_loaded_event",
         &nv_screenshot_lib::commands::system::AppState::recording_panel_loaded},
    };
    for (auto& c : cases) {
        EXPECT_FALSE((*shell.state().lock()).*c.flag) << c.command;
        // Called twice because a page may report itself again: the flag must stay set and not
        // toggle.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(shell.call(c.command).ok);
        EXPECT_TRUE((*shell.state().lock()).*c.flag) << c.command;
    }
    // Each flag belongs to its own overlay.
    Shell other;
    // A second Shell is needed, as all three flags are already set in the first. The lock is taken
    // only after the call, because it is held to the end of the test.
    other.call("screenshot_panel_loaded_event");
    auto s = other.state().lock();
    EXPECT_TRUE(s->screenshot_panel_loaded);
    EXPECT_FALSE(s->scroll_panel_loaded || s->recording_panel_loaded);
}

}  // namespace
