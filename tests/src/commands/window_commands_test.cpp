// Windows and panels in-process, with the event loop running: the panels of the set-up
// sequence, create_window and its builders, the window commands, and the toast and modal
// handshakes, over the fake backend, store and monitors.
#include <algorithm>
#include <set>

#include "commands/win.hpp"
#include "src/lib/shell_fixture.hpp"
#include "utils/helper.hpp"
#include "window/builder/init.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"

namespace {

using kelvo::fakes::FakeWindow;
using shell_test::Answer;
using shell_test::FakeMonitors;
using shell_test::Shell;
using shell_test::wait_for;
namespace control = nv_screenshot_lib::window::control;
namespace runtime = nv_screenshot_lib::window::builder::runtime;
namespace init = nv_screenshot_lib::window::builder::init;
namespace helper = nv_screenshot_lib::utils::helper;

// A page call of `window`, dispatched on the loop's thread; waits for the answer.
Answer page_call(Shell& shell, const std::string& cmd, const fw::Json& payload = fw::Json::object(),
                 const std::string& window = "main") {
    // The dispatch runs on the loop's thread, but the wait below happens on the caller's thread,
    // so the loop stays free to run whatever the command posts. Calling this helper from inside
    // on_main would hold up the loop for the length of the wait.
    auto d =
        shell.on_main([&] { return shell.dispatch(cmd, fw::InvokeBody::json(payload), window); });
    EXPECT_TRUE(d.handled) << cmd;
    // A bounded wait turns a command that is not answered into a failed test with its name in the
    // message, where a plain get() would hang the whole run.
    if (d.answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << cmd << " was not answered";
        // The placeholder answer is not ok, so a caller that expects success reports its own
        // failure as well.
        return {false, "no answer"};
    }
    return d.answer.get();
}

// What a window's page does through its bridge.
void page_listen(Shell& shell, const std::string& label, const std::string& event) {
    shell.on_main([&] {
        // The window pointer is looked up and used within one loop task. ASSERT_NE returns from
        // this lambda only, so for an unknown label the failure is recorded and the caller goes
        // on.
        auto* w = shell.backend->window(label);
        ASSERT_NE(w, nullptr) << label;
        // Tests register here before they trigger the event, because they count its arrivals at
        // the page afterwards.
        w->call("plugin:event|listen", {{"event", event}});
    });
}

using kelvo::fakes::Seen;
// The fake window as it is, read on the loop's thread.
Seen seen(Shell& shell, const std::string& label) {
    // The result is a value taken at one moment and does not follow the window. After any step
    // that may change the window, take a new one.
    return shell.on_main([&] { return kelvo::fakes::snapshot(*shell.backend, label); });
}

// The match is on the start of the label, so a full label also finds longer labels that begin with
// it. A count of 1 therefore rules out a second window under an extended name as well.
std::vector<std::string> labels_with_prefix(Shell& shell, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& w : shell.handle().windows())
        if (w.label().rfind(prefix, 0) == 0) out.push_back(w.label());
    return out;
}

// Returns once the loop has run every task posted to it before: an event emitted before this
// call has reached its pages and its native listeners, which run in a task of their own.
void drain(Shell& shell) {
    shell.on_main([] {});
}

// ---- panels at start-up ----------------------------------------------------------------------

TEST(Panels, StartUpCoversTheWholeVirtualDesktopHidden) {
    // The monitors go in; the other fields are what must come out: the panels' common origin and
    // size, and the number of entries in the stored screen_ids.
    struct Case {
        std::vector<kelvo::platform::Monitor> monitors;
        base::PhysicalPosition position;
        double width, height;
        std::size_t ids;
    };
    // The size is that of the bounding box. In the first case the top is min(0, -200) = -200 and
    // the bottom is max(1080, -200 + 1440) = 1240, so the height is 1440; the width runs from 0 to
    // 1920 + 2560 = 4480. The scales 1.5 and 1.25 do not enter these numbers. Without monitors a
    // 1920 x 1080 area at the origin is expected.
    std::vector<Case> cases = {
        {{FakeMonitors::monitor("A", 0, 0, 1920, 1080),
          FakeMonitors::monitor("B", 1920, -200, 2560, 1440, 1.5f)},
         {0, -200},
         4480,
         1440,
         2},
        {{FakeMonitors::monitor("Left", -2560, 0, 2560, 1440, 1.25f),
          FakeMonitors::monitor("Main", 0, 0, 1920, 1080)},
         {-2560, 0},
         4480,
         1440,
         2},
        {{}, {0, 0}, 1920, 1080, 0},
    };
    // Each case needs its own shell, because the layout is picked up while the shell starts.
    for (auto& c : cases) {
        Shell shell;
        // The monitors must be in place before start(), which lets the set-up sequence run and
        // size the panels from them.
        shell.monitors->set(c.monitors);
        shell.start();
        // start() alone does not tell that the panels are placed; the checks below begin once this
        // line is in the log.
        ASSERT_TRUE(wait_for([&] { return shell.log.contains("创建全屏窗口x:"); }));
        for (const auto& panel : init::kPanels) {
            auto s = seen(shell, panel.label);
            ASSERT_TRUE(s.exists) << panel.label;
            EXPECT_FALSE(s.visible) << panel.label;
            EXPECT_TRUE(s.config.overlay);
            EXPECT_EQ(s.config.url, panel.page);
            EXPECT_EQ(s.width, c.width) << panel.label;
            EXPECT_EQ(s.height, c.height) << panel.label;
            EXPECT_EQ(s.position, c.position) << panel.label;
        }
        EXPECT_TRUE(
            shell.log.has(fmt::format("INFO 创建全屏窗口x: {}, y: {}, width: {}, height: {}",
                                      c.position.x, c.position.y, c.width, c.height)));
        // The list is written even without monitors: an empty array is expected then, not a
        // missing key.
        auto ids = shell.store->store()->get("screen_ids");
        ASSERT_TRUE(ids);
        ASSERT_TRUE(ids->is_array());
        EXPECT_EQ(ids->size(), c.ids);
        // The entries follow the order of the monitor list. The guard keeps the case without
        // monitors from indexing an empty array.
        if (c.ids) {
            EXPECT_EQ((*ids)[0], helper::monitor_id(c.monitors[0]).value());
            EXPECT_EQ((*ids)[1], helper::monitor_id(c.monitors[1]).value());
        }
    }
}

