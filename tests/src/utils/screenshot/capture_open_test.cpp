// The capture opening over fake monitors and capture services: the whole-desktop background
// with its transparent gaps, the panel's placement, the hand-over events in their order, the
// natively painted frame, the window list, each refusal without side effects, triggers kept until
// they can be served, and a monitor whose capture hangs.
#include <chrono>

#include "capture_fixture.hpp"
#include "platform/image_files.hpp"
#include "utils/helper.hpp"

namespace {

using namespace capture_test;
using Clock = std::chrono::steady_clock;
using kelvo::fakes::monitor;
namespace helper = nv_screenshot_lib::utils::helper;

constexpr Rgba kRed{200, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 200, 255};
constexpr Rgba kClear{0, 0, 0, 0};

platform::WindowInfo window(std::string title, std::int32_t x, std::int32_t y, std::uint32_t w,
                            std::uint32_t h, std::uint32_t level,
                            platform::WindowType type = platform::WindowType::Normal) {
    platform::WindowInfo info;
    info.title = std::move(title);
    info.frame = {x, y, w, h};
    info.level = level;
    info.type = type;
    return info;
}

std::string id_of(const platform::Monitor& m) {
    return helper::monitor_id(m).value();
}

// A loaded overlay and two monitors: 1920 x 1080 left of the 2560 x 1440 primary at 150 %.
struct Opening : ::testing::Test {
    CaptureApp c;
    platform::Monitor left = monitor("Left", 1, -1920, 0, 1920, 1080, 1.0f);
    platform::Monitor primary = monitor("Primary", 2, 0, 0, 2560, 1440, 1.5f);

    Opening() {
        c.monitors->set({left, primary});
        c.capture->answer(1, kRed);
        c.capture->answer(2, kBlue);
        c.set("screen_ids", fw::Json::array({id_of(left), id_of(primary)}));
        c.state().lock()->screenshot_panel_loaded = true;
        c.listen(kPanel, {"screenshot_data", "screenshot_window_positions"});
    }

