// The recording commands in-process: the overlay opener's gates and hand-over, and one
// recording from the start command to the editor's hand-over over a fake FFmpeg, with the
// control bar, the shape holes and the live desktop, and the recordings that no controller may
// be left without.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>

#include "fakes/fake_loopback.hpp"
#include "fakes/fake_processes.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/wait.hpp"
#include "window/control.hpp"

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
using namespace kelvo::fakes;
using Args = std::vector<std::string>;

constexpr const char* kPanel = "screen_recording_panel_all";
constexpr const char* kBar = "recorder_bar_panel";
// The answer's value when a command finds no recorder in the slot.
constexpr const char* kNone = "没有正在进行的录制";

// An app with two monitors side by side, whose overlay origin is therefore (-1920, 0), and a fake
// launcher in place of FFmpeg. A test can hold back the start of a segment through the gate and so
// look at the time between the start command's answer and the stored recorder.
struct RecordingApp : InProcessApp {
    std::shared_ptr<FakeLauncher> launcher;
    // Guards the gate, which the test replaces while background starts read it.
    std::mutex gate_m;
    std::shared_future<void> gate;  // segment starts wait for it when set
    RecordingApp() : InProcessApp("recording-commands") {
        launcher = std::make_shared<FakeLauncher>([this](const proc::Command& c) {
            FakeRun r;
            // Version probes are answered before the gate is looked at, so a closed gate holds
            // back recordings but not the check for FFmpeg.
            if (c.args == Args{"-version"}) {
                r.out = "ffmpeg version 7.1\n";
                return r;
            }
            std::shared_future<void> g;
            {
                // The future is copied under the lock and waited for outside it; waiting with the
                // lock held would block a test that wants to change the gate meanwhile.
                std::lock_guard l(gate_m);
                g = gate;
            }
            // A default-constructed shared_future has no state and must not be waited for, so an
            // unset gate means no wait.
            if (g.valid()) g.wait();
            r.quits_on_q = true;
            return r;
        });
        monitors->set({FakeMonitors::monitor("left", -1920, 0, 1920, 1080),
                       FakeMonitors::monitor("right", 0, 0, 1920, 1080)});
        auto b = builder();
        // The fakes are handed to the builder before the app starts, so the commands find them in
        // place of the real launcher and audio source.
        b.manage<proc::Launcher>(launcher);
        b.manage<kelvo::platform::audio::Loopback>(std::make_shared<FakeLoopback>());
        fw::Context ctx;
        ctx.identity = {"Recording Test", "1.0.0", "com.example.recording-test"};
        auto panel = window_config(kPanel);
        panel.transparent = true;
        panel.overlay = true;
        ctx.windows = {window_config("main", true), panel, window_config("screenshot_panel_all")};
        start(std::move(b), std::move(ctx));
        // What the overlay's page listens to.
        listen(kPanel, {"screen_recording_data", "screen_recording_window_positions",
                        "screen_recording_clear", "screen_recording_drawn"});
        listen("main", {"screen_recording_drawn"});
        set("screen_ids", fw::Json::array({"a", "b"}));
        set("ffmpeg_installed", true);
    }
    // Stopped here rather than left to the base class: the launcher's script uses this object's
    // gate and mutex, which are destroyed as soon as this body ends.
    ~RecordingApp() { stop(); }

    // The state is locked only for this one look, so the answer can be out of date at once while a
    // background start runs; tests wait for it.
    bool held() { return state().lock()->recorder != nullptr; }
    // The segment processes started so far (version probes aside).
    std::vector<proc::Command> segments() const {
        // A segment is told by its last argument, the output file: it ends in .mp4 and has
        // segment_ in its path. Other runs, such as those that work on the finished recording, are
        // left out unless their output looks the same.
        std::vector<proc::Command> out;
        for (auto& c : launcher->commands())
            if (c.args != Args{"-version"} && !c.args.empty() && c.args.back().ends_with(".mp4") &&
                c.args.back().find("segment_") != std::string::npos)
                out.push_back(c);
        return out;
    }
    // Looked up on the main thread. The pointer is not owned by the caller, and what it points to
    // is read through on_main as well.
    FakeWindow* window(const std::string& label) {
        return on_main([&] { return backend->window(label); });
    }
    // The region is given from the overlay's corner, not in desktop coordinates, and the call is
    // made as the overlay's page.
    Answer start_region(const std::string& format = "mp4") {
        return call("start_screen_recording_event",
                    {{"screenId", "all"},
                     {"x", 100},
                     {"y", 50},
                     {"width", 640},
                     {"height", 480},
                     {"clarity", "720P"},
                     {"format", format},
                     {"microphone", ""},
                     {"speaker", false}},
                    kPanel);
    }
};