// The origin is negative on both axes, so a placement that clamped to zero or started at the
// primary monitor would show up here.
TEST(Panels, PlacedAndRebuiltOverTheWholeDesktop) {
    Shell shell;
    shell.start();
    helper::MonitorLayout layout;
    layout.x = -1920;
    layout.y = -200;
    layout.width = 4480;
    layout.height = 1640;
    // The existing panel is moved in a task on the loop's thread. The result is checked as a whole
    // here, and through its separate size part in the case of the missing panel below.
    auto placed = shell.on_main([&] {
        return control::place_panel_over_desktop(shell.handle(), "screen_recording_panel_all",
                                                 layout);
    });
    EXPECT_TRUE(placed.ok());
    auto s = seen(shell, "screen_recording_panel_all");
    EXPECT_EQ(s.width, 4480);
    EXPECT_EQ(s.height, 1640);
    EXPECT_EQ(s.position, (base::PhysicalPosition{-1920, -200}));
    // Placing must not show the panel as a side effect; it stays hidden until something asks for
    // it.
    EXPECT_FALSE(s.visible);

    // With no window under the label there is nothing to resize, and the size part of the result
    // carries the message.
    auto missing = control::place_panel_over_desktop(shell.handle(), "nope_panel", layout);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.size.error(), "未找到全屏窗口");

    // The capture panel gone: rebuilt over every monitor, not just the first one.
    shell.on_main([&] { shell.backend->window("screenshot_panel_all")->destroy(); });
    // The rebuild uses the same label, so wait until the handle no longer knows the old window;
    // otherwise the label could still be taken.
    ASSERT_TRUE(
        wait_for([&] { return !control::window_exists(shell.handle(), "screenshot_panel_all"); }));
    auto rebuilt = init::rebuild_screenshot_panel(shell.handle(), "screenshot_panel_all", layout);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error();
    // Take a new snapshot, since the earlier one describes the other panel.
    s = seen(shell, "screenshot_panel_all");
    EXPECT_EQ(s.width, 4480);
    EXPECT_EQ(s.height, 1640);
    EXPECT_EQ(s.position, (base::PhysicalPosition{-1920, -200}));
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.config.url, "/screenshot.html");
}

TEST(Panels, ShowAndReactivateFocusesAgainLater) {
    using namespace std::chrono_literals;
    Shell shell;
    // The fake clock goes in before start(), so that the delays of the set-up sequence are on it
    // too and the timer count taken afterwards is a stable baseline.
    auto clock = fake_clock(shell);
    shell.start();
    // The start's own delays (the main window's wait for its page).
    const auto before = clock->timers();
    // A panel of no overlay family: re-activated directly while it is visible.
    fw::WindowConfig cfg = init::panel_config("test_panel_all", "/screenshot.html");
    // This label is neither of the two overlays that have an activation command, so the second
    // focus comes straight from the helper's own timer.
    ASSERT_TRUE(shell.handle().create_window(cfg).ok());
    control::show_and_reactivate_panel(shell.handle(), "test_panel_all");
    auto s = seen(shell, "test_panel_all");
    EXPECT_TRUE(s.visible);
    // The first focus comes at once with showing; the second one is still waiting on the fake
    // clock.
    EXPECT_EQ(s.focus_requests, 1);
    EXPECT_TRUE(shell.log.has("INFO [show_fullscreen_panel] 显示全屏面板: test_panel_all"));
    // Focused again when the 200 ms are up, not before.
    clock->advance(control::kReactivateDelay - 1ms);
    // At 199 ms the count must still be 1. Together with the next millisecond this pins the delay
    // exactly, without any real waiting.
    EXPECT_EQ(seen(shell, "test_panel_all").focus_requests, 1);
    clock->advance(1ms);
    EXPECT_EQ(seen(shell, "test_panel_all").focus_requests, 2);
    // Back at the baseline, the timer has fired once and was not armed again.
    EXPECT_EQ(clock->timers(), before);

    // Hidden before the 200 ms are up: not focused again.
    control::show_and_reactivate_panel(shell.handle(), "test_panel_all");
    // The window is hidden while its second focus is pending, so visibility has to be checked when
    // the timer fires and not when it is armed.
    shell.on_main([&] { shell.backend->window("test_panel_all")->hide(); });
    clock->advance(control::kReactivateDelay);
    EXPECT_EQ(clock->timers(), before);
    // Two requests came from the first round and one from showing the panel again. A fourth would
    // mean that a hidden panel had been focused.
    EXPECT_EQ(seen(shell, "test_panel_all").focus_requests, 3);
}

// Here the delayed focus goes through the command of the overlay, which leaves a log line of its
// own. The test runs in real time and waits for that line instead of advancing a clock.
TEST(Panels, TheOverlaysAreReactivatedThroughTheirOwnCommands) {
    struct Case {
        const char* label;
        const char* logged;
    };
    const Case cases[] = {
        {"screenshot_panel_all",
         "INFO [activate_screenshot_window_by_cursor] 重新聚焦Windows截图窗口"},
        {"screen_recording_panel_all",
         "INFO [activate_screen_recording_window_by_cursor] 重新聚焦Windows录屏窗口"},
    };
    Shell shell;
    shell.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Counts are compared with a baseline, so focus requests made during start-up do not
        // matter.
        auto before = seen(shell, c.label).focus_requests;
        control::show_and_reactivate_panel(shell.handle(), c.label);
        ASSERT_TRUE(wait_for([&] { return shell.log.has(c.logged); }));
        // One request comes from showing the panel and one from the activation command after the
        // delay.
        EXPECT_EQ(seen(shell, c.label).focus_requests, before + 2);
        // Hidden, the command leaves it alone and logs nothing.
        shell.on_main([&] { shell.backend->window(c.label)->hide(); });
        auto logged = [&] {
            auto l = shell.log.lines();
            // Looking for the line would succeed because of the first activation, so the
            // occurrences are counted to notice a second one.
            return std::count_if(l.begin(), l.end(),
                                 [&](auto& x) { return x.find(c.logged) != std::string::npos; });
        };
        auto once = logged();
        // The label is compared with a std::string, which makes it a comparison of the text and
        // not of two pointers. The call comes from main, not from the overlay itself.
        auto a = page_call(shell, c.label == std::string("screenshot_panel_all")
                                      ? "activate_screenshot_window_by_cursor"
                                      : "activate_screen_recording_window_by_cursor");
        // A hidden overlay is no error for the page: the answer is ok and null, and only the
        // unchanged counts show that nothing was done.
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        EXPECT_EQ(seen(shell, c.label).focus_requests, before + 2);
        EXPECT_EQ(logged(), once);
    }
}

// ---- create_window ------------------------------------------------------------------------------