    void open(fw::Json payload = fw::Json::object()) {
        auto a = c.call("open_screenshot_event", payload);
        EXPECT_TRUE(a.ok) << a.value.dump();
        EXPECT_TRUE(a.value.is_null());
    }
    bool panel_visible() {
        return c.on_main([&] { return c.backend->window(kPanel)->is_visible(); });
    }
    bool preparing() { return c.state().lock()->screenshot_in_progress; }
    void wait_done(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        ASSERT_TRUE(wait_for([&] { return !preparing(); }, limit));
        c.on_main([] {});  // the posted show has run
    }
};

TEST_F(Opening, FreezesTheVirtualDesktopAndHandsItToTheOverlay) {
    c.capture->set_windows(std::vector<platform::WindowInfo>{
        window("Editor", 100, 50, 800, 600, 0),
        window("", 0, 0, 300, 300, 1),  // untitled: not offered
        window("Files", -1800, 20, 640, 480, 2),
        window("desktop", -1920, 0, 4480, 1440, 3, platform::WindowType::Desktop),
    });
    open();
    wait_done();
    ASSERT_TRUE(panel_visible());

    // The background: the bounding box, each monitor at its place, the strip under the shorter
    // left monitor transparent; private folder and file.
    auto bg = platform::read_image_file(c.background());
    ASSERT_TRUE(bg.ok()) << bg.error();
    EXPECT_EQ(bg->width, 4480u);
    EXPECT_EQ(bg->height, 1440u);
    EXPECT_TRUE(has_pixels(*bg, {{0, 0, kRed},
                                 {1919, 1079, kRed},  // left's corners
                                 {1920, 0, kBlue},
                                 {4479, 1439, kBlue},  // primary's
                                 {0, 1080, kClear},
                                 {1919, 1439, kClear}}));  // under left
    struct stat st {};
    ASSERT_EQ(::stat(c.background().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(c.temp_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto& e : fs::directory_iterator(c.temp_dir()))
        EXPECT_EQ(e.path().filename(), "screenshot_bg_all.png") << "left-over temporary file";

    // The panel lies over the whole desktop: logical size = device-pixel extent, physical origin.
    auto [pos, w, h, focused] = c.on_main([&] {
        auto* p = c.backend->window(kPanel);
        return std::tuple(p->position(), p->config().width, p->config().height, p->is_focused());
    });
    EXPECT_EQ(pos, (base::PhysicalPosition{-1920, 0}));
    EXPECT_EQ(w, 4480);
    EXPECT_EQ(h, 1440);
    EXPECT_TRUE(focused);

    // The frozen frame is painted natively, premultiplied, gaps transparent.
    auto frame = c.on_main([&] { return c.backend->window(kPanel)->backdrop(); });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 4480u);
    EXPECT_EQ(frame->height, 1440u);
    EXPECT_EQ((*frame->pixels)[0], 0xffc80000u);
    EXPECT_EQ((*frame->pixels)[std::size_t{1080} * 4480], 0u);
    EXPECT_EQ((*frame->pixels)[1920], 0xff0000c8u);

    // screenshot_data first, with its keys in order; then the window list.
    auto events = c.events(kPanel);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "screenshot_data");
    EXPECT_EQ(fw::dump_json(events[0].payload),
              R"({"fileName":"screenshot_bg_all.png","label":"screenshot_panel_all",)"
              R"("width":4480.0,"height":1440.0,"mainScaleFactor":1.5,"from":"screenshot"})");
    EXPECT_EQ(events[1].name, "screenshot_window_positions");
    fw::Json expected = fw::Json::array({
        fw::Json::array({"Editor", 2020, 50, 800, 600, 4}),
        fw::Json::array({"Files", 120, 20, 640, 480, 2}),
        fw::Json::array({"桌面 - 显示器 " + id_of(left), 0, 0, 1920, 1080, 0}),
        fw::Json::array({"桌面 - 显示器 " + id_of(primary), 1920, 0, 2560, 1440, 0}),
    });
    EXPECT_EQ(events[1].payload, expected);

    for (const char* line :
         {"INFO [截图][open_screenshot_event] 开始执行截图操作，来源: screenshot",
          "INFO [截图][open_screenshot_event] 截图窗口已加载完成",
          "INFO [截图][open_screenshot_event] 正在打开截图窗口 screenshot_panel_all"})
        EXPECT_TRUE(c.log.has(line)) << line;
    EXPECT_TRUE(c.log.has("INFO [截图][open_screenshot_event] 全屏截图已保存到临时文件: " +
                          c.background().string()));
    EXPECT_TRUE(c.log.has("INFO [截图][open_screenshot_event] 获取到的显示器ID列表: [\"" +
                          id_of(left) + "\", \"" + id_of(primary) + "\"]"));
}

TEST_F(Opening, TheWindowUnderThePointerIsCutOutOfTheDimmingBeforeThePanelShows) {
    c.capture->set_windows(std::vector<platform::WindowInfo>{
        window("Editor", 100, 50, 800, 600, 0),
        window("Files", -1800, 20, 640, 480, 1),
        window("Below", 200, 100, 300, 200, 2),
    });
    struct Case {
        const char* what;
        double x, y;                           // the pointer, in the monitors' coordinates
        std::optional<base::ScreenArea> hole;  // device pixels from the panel's origin (-1920, 0)
    };
    const Case cases[] = {
        {"over a window", -1500, 300, base::ScreenArea{120, 20, 640, 480}},
        {"where two overlap: the upper one", 300, 200, base::ScreenArea{2020, 50, 800, 600}},
        {"on a window's right edge", 900, 649, base::ScreenArea{2020, 50, 800, 600}},
        {"over the bare desktop: its monitor", 2000, 1200, base::ScreenArea{1920, 0, 2560, 1440}},
        {"past every monitor: nothing", -100, 1300, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        c.monitors->set_cursor(base::PhysicalPositionF{k.x, k.y});
        open();
        wait_done();
        ASSERT_TRUE(panel_visible());
        const auto mask = c.on_main([&] { return c.backend->window(kPanel)->mask(); });
        if (!k.hole) {
            EXPECT_FALSE(mask);
        } else {
            ASSERT_TRUE(mask);
            EXPECT_EQ(mask->hole, k.hole);
            // Its frame only, at the main scale factor; no selection yet.
            EXPECT_TRUE(mask->marks.frame);
            EXPECT_FALSE(mask->marks.handles);
            EXPECT_EQ(mask->marks.label, "");
            EXPECT_EQ(mask->marks.scale, 1.5);
        }
        c.on_main([&] { c.backend->window(kPanel)->hide(); });
    }
}

TEST_F(Opening, OriginTextAndMainScaleFactor) {
    // No monitor at the origin (the primary's corner): the main scale factor is 1.
    c.monitors->set(
        {monitor("A", 1, 100, 0, 640, 480, 2.0f), monitor("B", 2, 740, 0, 640, 480, 2.0f)});
    open({{"from", "translate"}});
    wait_done();
    auto events = c.events(kPanel);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].payload["from"], "translate");
    EXPECT_EQ(events[0].payload["mainScaleFactor"], 1.0);
    EXPECT_EQ(events[0].payload["width"], 1280.0);
    EXPECT_TRUE(c.log.has("INFO [截图][open_screenshot_event] 开始执行截图操作，来源: translate"));
    EXPECT_EQ(c.on_main([&] { return c.backend->window(kPanel)->position(); }),
              (base::PhysicalPosition{100, 0}));
}