// Gives the value after the first occurrence of the name. The bound i + 1 < size keeps a name in
// last place, which has no value, and an empty list from being read past the end; both give an
// empty string.
std::string arg_after(const proc::Command& c, const std::string& name) {
    for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
        if (c.args[i] == name) return c.args[i + 1];
    return "";
}

// The gates are tried in order: forbidden, page loaded, FFmpeg installed. In the page case FFmpeg
// is missing too, yet the line is the page's. Only a JSON true forbids; the text "true" lets the
// overlay open.
TEST(RecordingOpener, GatesRefuseWithTheirLogLines) {
    struct Case {
        const char* name;
        fw::Json forbidden, ffmpeg;
        bool panel_loaded;
        const char* line;
        bool opens, modal;
    };
    const Case cases[] = {
        {"forbidden", true, true, true, "WARN [录屏][open_screen_recording_event] 禁止操作", false,
         false},
        {"forbidden as text", "true", true, true,
         "INFO [录屏][open_screen_recording_event] 录屏窗口打开", true, false},
        {"page not loaded", false, false, false,
         "WARN [open_screen_recording_event] 录屏窗口未创建，无法继续操作", false, false},
        {"no FFmpeg", false, false, true,
         "WARN [open_screen_recording_event] FFmpeg 未安装，录屏功能无法使用", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case, so that neither log lines nor the flag for the awaited install
        // carry over.
        RecordingApp app;
        app.set("forbidden", c.forbidden);
        app.set("ffmpeg_installed", c.ffmpeg);
        if (c.panel_loaded) app.state().lock()->recording_panel_loaded = true;
        // A refusal is no error for the caller: the command answers ok in every case, and the log
        // and the windows tell what happened.
        EXPECT_TRUE(app.call("open_screen_recording_event").ok);
        if (c.opens) {
            EXPECT_TRUE(wait_for([&] { return app.seen(kPanel).visible; }));
        }
        // Waiting for the line also makes sure the gate has decided before the next check expects
        // no event.
        EXPECT_TRUE(wait_for([&] { return app.log.has(c.line); })) << c.line;
        EXPECT_EQ(!app.events(kPanel, "screen_recording_data").empty(), c.opens);
        EXPECT_EQ(app.state().lock()->awaiting_ffmpeg_install, c.modal);
        if (c.modal) {
            EXPECT_TRUE(wait_for([&] { return app.seen("modal_window_init").exists; }));
        }
    }
}

TEST(RecordingOpener, CoversTheDesktopFromItsOriginAndSkipsWhileShown) {
    RecordingApp app;
    app.state().lock()->recording_panel_loaded = true;
    EXPECT_TRUE(app.call("open_screen_recording_event").ok);
    ASSERT_TRUE(wait_for([&] { return app.seen(kPanel).visible; }));
    const auto seen = app.seen(kPanel);
    // The overlay starts at the leftmost monitor's corner and spans both: 1920 + 1920 = 3840 wide,
    // 1080 high.
    EXPECT_EQ(seen.position, (base::PhysicalPosition{-1920, 0}));
    EXPECT_EQ(seen.width, 3840);
    EXPECT_EQ(seen.height, 1080);
    auto data = app.events(kPanel, "screen_recording_data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].payload.dump(),
              R"({"label":"screen_recording_panel_all","width":3840.0,"height":1080.0})");
    auto windows = app.events(kPanel, "screen_recording_window_positions");
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(windows[0].payload.is_array());
    // One desktop entry per monitor, the left one at the overlay's own origin.
    EXPECT_EQ(windows[0].payload.back()[1], 1920);
    // The overlay is up: a second open changes nothing.
    EXPECT_TRUE(app.call("open_screen_recording_event").ok);
    EXPECT_TRUE(wait_for(
        [&] { return app.log.has("INFO [open_screen_recording_event] 录屏窗口已经显示，跳过"); }));
    // Still the one event from the first opening, so the skipped request did not send the page its
    // data again.
    EXPECT_EQ(app.events(kPanel, "screen_recording_data").size(), 1u);

    app.log.clear();
    // Sent from the overlay's page, the command reaches the main window and the overlay itself,
    // once each.
    EXPECT_TRUE(app.call("drawn_screen_recording_event", fw::Json::object(), kPanel).ok);
    EXPECT_EQ(app.events("main", "screen_recording_drawn").size(), 1u);
    EXPECT_EQ(app.events(kPanel, "screen_recording_drawn").size(), 1u);
}

TEST(RecordingCommands, EmptySlotAnswersAndTheBarComesWithoutRecorder) {
    RecordingApp app;
    for (const char* cmd : {"pause_screen_recording_event", "resume_screen_recording_event",
                            "cancel_screen_recording_event", "stop_screen_recording_event"}) {
        SCOPED_TRACE(cmd);
        auto a = app.call(cmd, fw::Json::object(), kPanel);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, kNone);
    }
    auto a = app.call("set_recording_start_time_event",
                      {{"seconds", 3.0},
                       {"screenId", "all"},
                       {"x", 10},
                       {"y", 20},
                       {"width", 300},
                       {"height", 200}},
                      kPanel);
    // The missing recorder is reported, but the control bar is built all the same.
    EXPECT_EQ(a.value, kNone);
    ASSERT_TRUE(app.seen(kBar).exists);
    // Listening comes before the page reports itself loaded, because that report sets off the
    // event.
    app.listen(kBar, {"start_screen_recording_event"});
    app.page_emit(kBar, "recorder_bar_panel_loaded");
    ASSERT_TRUE(
        wait_for([&] { return !app.events(kBar, "start_screen_recording_event").empty(); }));
    // With no recorder to ask, the bar is told the default format, written in capitals.
    EXPECT_EQ(app.events(kBar, "start_screen_recording_event")[0].payload,
              (fw::Json{{"format", "MP4"}}));
    // The region's right edge is 10 + 300 = 310, so a bar 256 wide starts at 54 from the overlay's
    // corner, which is -1920 + 54 = -1866. Its top is 20 + 200 + 10 = 230.
    for (const char* line : {"INFO [录屏] 打开录屏控制条，选区: x=10，y=20，宽度=300，高度=200",
                             "WARN [录屏] 未找到录制实例，使用默认格式: MP4",
                             "INFO [录屏] 构建录屏控制条（物理像素），位置: x=-1866.0, y=230.0"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(app.log.contains(line));
    }
    EXPECT_FALSE(app.segments().size());
}

TEST(RecordingCommands, OneRecordingFromStartToTheEditor) {
    RecordingApp app;
    auto started = app.start_region("gif");
    ASSERT_TRUE(started.ok) << started.value;
    // The start command answers before the recorder is stored, so the test waits for the slot
    // before it reads the segments.
    ASSERT_TRUE(wait_for([&] { return app.held(); }));
    const auto first = app.segments().at(0);
    // Relative to the overlay, whose origin is the left monitor's corner.
    EXPECT_EQ(arg_after(first, "-grab_x"), "-1820");
    EXPECT_EQ(arg_after(first, "-grab_y"), "50");
    EXPECT_EQ(arg_after(first, "-b:v"), "4000k");
    const fs::path folder = fs::path(first.args.back()).parent_path();
    // Each segment lies in a folder one level below ScreenRecordings.
    EXPECT_EQ(folder.parent_path(), app.local_data() / "ScreenRecordings");

    auto t = app.call("set_recording_start_time_event",
                      {{"seconds", 3.0},
                       {"screenId", "all"},
                       {"x", 100},
                       {"y", 50},
                       {"width", 640},
                       {"height", 480}},
                      kPanel);
    EXPECT_TRUE(t.ok) << t.value;
    auto* panel = app.window(kPanel);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(app.on_main([&] { return panel->ignores_cursor(); }));
    // The desktop around the region is live, dimmed where a compositor can dim it.
    EXPECT_EQ(app.on_main([&] { return panel->live_desktop(); }), 0.3);
    // The region inside its outline and the bar beside it show through the overlay.
    EXPECT_EQ(app.on_main([&] { return panel->shape_holes(); }),
              (std::vector<base::ScreenArea>{{101, 51, 638, 478}, {740 - 256, 540, 256, 44}}));
    // Right-aligned with the region, 10 pixels below it.
    EXPECT_EQ(app.seen(kBar).position, (base::PhysicalPosition{-1920 + 740 - 256, 540}));
    app.listen(kBar, {"start_screen_recording_event"});
    app.page_emit(kBar, "recorder_bar_panel_loaded");
    ASSERT_TRUE(
        wait_for([&] { return !app.events(kBar, "start_screen_recording_event").empty(); }));
    EXPECT_EQ(app.events(kBar, "start_screen_recording_event")[0].payload["format"], "gif");
    EXPECT_TRUE(app.log.contains("INFO [录屏] 获取到录制格式: gif"));
    EXPECT_TRUE(
        app.log.contains("INFO [录屏] 构建录屏控制条（物理像素），位置: x=-1436.0, y=540.0"));

    // Pausing starts no process; resuming starts the second segment, numbered from 0, hence
    // segment_001.
    EXPECT_TRUE(app.call("pause_screen_recording_event", fw::Json::object(), kBar).ok);
    EXPECT_TRUE(app.call("resume_screen_recording_event", fw::Json::object(), kBar).ok);
    EXPECT_EQ(app.segments().size(), 2u);
    EXPECT_EQ(fs::path(app.segments()[1].args.back()).filename(), "segment_001.mp4");

    EXPECT_TRUE(app.call("stop_screen_recording_event", fw::Json::object(), kBar).ok);
    EXPECT_FALSE(app.held());
    // The first stop emptied the slot, so a second one gets the same answer as if nothing had been
    // recorded.
    EXPECT_EQ(app.call("stop_screen_recording_event", fw::Json::object(), kBar).value, kNone);
    EXPECT_FALSE(app.seen(kPanel).visible);
    EXPECT_EQ(app.events(kPanel, "screen_recording_clear").size(), 1u);
    auto editors = app.labels("video_crop_window_");
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(app.seen(editors[0]).config.title, "GIF编辑");
    app.listen(editors[0], {"video_crop_data"});
    app.page_emit(editors[0], "video_crop_window_loaded");
    // A longer limit than the other waits, as the event comes only after the finished recording
    // has been worked on.
    ASSERT_TRUE(wait_for([&] { return !app.events(editors[0], "video_crop_data").empty(); },
                         std::chrono::seconds(30)));
    // The fake FFmpeg writes no video: the editor hears of the failure in the record's shape.
    const auto result = app.events(editors[0], "video_crop_data")[0].payload;
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["outputPath"], "");
    EXPECT_EQ(result["duration"], 0);
    // With the reason, for the page to say.
    EXPECT_FALSE(result["error"].get<std::string>().empty());
}