TEST(CreateWindow, BuildsOnceFocusesAfterwardsAndBuildsAgainAfterClose) {
    Shell shell;
    shell.start();
    auto a = page_call(shell, "create_window", {{"label", "about_window"}});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    auto s = seen(shell, "about_window");
    ASSERT_TRUE(s.exists);
    EXPECT_EQ(s.width, 420);
    EXPECT_EQ(s.height, 260);
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.config.url, "/about");
    EXPECT_EQ(s.config.title, "关于KelvoAI截图");
    EXPECT_TRUE(s.config.center);
    // The number of focus requests made while building is left open, as long as there is one. What
    // matters is the step of exactly one for the repeated request.
    const int focused = s.focus_requests;
    EXPECT_GE(focused, 1);

    page_call(shell, "create_window", {{"label", "about_window"}});
    EXPECT_EQ(labels_with_prefix(shell, "about_window").size(), 1u);
    // The repeated request finds the label in use and focuses that window instead of building
    // another.
    EXPECT_EQ(seen(shell, "about_window").focus_requests, focused + 1);

    EXPECT_TRUE(page_call(shell, "close_panel", {{"label", "about_window"}}).ok);
    // The answer to close_panel may come before the window is gone. Asking again too early would
    // find the old window and focus it, so wait for the label to become free.
    ASSERT_TRUE(wait_for([&] { return !control::window_exists(shell.handle(), "about_window"); }));
    page_call(shell, "create_window", {{"label", "about_window"}});
    EXPECT_TRUE(control::window_exists(shell.handle(), "about_window"));
    EXPECT_TRUE(shell.log.has("INFO [create_window] about_window"));
}

// A stored number multiplies the base size of 420 x 260: a factor of 2 gives 840 x 520, whether it
// is stored as an integer or as a floating-point value. The string "2" and null are not numbers
// and leave the size alone.
TEST(CreateWindow, SizeFollowsTheStoredFontScaleOnlyWhenItIsANumber) {
    struct Case {
        fw::Json stored;
        double width, height;
    };
    const Case cases[] = {{2, 840, 520}, {2.0, 840, 520}, {"2", 420, 260}, {nullptr, 420, 260}};
    // With a new shell for each value the window is built anew; in a shared one the second request
    // would only focus the window of the first size.
    for (const auto& c : cases) {
        Shell shell;
        shell.start();
        // The set-up sequence wrote 1.0; the test's value comes afterwards.
        shell.store->store()->set("system_font_scale_factor", c.stored);
        page_call(shell, "create_window", {{"label", "about_window"}});
        auto s = seen(shell, "about_window");
        EXPECT_EQ(s.width, c.width) << c.stored;
        EXPECT_EQ(s.height, c.height) << c.stored;
        // The model windows are never scaled.
        page_call(shell, "create_window", {{"label", "model_damage_window"}});
        EXPECT_EQ(seen(shell, "model_damage_window").width, 420) << c.stored;
    }
}

// All windows are opened one after another in a single shell, so they also have to exist side by
// side.
TEST(CreateWindow, RequestLabelsBuildTheirWindows) {
    struct Case {
        // The label the page sends. It can differ from the label the window is built under, as
        // device_no_support and device_no_support_window show.
        const char* request;
        const char* built;
        const char* url;
        const char* title;
        double width, height;
    };
    const Case cases[] = {
        {"save_window", "save_window", "/save", "保存设置", 420, 436},
        {"update_window", "update_window", "/update", "更新", 420, 500},
        {"shortcut_window", "shortcut_window", "/shortcut", "快捷键设置", 420, 600},
        {"feedback_window", "feedback_window", "/feedback", "问题反馈", 420, 516},
        {"local_model_start", "local_model_start", "/localModelServeStart", "本地模型冷启动", 420,
         260},
        {"device_no_support", "device_no_support_window", "/deviceNoSupport",
         "设备不支持部署本地模型", 420, 260},
        {"more_setting_window", "more_setting_window", "/moreSetting", "更多设置", 420, 280},
        {"model_select_window", "model_select_window", "/localModel", "本地/云端模型选择", 420,
         322},
        {"model_damage_window", "model_damage_window", "/localModelDamage", "本地模型已损坏", 420,
         260},
        {"join_community_window", "join_community_window", "/joinCommunity", "加入社群", 340, 366},
        {"local_model_first_tip_window", "local_model_first_tip_window", "/localModelFirstTip",
         "抢先使用本地模型", 420, 260},
    };
    Shell shell;
    shell.start();
    for (const auto& c : cases) {
        page_call(shell, "create_window", {{"label", c.request}});
        // The lookup uses the built label, so a window created under the bare request label would
        // fail the next check.
        auto s = seen(shell, c.built);
        ASSERT_TRUE(s.exists) << c.request;
        EXPECT_EQ(s.config.url, c.url) << c.request;
        EXPECT_EQ(s.config.title, c.title) << c.request;
        EXPECT_EQ(s.width, c.width) << c.request;
        EXPECT_EQ(s.height, c.height) << c.request;
        EXPECT_TRUE(s.visible) << c.request;
        EXPECT_EQ(s.config.share_process_with, "main");
    }
    EXPECT_TRUE(seen(shell, "update_window").config.always_on_top);
    // A second request finds the built window under its own label.
    auto before = seen(shell, "device_no_support_window").focus_requests;
    // The request label names no window, so the lookup must translate it before it checks for an
    // existing one. Otherwise the request would try to build again instead of focusing.
    page_call(shell, "create_window", {{"label", "device_no_support"}});
    EXPECT_EQ(seen(shell, "device_no_support_window").focus_requests, before + 1);
    // The prefix covers both the request label and the built label, so a stray window under either
    // name would raise the count.
    EXPECT_EQ(labels_with_prefix(shell, "device_no_support").size(), 1u);
}

// The install request and the chooser share one window, model_select_window. Which page it has
// depends on which request built it first.
TEST(CreateWindow, InstallRequestReusesAnOpenChooserAndShowsItWhenHidden) {
    Shell shell;
    shell.start();
    page_call(shell, "create_window", {{"label", "model_select_window"}});
    // With the chooser hidden, focusing alone would not be enough; the request has to make it
    // visible again.
    shell.on_main([&] { shell.backend->window("model_select_window")->hide(); });
    page_call(shell, "create_window", {{"label", "local_model_install_window"}});
    auto s = seen(shell, "model_select_window");
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(s.config.url, "/localModel");  // keeps its page
    EXPECT_EQ(labels_with_prefix(shell, "model_select").size(), 1u);

    // In a new shell no chooser is open, so the same request builds the window itself, and it
    // starts on the install page.
    Shell fresh;
    fresh.start();
    page_call(fresh, "create_window", {{"label", "local_model_install_window"}});
    EXPECT_EQ(seen(fresh, "model_select_window").config.url, "/localModelInstall");
}