TEST_F(Opening, EachGateRefusesWithoutSideEffects) {
    struct Gate {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
        const char* line;
    };
    Gate gates[] = {
        {"forbidden", [&] { c.set("forbidden", true); }, [&] { c.set("forbidden", false); },
         "WARN [截图][open_screenshot_event] 禁止操作"},
        {"no screen ids", [&] { c.set("screen_ids", fw::Json::array()); },
         [&] {
             c.set("screen_ids", fw::Json::array({id_of(left), id_of(primary)}));
         },
         "WARN [截图][open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空"},
        {"no monitors", [&] { c.monitors->set({}); },
         [&] {
             c.monitors->set({left, primary});
         },
         "WARN [截图][open_screenshot_event] 未检测到可用显示器或屏幕ID列表为空"},
        {"overlay shown", [&] { c.on_main([&] { c.backend->window(kPanel)->show(); }); },
         [&] { c.on_main([&] { c.backend->window(kPanel)->hide(); }); },
         "INFO [截图][open_screenshot_event] 截图窗口已经显示，跳过"},
        {"recording overlay shown",
         [&] { c.on_main([&] { c.backend->window("screen_recording_panel_all")->show(); }); },
         [&] { c.on_main([&] { c.backend->window("screen_recording_panel_all")->hide(); }); },
         "INFO [截图][open_screenshot_event] 截图窗口已经显示，跳过"},
    };
    for (auto& g : gates) {
        SCOPED_TRACE(g.what);
        c.log.clear();
        const int captures_before = c.capture->captures();
        g.arrange();
        open();
        // Refusals before the preparation answer at once; the others end on the worker.
        ASSERT_TRUE(wait_for([&] { return c.log.has(g.line); })) << g.line;
        g.undo();
        wait_done();
        EXPECT_FALSE(fs::exists(c.background()));
        EXPECT_TRUE(c.events(kPanel).empty());
        // Nothing is captured either: a shown overlay is found before the monitors are read.
        EXPECT_EQ(c.capture->captures(), captures_before);
        EXPECT_FALSE(c.on_main([&] { return c.backend->window(kPanel)->backdrop() != nullptr; }));
    }

    // `forbidden` blocks only as the boolean true: the text "true" does not.
    c.set("forbidden", "true");
    open();
    wait_done();
    EXPECT_TRUE(fs::exists(c.background()));
    EXPECT_EQ(c.events(kPanel).size(), 2u);
    EXPECT_TRUE(panel_visible());
}