TEST(RecordingCommands, NoRecordingIsLeftWithoutController) {
    RecordingApp app;
    // A cancel (the countdown's) that comes before the background start has stored its recorder.
    std::promise<void> release;
    {
        std::lock_guard l(app.gate_m);
        app.gate = release.get_future().share();
    }
    ASSERT_TRUE(app.start_region().ok);
    // The answer is that nothing is being recorded, yet the cancel has to be remembered: once the
    // start gets through, its recorder must be ended and not stored.
    EXPECT_EQ(app.call("cancel_screen_recording_event", fw::Json::object(), kPanel).value, kNone);
    release.set_value();
    EXPECT_TRUE(
        wait_for([&] { return app.log.contains("[录屏] 结束无人控制的录制: 启动完成前已取消"); }));
    EXPECT_FALSE(app.held());
    {
        std::lock_guard l(app.gate_m);
        app.gate = {};
    }

    // A second start while one is held ends the first.
    ASSERT_TRUE(app.start_region().ok);
    ASSERT_TRUE(wait_for([&] { return app.held(); }));
    // Counted only once the recorder is held; the count includes the segment of the cancelled
    // start above.
    const int before = static_cast<int>(app.segments().size());
    ASSERT_TRUE(app.start_region().ok);
    // All three are needed together: held() alone is already true for the first recording, so the
    // log line and exactly one more segment show that the second has taken over.
    EXPECT_TRUE(wait_for([&] {
        return app.log.contains("[录屏] 结束无人控制的录制: 新的录制已开始") && app.held() &&
               static_cast<int>(app.segments().size()) == before + 1;
    }));
    EXPECT_TRUE(app.call("cancel_screen_recording_event", fw::Json::object(), kPanel).ok);
    EXPECT_FALSE(app.held());
}