// Labels are matched exactly: different case, an empty string and a path-like name build nothing.
// The page still gets an ok answer with null, so it cannot tell this from a successful build.
TEST(CreateWindow, UnknownLabelsBuildNothingAndExistingOnesAreFocused) {
    Shell shell;
    shell.start();
    auto before = shell.handle().windows().size();
    for (const char* label : {"no_such_window", "", "About_Window", "../about"}) {
        auto a = page_call(shell, "create_window", {{"label", label}});
        EXPECT_TRUE(a.ok) << label;
        EXPECT_TRUE(a.value.is_null()) << label;
    }
    EXPECT_EQ(shell.handle().windows().size(), before);
    auto focused = seen(shell, "main").focus_requests;
    // main is not a window this command builds, but since it exists the request focuses it.
    page_call(shell, "create_window", {{"label", "main"}});
    EXPECT_EQ(seen(shell, "main").focus_requests, focused + 1);
    EXPECT_EQ(shell.handle().windows().size(), before);
}

TEST(CreateWindow, SimultaneousRequestsBuildOneWindow) {
    Shell shell;
    shell.start();
    std::vector<shell_test::Shell::Dispatched> calls;
    // All four calls are dispatched within one loop task, so no task posted to the loop can run
    // between them, and no request can rely on the window of an earlier one being ready.
    shell.on_main([&] {
        for (int i = 0; i < 4; ++i)
            calls.push_back(
                shell.dispatch("create_window", fw::InvokeBody::json({{"label", "save_window"}})));
    });
    for (auto& c : calls) {
        ASSERT_EQ(c.answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        // The requests that come too late to build must succeed too, not report a label that is
        // already in use.
        EXPECT_TRUE(c.answer.get().ok);
    }
    EXPECT_EQ(labels_with_prefix(shell, "save_window").size(), 1u);
    // One window at the end is not enough: a duplicate build that failed would also leave one, but
    // would have written this message to the log.
    for (auto& line : shell.log.lines())
        EXPECT_EQ(line.find("创建窗口失败"), std::string::npos) << line;
}

// The tip is cleared for the boolean true alone. The string "true", false and a missing key stay
// as they are, while the refresh event goes out in each case.
TEST(CreateWindow, ShortcutWindowClearsTheConflictTipOnlyWhenItReadsTrue) {
    struct Case {
        std::optional<fw::Json> stored;
        bool cleared;
    };
    // std::nullopt stands for a key that is absent from the store, which is a different case from
    // a stored false.
    const Case cases[] = {{std::nullopt, false}, {true, true}, {false, false}, {"true", false}};
    for (const auto& c : cases) {
        Shell shell;
        shell.start();
        auto store = shell.store->store();
        if (c.stored)
            store->set("show_shortcut_conflict_tip", *c.stored);
        else
            store->remove("show_shortcut_conflict_tip");
        // The listeners count in loop tasks while the test reads the values from its own thread,
        // hence atomics.
        std::atomic<int> refresh{0}, sync{0};
        // The listener is registered before the command runs, and counts only events aimed at the
        // shortcut window that carry a null payload.
        shell.handle().listen("refresh", [&](const fw::Event& e) {
            if (e.target == std::optional<std::string>("shortcut_window") && e.payload.is_null())
                ++refresh;
        });
        shell.handle().listen("sync_setting", [&](const fw::Event& e) {
            if (e.target == std::optional<std::string>("main")) ++sync;
        });
        page_call(shell, "create_window", {{"label", "shortcut_window"}});
        ASSERT_TRUE(wait_for([&] { return refresh == 1; })) << "refresh is sent in every case";
        auto tip = store->get("show_shortcut_conflict_tip");
        // Clearing writes false and keeps the key in the store; the main window is then told
        // through sync_setting.
        if (c.cleared) {
            EXPECT_EQ(tip, std::optional<fw::Json>(false));
            EXPECT_TRUE(wait_for([&] { return sync >= 1; }));
        } else {
            // Comparing the optionals covers both a value that kept its type and a key that is
            // still absent.
            EXPECT_EQ(tip, c.stored);
        }
    }
}

// ---- window commands
// ------------------------------------------------------------------------------

struct HideCase {
    // The value the page sends, matched with its case: "Screenshot" is not "screenshot" and leads
    // to the recording panel, as "video" does.
    const char* panel_type;
    // The value "stop_inactivation" keeps main hidden even when the stored key would bring it
    // back.
    const char* flag;
    std::optional<fw::Json> key;  // fullscreen_closed_show_main_window before
    // The panel expected to be hidden. The call is also sent from this panel's page.
    const char* panel;
    const char* event;
    bool main_shown;
    // The stored key afterwards; std::nullopt means that it must still be absent.
    std::optional<fw::Json> key_after;
};

TEST(HideFullscreenPanel, HidesThePanelAndBringsMainBackByTheKeyAndFlag) {
    // Main comes back when the key is the boolean true and the flag does not stop it. A true key
    // turns false in both situations, so it serves for one closing. An absent key stays absent,
    // and the string "true" neither shows main nor is rewritten.
    const HideCase cases[] = {
        {"screenshot", "", true, "screenshot_panel_all", "screenshot_clear", true, false},
        {"screenshot", "stop_inactivation", true, "screenshot_panel_all", "screenshot_clear", false,
         false},
        {"scroll_screenshot", "", false, "scroll_screenshot_panel_all", "scroll_screenshot_clear",
         false, false},
        {"screen_recording", "", std::nullopt, "screen_recording_panel_all",
         "screen_recording_clear", false, std::nullopt},
        {"video", "", "true", "screen_recording_panel_all", "screen_recording_clear", false,
         "true"},
        {"Screenshot", "", true, "screen_recording_panel_all", "screen_recording_clear", true,
         false},
    };
    for (const auto& c : cases) {
        Shell shell;
        shell.start();
        auto store = shell.store->store();
        // Start from the opposite of the expected result, main hidden and the panel shown, so that
        // a command that does nothing cannot pass.
        shell.on_main([&] {
            shell.backend->window("main")->hide();
            shell.backend->window(c.panel)->show();
        });
        // The page must be listening before the command runs, since the clear event is emitted
        // during it.
        page_listen(shell, c.panel, c.event);
        if (c.key)
            store->set("fullscreen_closed_show_main_window", *c.key);
        else
            store->remove("fullscreen_closed_show_main_window");
        auto main_focus = seen(shell, "main").focus_requests;
        auto a = page_call(shell, "hide_fullscreen_panel",
                           {{"panelType", c.panel_type}, {"flag", c.flag}}, c.panel);
        EXPECT_TRUE(a.ok) << c.panel_type;
        // The event reaches the page in a later task than the answer, so the test polls for it. A
        // count of exactly 1 also rules out a second delivery seen at that moment.
        ASSERT_TRUE(wait_for([&] { return seen(shell, c.panel).count(c.event) == 1; }))
            << c.panel_type;
        EXPECT_FALSE(seen(shell, c.panel).visible) << c.panel_type;
        auto main = seen(shell, "main");
        EXPECT_EQ(main.visible, c.main_shown) << c.panel_type << " " << c.flag;
        EXPECT_EQ(main.focus_requests, main_focus) << "main is shown without focus";
        EXPECT_EQ(store->get("fullscreen_closed_show_main_window"), c.key_after) << c.panel_type;
        EXPECT_TRUE(shell.log.has(std::string("INFO [hide_fullscreen_panel] ") + c.panel_type));
    }
}

// The first call uses up the stored true without showing main. The second call has no flag to stop
// it, but finds false and so has no reason to bring main back.
TEST(HideFullscreenPanel, AfterStopInactivationASecondCallLeavesMainHidden) {
    Shell shell;
    shell.start();
    shell.on_main([&] { shell.backend->window("main")->hide(); });
    shell.store->store()->set("fullscreen_closed_show_main_window", true);
    page_call(shell, "hide_fullscreen_panel",
              {{"panelType", "screenshot"}, {"flag", "stop_inactivation"}});
    page_call(shell, "hide_fullscreen_panel", {{"panelType", "screenshot"}, {"flag", ""}});
    EXPECT_FALSE(seen(shell, "main").visible);
    EXPECT_EQ(shell.store->store()->get("fullscreen_closed_show_main_window"), fw::Json(false));
}

// The panel is looked up before anything else changes: the call fails with the key still true and
// main still hidden, so a later successful call can still bring main back.
TEST(HideFullscreenPanel, AMissingPanelIsAnErrorAndChangesNothing) {
    Shell shell;
    shell.start();
    // The panel is destroyed, not hidden; a hidden panel would still be found.
    shell.on_main([&] { shell.backend->window("scroll_screenshot_panel_all")->destroy(); });
    shell.on_main([&] { shell.backend->window("main")->hide(); });
    shell.store->store()->set("fullscreen_closed_show_main_window", true);
    auto a = page_call(shell, "hide_fullscreen_panel",
                       {{"panelType", "scroll_screenshot"}, {"flag", ""}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "未找到全屏窗口");
    EXPECT_EQ(shell.store->store()->get("fullscreen_closed_show_main_window"), fw::Json(true));
    EXPECT_FALSE(seen(shell, "main").visible);
}

// The label and the store decide together: a dialog pinned by its key stays open,
// local_model_start is really closed, and another dialog is hidden and keeps its window.
TEST(CloseAiDialogWindow, PinnedStaysColdStartClosesOthersHide) {
    Shell shell;
    shell.start();
    // The windows are created directly, so the test chooses their labels, and each one listens for
    // dialog_clear before any command is sent.
    auto mk = [&](const std::string& label) {
        auto cfg =
            runtime::window_config(label, "/dialog.html", "", runtime::AttributeSet::Popup, true);
        ASSERT_TRUE(shell.handle().create_window(cfg).ok());
        page_listen(shell, label, "dialog_clear");
    };
    mk("ai_dialog_window_1");
    mk("ai_dialog_window_2");
    mk("local_model_start");
    // The pin state is stored per window, under the label followed by _is_toped, so pinning the
    // first dialog does not affect the second.
    shell.store->store()->set("ai_dialog_window_1_is_toped", true);

    page_call(shell, "close_ai_dialog_window", {{"label", "ai_dialog_window_1"}});
    // An event that is not expected cannot be waited for. After draining, one emitted by the
    // command would have arrived, so the count of 0 below means something.
    drain(shell);
    auto pinned = seen(shell, "ai_dialog_window_1");
    EXPECT_TRUE(pinned.visible);
    EXPECT_EQ(pinned.count("dialog_clear"), 0);

    page_call(shell, "close_ai_dialog_window", {{"label", "ai_dialog_window_2"}});
    ASSERT_TRUE(
        wait_for([&] { return seen(shell, "ai_dialog_window_2").count("dialog_clear") == 1; }));
    // Hidden and closed differ here: the window still exists and has received dialog_clear.
    auto hidden = seen(shell, "ai_dialog_window_2");
    EXPECT_TRUE(hidden.exists);
    EXPECT_FALSE(hidden.visible);
    EXPECT_TRUE(shell.log.has("INFO [close_ai_dialog_window] 关闭窗口: ai_dialog_window_2"));

    page_call(shell, "close_ai_dialog_window", {{"label", "local_model_start"}});
    EXPECT_TRUE(
        wait_for([&] { return !control::window_exists(shell.handle(), "local_model_start"); }));

    // An unknown label is answered ok and leaves a warning in the log.
    auto a = page_call(shell, "close_ai_dialog_window", {{"label", "ai_dialog_window_9"}});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(shell.log.has("WARN [close_ai_dialog_window] 未找到窗口: ai_dialog_window_9"));
}

// The commands treat an unknown label differently: close_panel and refresh_pin_window answer ok
// and log a warning, while show_window and hide_panel return an error with a message.
TEST(WindowCommands, CloseShowHideAndRefreshByLabel) {
    Shell shell;
    shell.start();
    auto cfg =
        runtime::window_config("pin_panel_1", "/pin", "", runtime::AttributeSet::Popup, false);
    ASSERT_TRUE(shell.handle().create_window(cfg).ok());
    page_listen(shell, "pin_panel_1", "refresh_image");

    auto shown = page_call(shell, "show_window", {{"label", "pin_panel_1"}});
    EXPECT_TRUE(shown.ok);
    EXPECT_TRUE(seen(shell, "pin_panel_1").visible);
    EXPECT_GE(seen(shell, "pin_panel_1").focus_requests, 1);
    auto hid = page_call(shell, "hide_panel", {{"label", "pin_panel_1"}});
    EXPECT_TRUE(hid.ok);
    EXPECT_FALSE(seen(shell, "pin_panel_1").visible);

    // The window is hidden at this point, so this also shows that a refresh reaches a page nobody
    // sees.
    EXPECT_TRUE(page_call(shell, "refresh_pin_window", {{"label", "pin_panel_1"}}).ok);
    ASSERT_TRUE(wait_for([&] { return seen(shell, "pin_panel_1").count("refresh_image") == 1; }));
    EXPECT_TRUE(shell.log.has("INFO [refresh_pin_window] 已发送刷新事件到窗口: pin_panel_1"));
    EXPECT_TRUE(page_call(shell, "refresh_pin_window", {{"label", "pin_panel_2"}}).ok);
    EXPECT_TRUE(shell.log.has("WARN [refresh_pin_window] 未找到窗口: pin_panel_2"));

    auto closed = page_call(shell, "close_panel", {{"label", "pin_panel_1"}});
    EXPECT_TRUE(closed.ok);
    EXPECT_TRUE(closed.value.is_null());
    // The closing may finish after the answer, so its effect is polled for. The call after this
    // depends on the label really being gone.
    EXPECT_TRUE(wait_for([&] { return !control::window_exists(shell.handle(), "pin_panel_1"); }));
    EXPECT_TRUE(shell.log.has("INFO [close_panel] 成功关闭窗口: pin_panel_1"));
    auto missing = page_call(shell, "close_panel", {{"label", "pin_panel_1"}});
    EXPECT_TRUE(missing.ok);
    EXPECT_TRUE(missing.value.is_null());
    EXPECT_TRUE(shell.log.has("WARN [close_panel] 未找到窗口: pin_panel_1"));

    // A close request on a panel only hides it (the window-close rule).
    shell.on_main([&] { shell.backend->window("screenshot_panel_all")->show(); });
    EXPECT_TRUE(page_call(shell, "close_panel", {{"label", "screenshot_panel_all"}}).ok);
    EXPECT_TRUE(control::window_exists(shell.handle(), "screenshot_panel_all"));
    EXPECT_FALSE(seen(shell, "screenshot_panel_all").visible);

    // The message of show_window contains the requested label; the one of hide_panel does not.
    auto no_show = page_call(shell, "show_window", {{"label", "nothing"}});
    EXPECT_FALSE(no_show.ok);
    EXPECT_EQ(no_show.value, "未找到nothing窗口");
    auto no_hide = page_call(shell, "hide_panel", {{"label", "nothing"}});
    EXPECT_FALSE(no_hide.ok);
    EXPECT_EQ(no_hide.value, "未找到窗口");
}

// The command takes no label: the window it acts on is the one the call came from, which is why
// each call names preview_window as its source.
TEST(WindowCommands, HandleWindowActionActsOnTheCallingWindow) {
    Shell shell;
    shell.start();
    auto cfg = runtime::window_config("preview_window", "/preview.html", "预览",
                                      runtime::AttributeSet::Preview, true);
    ASSERT_TRUE(shell.handle().create_window(cfg).ok());
    auto state = [&] {
        // Both flags are read in one task and returned as the pair (minimized, maximized), so they
        // belong to the same moment.
        return shell.on_main([&] {
            auto* w = shell.backend->window("preview_window");
            return std::pair{w->is_minimized(), w->is_maximized()};
        });
    };
    EXPECT_TRUE(
        page_call(shell, "handle_window_action", {{"action", "maximize"}}, "preview_window").ok);
    EXPECT_EQ(state(), (std::pair{false, true}));
    // The same action again restores the window: maximize works as a toggle.
    EXPECT_TRUE(
        page_call(shell, "handle_window_action", {{"action", "maximize"}}, "preview_window").ok);
    EXPECT_EQ(state(), (std::pair{false, false}));
    EXPECT_TRUE(
        page_call(shell, "handle_window_action", {{"action", "minimize"}}, "preview_window").ok);
    EXPECT_EQ(state(), (std::pair{true, false}));
    // The name "close" is no accepted action, so the call returns an error and the window stays.
    auto bad = page_call(shell, "handle_window_action", {{"action", "close"}}, "preview_window");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value, "Invalid action");
    EXPECT_TRUE(control::window_exists(shell.handle(), "preview_window"));
    EXPECT_FALSE(seen(shell, "main").config.maximized);
}

TEST(Placement, BuildersCentreOnTheCursorsMonitorOrTheirOwn) {
    Shell shell;
    shell.monitors->set({FakeMonitors::monitor("Left", -2560, 0, 2560, 1440, 1.25f),
                         FakeMonitors::monitor("Main", 0, 0, 1920, 1080)});
    shell.start();
    // The point lies on the left monitor, which spans x from -2560 to 0. A negative coordinate
    // with a fraction also shows that the lookup copes with positions left of the origin.
    shell.monitors->set_cursor(base::PhysicalPositionF{-100.7, 20});
    auto preview = runtime::build_preview_window(shell.handle(), "preview_window");
    ASSERT_TRUE(preview.ok());
    auto s = seen(shell, "preview_window");
    // The builder places the preview but leaves showing it to its caller.
    EXPECT_FALSE(s.visible);
    // 1280 x 720 at scale 1.25 on the left monitor: ((2560 - 1600) / 2 - 2560, (1440 - 900) / 2).
    EXPECT_EQ(s.position, (base::PhysicalPosition{-2080, 270}));

    // No monitor under the cursor: left where it is, with the warning.
    shell.monitors->set_cursor(base::PhysicalPositionF{99999, 99999});
    // Not finding a monitor does not fail the build: the dialog exists at its initial position,
    // and the log holds the warning.
    auto dialog = runtime::build_ai_dialog_window(shell.handle(), {});
    ASSERT_TRUE(dialog.ok());
    EXPECT_EQ(seen(shell, dialog->label()).position, (base::PhysicalPosition{0, 0}));
    EXPECT_TRUE(shell.log.has("WARN [center_window_in_cursor_screen] 未找到鼠标所在屏幕"));

    // Centring on a window's own monitor uses the window's physical size.
    shell.on_main([&] {
        // Moving the window to a monitor of scale 1.0 changes the physical size that the centring
        // below works with.
        auto* w = shell.backend->window("preview_window");
        w->set_monitor(base::MonitorInfo{"Main", {0, 0}, {1920, 1080}, 1.0});
    });
    // At scale 1.0 the window measures 1280 x 720, so x is (1920 - 1280) / 2 = 320. The centred y
    // of (1080 - 720) / 2 = 180 is raised by the offset of 150 to 30.
    control::center_window_on_monitor(*preview, 150);
    EXPECT_EQ(seen(shell, "preview_window").position, (base::PhysicalPosition{320, 30}));
    // Without a monitor: nothing happens.
    shell.on_main([&] { shell.backend->window("preview_window")->set_monitor(std::nullopt); });
    // With an offset of 0 a real centring would give y = 180, so the unchanged 30 proves that the
    // call did not move the window.
    control::center_window_on_monitor(*preview, 0);
    EXPECT_EQ(seen(shell, "preview_window").position, (base::PhysicalPosition{320, 30}));
}

// The fraction is cut off towards zero. The negative coordinate tells this from rounding down:
// -12.7 becomes -12 and not -13, while 33.9 becomes 33 and not 34.
TEST(Placement, PinsTakeTheirPhysicalPositionWithoutTheFraction) {
    Shell shell;
    shell.start();
    ASSERT_TRUE(
        runtime::build_pin_window(shell.handle(), "pin_panel_7", -12.7, 33.9, 300, 200).ok());
    auto s = seen(shell, "pin_panel_7");
    EXPECT_EQ(s.position, (base::PhysicalPosition{-12, 33}));
    EXPECT_EQ(s.width, 300);
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.config.always_on_top);
}