TEST_F(Opening, TriggersBeforeThePageLoadedOrDuringAPreparationAreKeptAndServed) {
    // Before the overlay's page has loaded: the overlay shows at once, holding the input for
    // the page, which gets the capture when it says it has loaded, and the input once it has set
    // the capture. A trigger that comes meanwhile is kept and served after the preparation (the
    // overlay is shown).
    c.state().lock()->screenshot_panel_loaded = false;
    open({{"from", "translate"}});
    ASSERT_TRUE(wait_for([&] { return panel_visible(); }));
    open({{"from", "explain"}});
    ASSERT_TRUE(wait_for(
        [&] { return c.log.has("INFO [截图][open_screenshot_event] 截图窗口已经显示，跳过"); }));
    wait_done();
    EXPECT_TRUE(
        c.log.has("INFO [截图][open_screenshot_event] 截图窗口页面未加载完成，加载完成后交给页面"));
    EXPECT_FALSE(c.log.has("截图窗口未加载完成，加载完成后截图"));
    EXPECT_TRUE(c.events(kPanel).empty());
    EXPECT_TRUE(c.on_main([&] { return c.backend->window(kPanel)->input_held(); }));
    EXPECT_TRUE(c.call("screenshot_panel_loaded_event").ok);
    c.on_main([&] {
        c.backend->window(kPanel)->call(
            "plugin:event|emit",
            {{"event", "screenshot_panel_loaded_event"}, {"payload", fw::Json::object()}});
    });
    ASSERT_TRUE(wait_for([&] { return c.events(kPanel).size() == 2u; }));
    EXPECT_EQ(c.events(kPanel)[0].name, "screenshot_data");
    EXPECT_EQ(c.events(kPanel)[0].payload["from"], "translate");
    // The input is the page's once it has set the capture and asked for the overlay's focus.
    EXPECT_TRUE(c.on_main([&] { return c.backend->window(kPanel)->input_held(); }));
    EXPECT_TRUE(c.call("activate_screenshot_window_by_cursor").ok);
    ASSERT_TRUE(wait_for(
        [&] { return !c.on_main([&] { return c.backend->window(kPanel)->input_held(); }); }));
    EXPECT_TRUE(panel_visible());
    c.on_main([&] { c.backend->window(kPanel)->hide(); });

    // During a preparation (a monitor that hangs until released): served once it is over. The
    // first overlay is shown by then, so the kept trigger does what a trigger over a shown
    // overlay does.
    c.capture->answer(2, ScriptedCapture::Hang{});
    c.log.clear();
    open();
    ASSERT_TRUE(wait_for([&] { return c.capture->captures() == 4; }));
    open({{"from", "extract_text"}});
    EXPECT_TRUE(c.log.has("INFO [截图][open_screenshot_event] 截图正在准备中，完成后截图"));
    c.capture->release();
    ASSERT_TRUE(wait_for(
        [&] { return c.log.has("INFO [截图][open_screenshot_event] 截图窗口已经显示，跳过"); }));
    wait_done();
    EXPECT_TRUE(
        c.log.has("INFO [截图][open_screenshot_event] 执行等待中的截图，来源: extract_text"));
    EXPECT_EQ(c.events(kPanel).size(), 4u);
}

TEST_F(Opening, AHungMonitorCostsFiveSecondsAndStaysTransparent) {
    c.capture->answer(2, ScriptedCapture::Hang{});
    const auto t0 = Clock::now();
    open();
    // The event loop is free meanwhile: main-thread work, including the shared lock, goes on.
    ASSERT_TRUE(wait_for([&] { return c.capture->captures() == 2; }));
    const auto probe = Clock::now();
    auto a = c.call("screenshot_panel_loaded_event");
    EXPECT_TRUE(a.ok);
    EXPECT_LT(Clock::now() - probe, std::chrono::milliseconds(500));
    EXPECT_TRUE(preparing());

    // The hung monitor costs the time-out once. What follows (composition, freezing) grows
    // with the machine's load, so the bound is on the moment the time-out is given up.
    const std::string timed_out = "ERROR [capture_with_timeout] 捕获图像操作超时（超过 5 秒）";
    ASSERT_TRUE(wait_for([&] { return c.log.has(timed_out); }, std::chrono::seconds(15)));
    const auto gave_up = Clock::now() - t0;
    EXPECT_GE(gave_up, std::chrono::milliseconds(4900));
    EXPECT_LT(gave_up, std::chrono::milliseconds(6500));
    wait_done(std::chrono::seconds(15));
    EXPECT_TRUE(panel_visible());
    EXPECT_TRUE(c.log.has("ERROR [截图][open_screenshot_event] 屏幕 " + id_of(primary) +
                          " 的截图捕获超时"));
    auto bg = platform::read_image_file(c.background()).value();
    EXPECT_EQ(bg.width, 4480u);
    EXPECT_EQ(at(bg, 10, 10), kRed);
    EXPECT_EQ(at(bg, 3000, 700), kClear);
}