TEST(RecordingCommands, FailedBackgroundStartResetsTheOverlay) {
    RecordingApp app;
    // Replaces the fixture's script. The version probe still succeeds, so the command gets past
    // that check and fails only when the segment is launched.
    app.launcher->set_script([](const proc::Command& c) {
        FakeRun r;
        if (c.args == Args{"-version"})
            r.out = "ffmpeg version 7.1\n";
        else
            r.start_error = "no such program";
        return r;
    });
    // Shown first, so that the hiding below can be observed.
    app.on_main([&] { (void)app.handle().get_window(kPanel)->show(); });
    // The launch fails in the background after this answer, so the failure shows in the log and
    // the reset overlay, not here.
    ASSERT_TRUE(app.start_region().ok);
    EXPECT_TRUE(wait_for([&] { return !app.seen(kPanel).visible; }));
    EXPECT_TRUE(app.log.contains("ERROR [录屏] 启动录制失败: "));
    EXPECT_EQ(app.events(kPanel, "screen_recording_clear").size(), 1u);
    EXPECT_FALSE(app.held());
}

TEST(RecorderBarPlacement, BesideTheRegionInsideTheDesktop) {
    namespace control = nv_screenshot_lib::window::control;
    struct Case {
        const char* name;
        // Measured from the desktop's corner, whereas the expected position is a desktop
        // coordinate that includes -1920.
        control::DesktopBox region;
        double scale;
        base::PhysicalPosition at;
    };
    const control::DesktopBox desktop{-1920, 0, 3840, 1080};
    // Below is tried first, then above: a region ending at 600 + 480 = 1080 leaves no room, so the
    // bar goes to 600 - 10 - 44 = 546. At scale 1.5 gap and bar grow too: x is 1400 - 384 = 1016
    // from the corner and y is 100 + 300 + 15 = 415. A region 100 wide would put the bar at -156,
    // which is moved to the left edge; for the whole desktop neither side has room and y becomes
    // 0.
    const Case cases[] = {
        {"below, right-aligned", {100, 50, 640, 480}, 1.0, {-1920 + 740 - 256, 540}},
        {"above when the desktop ends", {100, 600, 640, 480}, 1.0, {-1920 + 484, 600 - 10 - 44}},
        {"scaled", {1000, 100, 400, 300}, 1.5, {-1920 + 1400 - 384, 415}},
        {"kept inside on the left", {0, 0, 100, 100}, 1.0, {-1920, 110}},
        {"kept inside for the whole desktop", {0, 0, 3840, 1080}, 1.0, {1920 - 256, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(control::bar_beside_region(c.region, desktop, c.scale, 256, 44), c.at);
    }
}

}  // namespace