// ---- toasts
// ---------------------------------------------------------------------------------------

TEST(Toast, IsPlacedShownAndFedOnlyAfterItsOwnPageLoaded) {
    using namespace std::chrono_literals;
    Shell shell;
    shell.monitors->set({FakeMonitors::monitor("Main", 0, 0, 1920, 1080),
                         FakeMonitors::monitor("Right", 1920, 0, 2560, 1440, 1.25f)});
    // The clock is replaced before start(), so the delay before the toast's content can be stepped
    // through by the millisecond.
    auto clock = fake_clock(shell);
    shell.start();
    // The start's own delays (the main window's wait for its page).
    const auto before = clock->timers();
    // The cursor is on the right monitor and decides the place, although the request says primary.
    // Logical x is 1536 + 874 = 2410; times 1.25 that is 3012.5, expected as 3013.
    shell.monitors->set_cursor(base::PhysicalPositionF{2500, 700});
    auto a = page_call(
        shell, "show_toast_window",
        {{"toastType", "success"}, {"message", "已复制到剪贴板"}, {"monitorId", "primary"}});
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
    std::string label;
    // The command answers before the window is ready, and the toast's label is not part of the
    // answer. So poll for the prefix and keep the label once its window is visible.
    ASSERT_TRUE(wait_for([&] {
        auto l = labels_with_prefix(shell, "toast_window_");
        if (l.empty() || !seen(shell, l[0]).visible) return false;
        label = l[0];
        return true;
    }));
    auto s = seen(shell, label);
    EXPECT_EQ(s.width, 300);
    EXPECT_EQ(s.height, 60);
    EXPECT_EQ(s.config.url, "/toast");
    EXPECT_TRUE(s.config.always_on_top);
    EXPECT_EQ(s.config.share_process_with, "") << "a toast's web process ends with it";
    // (1536 + (2048 - 300) / 2, 100) logical on the right monitor, at its scale of 1.25.
    EXPECT_EQ(s.position, (base::PhysicalPosition{3013, 125}));
    // The listener has to be in place before page_loaded is sent, because the content goes out
    // once.
    page_listen(shell, label, "toast_panel");

    // Another page's page_loaded does not count: no content is on its way.
    shell.page_emit("main", "page_loaded");
    drain(shell);
    // No new timer means that no content was even scheduled. Checking the count alone would not
    // notice content that is still waiting for its delay.
    EXPECT_EQ(clock->timers(), before);
    EXPECT_EQ(seen(shell, label).count("toast_panel"), 0);

    // The toast's own: the content follows 100 ms later, not before.
    shell.page_emit(label, "page_loaded");
    drain(shell);
    // Exactly one new timer: the content is now waiting for its delay. Without this check the
    // count of 0 at 99 ms could also mean that nothing was going to happen.
    ASSERT_EQ(clock->timers(), before + 1);
    clock->advance(99ms);
    EXPECT_EQ(seen(shell, label).count("toast_panel"), 0);
    clock->advance(1ms);
    EXPECT_EQ(seen(shell, label).count("toast_panel"), 1);
    // The payload is compared as text, so the order of the keys counts too. It holds the type and
    // the message; monitorId is not passed on to the page.
    for (auto& e : seen(shell, label).events) {
        if (e.name != "toast_panel") continue;
        EXPECT_EQ(e.payload.dump(), R"({"toastType":"success","message":"已复制到剪贴板"})");
    }
    // Only once, however often the page reports itself.
    shell.page_emit(label, "page_loaded");
    drain(shell);
    // A repeated page_loaded arms no further timer, so the content cannot come a second time
    // later.
    EXPECT_EQ(clock->timers(), before);
    EXPECT_EQ(seen(shell, label).count("toast_panel"), 1);
}