TEST(CaptureWithTimeout, OutcomesWithoutWaitingForTheLimit) {
    CaptureApp c;
    auto m = monitor("Solo", 7, 0, 0, 64, 48, 1.0f);
    c.monitors->set({m});
    struct Case {
        const char* what;
        ScriptedCapture::Script answer;
        std::uint64_t handle;  // 8: not in the list any more
        bool picture;
        const char* line;
    } cases[] = {
        {"picture", Rgba{9, 9, 9, 255}, 7, true, nullptr},
        {"platform error", std::string("XShm refused"), 7, false,
         "ERROR [capture_with_timeout] 捕获图像时发生错误: XShm refused"},
        {"monitor gone", Rgba{9, 9, 9, 255}, 8, false,
         "ERROR [capture_with_timeout] 接收图像时发生错误: Disconnected"},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        c.capture->answer(7, k.answer);
        auto asked = m;
        asked.handle = k.handle;
        const auto t0 = Clock::now();
        auto got = shot::capture_with_timeout(c.handle(), asked, 5);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
        EXPECT_EQ(got.has_value(), k.picture);
        if (got) {
            EXPECT_EQ(got->width, 64u);
        }
        if (k.line) {
            EXPECT_TRUE(c.log.has(k.line)) << k.line;
        }
    }
}

}  // namespace

namespace {

TEST(OpeningWithoutPanel, RebuildsItOverTheDesktopAndHandsOverOnceItsPageHasLoaded) {
    CaptureApp c(/*with_panel=*/false);
    auto left = monitor("Left", 1, -1920, 0, 1920, 1080, 1.0f);
    auto primary = monitor("Primary", 2, 0, 0, 2560, 1440, 1.5f);
    c.monitors->set({left, primary});
    c.capture->answer(1, kRed);
    c.capture->answer(2, kBlue);
    c.set("screen_ids", fw::Json::array({id_of(left), id_of(primary)}));
    c.state().lock()->screenshot_panel_loaded = true;

    EXPECT_TRUE(c.call("open_screenshot_event").ok);
    ASSERT_TRUE(wait_for([&] { return !c.state().lock()->screenshot_in_progress; }));
    ASSERT_TRUE(c.on_main([&] { return c.backend->window(kPanel) != nullptr; }));
    EXPECT_TRUE(c.log.has("INFO [截图][open_screenshot_event] 截图窗口不存在"));
    EXPECT_TRUE(c.log.has("INFO [截图][open_screenshot_event] 截图窗口已创建"));
    EXPECT_TRUE(fs::exists(c.background()));
    EXPECT_FALSE(c.on_main([&] { return c.backend->window(kPanel)->is_visible(); }));

    // The new page registers its listeners and reports itself; only then the hand-over.
    c.listen(kPanel, {"screenshot_data", "screenshot_window_positions"});
    EXPECT_TRUE(c.events(kPanel).empty());
    auto report = [&] {
        c.on_main([&] {
            c.backend->window(kPanel)->call(
                "plugin:event|emit",
                {{"event", "screenshot_panel_loaded_event"}, {"payload", fw::Json::object()}});
        });
    };
    report();
    ASSERT_TRUE(wait_for([&] { return c.events(kPanel).size() == 2; }));
    ASSERT_TRUE(wait_for(
        [&] { return c.on_main([&] { return c.backend->window(kPanel)->is_visible(); }); }));
    auto events = c.events(kPanel);
    EXPECT_EQ(events[0].name, "screenshot_data");
    EXPECT_EQ(events[0].payload["width"], 4480.0);
    EXPECT_EQ(events[1].name, "screenshot_window_positions");
    EXPECT_EQ(c.on_main([&] { return c.backend->window(kPanel)->position(); }),
              (base::PhysicalPosition{-1920, 0}));
    EXPECT_EQ(c.on_main([&] { return c.backend->window(kPanel)->config().width; }), 4480);

    // Once only: a later report hands nothing over again.
    report();
    c.on_main([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(c.events(kPanel).size(), 2u);
}

}  // namespace