// The requests follow each other without a pause, so the time in milliseconds alone would not give
// each toast a label of its own. A clash would leave fewer than five windows.
TEST(Toast, RequestsInTheSameMillisecondAllGetAWindow) {
    Shell shell;
    shell.start();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(nv_screenshot_lib::commands::win::show_toast_window(shell.handle(), "info", "m",
                                                                        "primary")
                        .ok());
    ASSERT_TRUE(wait_for([&] { return labels_with_prefix(shell, "toast_window_").size() == 5; }));
    // An error is recognised by its level at the start of the line, so the word inside a message
    // does not count.
    for (auto& line : shell.log.lines())
        EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
}

// The cursor lookup itself fails here, unlike a cursor that lies outside each monitor. The window
// is still built, but it is not shown at a place nobody chose.
TEST(Toast, WithoutAMonitorUnderTheCursorStaysHidden) {
    Shell shell;
    shell.start();
    shell.monitors->set_cursor(base::err("no pointer"));
    page_call(shell, "show_toast_window",
              {{"toastType", "error"}, {"message", "x"}, {"monitorId", ""}});
    // The command's answer does not wait for the placement, so the warning in the log marks the
    // point from which the window's state can be checked.
    ASSERT_TRUE(wait_for([&] { return shell.log.contains("未找到鼠标所在屏幕"); }));
    auto labels = labels_with_prefix(shell, "toast_window_");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_FALSE(seen(shell, labels[0]).visible);
    EXPECT_TRUE(shell.log.has("WARN [center_window_in_cursor_screen] 未找到鼠标所在屏幕"));
}

// ---- modals
// -----------------------------------------------------------------------------------------

TEST(Modal, OneWindowPerLabelAndTheCompletionReplacesTheInitModal) {
    Shell shell;
    shell.start();
    // The request names its own label. Both modal labels in this test begin with modal_window,
    // which is what the window counts rely on.
    fw::Json init_req = {{"modalType", "RECORDING_INIT"},
                         {"title", "组件正在初始化"},
                         {"message", "录屏组件正在初始化中，请稍后..."},
                         {"monitorId", "primary"},
                         {"label", "modal_window_init"}};
    page_call(shell, "show_modal_window", init_req);
    ASSERT_TRUE(wait_for([&] { return seen(shell, "modal_window_init").visible; }));
    auto s = seen(shell, "modal_window_init");
    EXPECT_EQ(s.width, 340);
    EXPECT_EQ(s.height, 246);
    EXPECT_EQ(s.config.share_process_with, "");
    // Centred on the 1920 x 1080 monitor: ((1920 - 340) / 2, (1080 - 246) / 2).
    EXPECT_EQ(s.position, (base::PhysicalPosition{790, 417}));
    page_listen(shell, "modal_window_init", "modal_panel");
    shell.page_emit("modal_window_init", "page_loaded");
    // This shell runs in real time, so the content is polled for instead of stepping a clock.
    ASSERT_TRUE(
        wait_for([&] { return seen(shell, "modal_window_init").count("modal_panel") == 1; }));
    // The page receives the type, the title and the message; monitorId and label are left out.
    for (auto& e : seen(shell, "modal_window_init").events) {
        if (e.name != "modal_panel") continue;
        EXPECT_EQ(
            e.payload.dump(),
            R"({"modalType":"RECORDING_INIT","title":"组件正在初始化","message":"录屏组件正在初始化中，请稍后..."})");
    }

    // The same label again: focused, nothing new, no new content.
    auto focus = s.focus_requests;
    page_call(shell, "show_modal_window", init_req);
    // The repeated request is carried out after its answer, and the added focus is the sign that
    // it has run. Counting the windows before that would prove nothing.
    ASSERT_TRUE(wait_for([&] { return seen(shell, "modal_window_init").focus_requests > focus; }));
    EXPECT_EQ(labels_with_prefix(shell, "modal_window").size(), 1u);

    fw::Json done = {{"modalType", "RECORDING_INIT_COMPLETE"},
                     {"title", "组件初始化完成"},
                     {"message", "录屏组件初始化完成"},
                     {"monitorId", "primary"},
                     {"label", "modal_window_init_complete"}};
    page_call(shell, "show_modal_window", done);
    ASSERT_TRUE(wait_for([&] { return seen(shell, "modal_window_init_complete").visible; }));
    // By the time the completion modal is visible the init modal must already be gone, so this is
    // checked without waiting.
    EXPECT_FALSE(control::window_exists(shell.handle(), "modal_window_init"));
    EXPECT_EQ(labels_with_prefix(shell, "modal_window").size(), 1u);
}

// The direct calls return ok before the window is built, so the three requests overlap.
TEST(Modal, SimultaneousRequestsForOneLabelBuildOneWindowThatStaysAlone) {
    Shell shell;
    shell.start();
    namespace win = nv_screenshot_lib::commands::win;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(win::show_modal_window(shell.handle(), "RECORDING_INIT", "组件正在初始化", "m",
                                           "primary", "modal_window_init")
                        .ok());
    ASSERT_TRUE(wait_for([&] { return seen(shell, "modal_window_init").visible; }));
    // The later requests only focus the first one's window (showing it gives no focus), and a
    // request ends with that focus: after the second one, every request of the label is done.
    ASSERT_TRUE(wait_for([&] { return seen(shell, "modal_window_init").focus_requests >= 2; }));
    // The later requests must find the window of the first one. Had two of them tried to build at
    // the same time, the builder would have logged the taken label.
    EXPECT_FALSE(shell.log.contains("窗口label冲突"));

    // Once the completion modal replaced it, no late request builds the init modal again.
    ASSERT_TRUE(win::show_modal_window(shell.handle(), "RECORDING_INIT_COMPLETE", "组件初始化完成",
                                       "m", "primary", "modal_window_init_complete")
                    .ok());
    ASSERT_TRUE(wait_for([&] { return seen(shell, "modal_window_init_complete").visible; }));
    // The whole list is compared, so neither a leftover init modal nor a second completion modal
    // can go unnoticed.
    EXPECT_EQ(labels_with_prefix(shell, "modal_window"),
              std::vector<std::string>{"modal_window_init_complete"});
}

// A taken label is tried again a limited number of times. The first half of the test keeps it
// taken to the end, the second half frees it during the retries.
TEST(Modal, ALabelThatStaysTakenEndsTheRetriesWithAnError) {
    Shell shell;
    shell.start();
    // The label is taken by a window that never goes away; the builder gives up, logged.
    auto cfg =
        runtime::window_config("modal_stuck", "/pin", "", runtime::AttributeSet::Popup, false);
    ASSERT_TRUE(shell.handle().create_window(cfg).ok());
    auto t0 = std::chrono::steady_clock::now();
    auto w = runtime::build_modal_window(shell.handle(), "modal_stuck");
    EXPECT_FALSE(w.ok());
    auto took = std::chrono::steady_clock::now() - t0;
    // Between n attempts there are n - 1 pauses of 10 ms, so four attempts would take at least 30
    // ms. Only the lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(10 * (runtime::kModalBuildAttempts - 1)));
    EXPECT_TRUE(shell.log.contains("[build_modal_window] 窗口label冲突，重试创建"));
    EXPECT_TRUE(shell.log.contains("ERROR [build_modal_window] 创建窗口失败"));

    // A label freed while retrying is built as soon as it is free: the window goes once the
    // builder has met it taken.
    shell.log.clear();
    // The builder blocks the calling thread while it retries, so the window has to be removed from
    // another thread. The log was cleared just before, so the message waited for here comes from
    // the second build and not from the first.
    std::thread closer([&] {
        EXPECT_TRUE(wait_for([&] { return shell.log.contains("窗口label冲突，重试创建"); }));
        shell.on_main([&] { shell.backend->window("modal_stuck")->destroy(); });
    });
    auto again = runtime::build_modal_window(shell.handle(), "modal_stuck");
    // Join before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
    // std::thread that is still joinable ends the whole process.
    closer.join();
    ASSERT_TRUE(again.ok()) << again.error();
    // The blocking window had the page /pin, so /modal shows that this is the newly built window.
    EXPECT_EQ(seen(shell, "modal_stuck").config.url, "/modal");
}

// ---- page-loaded handshake ----------------------------------------------------------------------

TEST(Handshake, OnlyTheWindowsOwnEventFiresItOnce) {
    Shell shell;
    shell.start();
    // Both windows exist and could send the event, so the handshake has to tell them apart by the
    // label of the sender.
    for (const char* l : {"toast_window_a", "toast_window_b"}) {
        auto cfg = runtime::window_config(l, "/toast", "", runtime::AttributeSet::Popup, false);
        ASSERT_TRUE(shell.handle().create_window(cfg).ok());
    }
    std::atomic<int> fired{0};
    control::once_page_loaded(shell.handle(), "toast_window_b", [&] { ++fired; });
    shell.page_emit("toast_window_a", "page_loaded");
    shell.page_emit("main", "page_loaded");
    drain(shell);
    // Two other pages have reported themselves, and after the drain their events have been
    // handled, so a handshake that ignored the source would have fired by now.
    EXPECT_EQ(fired, 0);
    shell.page_emit("toast_window_b", "page_loaded");
    drain(shell);
    EXPECT_EQ(fired, 1);
    shell.page_emit("toast_window_b", "page_loaded");
    drain(shell);
    EXPECT_EQ(fired, 1);
    // A native emit has no source and never counts.
    std::atomic<int> native{0};
    // A separate counter and the other window's label keep this part independent of the handshake
    // that has already fired above.
    control::once_page_loaded(shell.handle(), "toast_window_a", [&] { ++native; });
    shell.handle().emit("page_loaded", fw::Json::object());
    drain(shell);
    EXPECT_EQ(native, 0);
}

}  // namespace
