// The long capture's commands in-process: the overlay's opening with its data and its own frozen
// desktop, the start with the control bar beside the selection and the holes in the overlay, the
// end that clears the overlay before the engine stops, and the copy or save of the work image.
#include <gtest/gtest.h>

#include "fw/fs_scope.hpp"
#include "long_capture_fixture.hpp"
#include "platform/image_files.hpp"
#include "utils/helper.hpp"
#include "utils/scrollscreen/helper/helper.hpp"
#include "window/control.hpp"

namespace long_capture_test {
namespace {

using kelvo::fakes::Answer;
using kelvo::fakes::wait_for;
using namespace std::chrono_literals;

// Runs the long capture's commands through the fake backend the way the overlay and bar pages call
// them, then checks what they leave behind: window state, recorded events, log lines and image
// files. One fixture prepares an overlay that counts as loaded and wraps the calls with default
// arguments. An opening shows the overlay and a start adds the bar and a work image, which the
// preview and save commands then draw on until the end removes it. Much of this finishes after a
// command has answered, so the tests wait for a visible result before they check further. The last
// test calls the placement arithmetic directly, without an app.
constexpr const char* kBar = "scroll_renderbar_panel";

struct CommandsApp : LongCaptureApp {
    CommandsApp() {
        // Subscribed before any command runs, so that an event sent during the opening itself is
        // recorded too.
        listen(kPanel,
               {"scroll_screenshot_data", "scroll_screen_clear", "scroll_screenshot_drawn"});
        set("screen_ids", fw::Json::array({"a"}));
        // The opening refuses while this flag is false. No real page loads here to set it, so the
        // fixture does.
        state().lock()->scroll_panel_loaded = true;
    }
    // The defaults describe an opening without a chosen region: zero bounds and the text "None",
    // which comes back unchanged as monitorId in the data event.
    Answer open(
        const fw::Json& args = {
            {"x", 0}, {"y", 0}, {"boundsWidth", 0}, {"boundsHeight", 0}, {"monitorIds", "None"}}) {
        return call("open_scroll_screenshot_event", args, "main");
    }
    // The default selection spans 100 to 900 across and 100 to 700 down. At scale 1.0 the numbers
    // expected from it need no conversion.
    Answer start_at(std::int32_t x = 100, std::int32_t y = 100, std::uint32_t w = 800,
                    std::uint32_t h = 600) {
        return call("start_scroll_screenshot_event",
                    {{"label", kPanel},
                     {"screenId", "all"},
                     {"x", x},
                     {"y", y},
                     {"width", w},
                     {"height", h},
                     {"scaleFactor", 1.0}},
                    kPanel);
    }
    fs::path background() const {
        return handle().path().temp_dir().value() / "screenshot_bg_all.png";
    }
    // The window is read on the main thread, through on_main, and the holes are returned by value,
    // so the test compares a snapshot.
    std::vector<base::ScreenArea> holes() {
        return on_main([&] { return backend->window(kPanel)->shape_holes(); });
    }
    int backdrops() {
        return on_main([&] { return backend->window(kPanel)->backdrops_set(); });
    }
};

TEST(LongCaptureOpener, SendsItsDataAndMakesABackgroundOfTheDesktopAsItIsNow) {
    CommandsApp app;
    // The scale of 1.5 separates the two units: the page is told 3840 / 1.5 = 2560 by 1080 / 1.5 =
    // 720, while the window and the background image keep the physical 3840 by 1080.
    app.monitors->set({kelvo::fakes::monitor("Main", 1, 0, 0, 3840, 1080, 1.5f)});
    ASSERT_TRUE(app.open().ok);
    auto data = app.events(kPanel, "scroll_screenshot_data");
    ASSERT_EQ(data.size(), 1u);
    // The members in this order; the desktop over the main scale factor.
    EXPECT_EQ(data[0].payload.dump(),
              R"({"label":"scroll_screenshot_panel_all","width":2560.0,"height":720.0,"x":0.0,)"
              R"("y":0.0,"boundsWidth":0.0,"boundsHeight":0.0,"monitorId":"None"})");
    auto panel = app.seen(kPanel);
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(panel.width, 3840);
    EXPECT_EQ(panel.height, 1080);
    // No capture ran before: this opening's background is the desktop now, under the page too.
    ASSERT_TRUE(wait_for([&] { return fs::exists(app.background()); }, 10s));
    auto background = platform::read_image_file(app.background());
    ASSERT_TRUE(background.ok());
    EXPECT_EQ(background->width, 3840u);
    EXPECT_EQ(kelvo::fakes::at(*background, 10, 10), kDesktop);
    EXPECT_TRUE(wait_for([&] { return app.backdrops() == 1; }, 10s));

    // Shown already: a second opening changes nothing.
    ASSERT_TRUE(app.open().ok);
    EXPECT_EQ(app.events(kPanel, "scroll_screenshot_data").size(), 1u);
    EXPECT_TRUE(app.log.has(
        "INFO [open_scroll_screenshot_event] 长截图窗口已经显示: scroll_screenshot_panel_all"));
}

TEST(LongCaptureOpener, RefusesByItsGates) {
    struct Case {
        const char* name;
        fw::Json forbidden;
        bool loaded;
        const char* line;
        bool opens;
    };
    // Only a JSON true forbids the opening; the text "true" does not. The loaded flag is a gate of
    // its own, with its own warning.
    const Case cases[] = {
        {"forbidden", true, true, "WARN [长截图][open_scroll_screenshot_event] 禁止操作", false},
        {"forbidden as text", "true", true, "", true},
        {"page not loaded", false, false, "WARN [open_scroll_screenshot_event] 长截图窗口未创建",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case, so that neither a shown panel nor an earlier log line can
        // satisfy the next one.
        CommandsApp app;
        app.set("forbidden", c.forbidden);
        app.state().lock()->scroll_panel_loaded = c.loaded;
        // A refused opening still answers ok. The refusal shows only in the log, the hidden panel
        // and the absent data event.
        ASSERT_TRUE(app.open().ok);
        // An empty line means that the case expects no particular log entry.
        if (*c.line) {
            EXPECT_TRUE(app.log.has(c.line));
        }
        EXPECT_EQ(app.seen(kPanel).visible, c.opens);
        EXPECT_EQ(app.events(kPanel, "scroll_screenshot_data").size(), c.opens ? 1u : 0u);
    }
}

TEST(LongCaptureCommands, StartPlacesTheBarCutsTheHolesAndTheEndClearsBeforeItStops) {
    CommandsApp app;
    ASSERT_TRUE(app.open({{"x", 100},
                          {"y", 100},
                          {"boundsWidth", 800},
                          {"boundsHeight", 600},
                          {"monitorIds", "all"}})
                    .ok);
    ASSERT_TRUE(app.start_at().ok);
    auto bar = app.seen(kBar);
    ASSERT_TRUE(bar.exists);
    EXPECT_TRUE(bar.visible);
    // Right-aligned with the selection, 100 + 800 - 240 = 660, and 10 pixels below it, 100 + 600 +
    // 10 = 710.
    EXPECT_EQ(bar.position, (base::PhysicalPosition{660, 710}));
    EXPECT_EQ(bar.width, 240);
    EXPECT_EQ(bar.height, 44);
    const auto holes = app.holes();
    // The order matters: the selection's hole comes first, then one exactly as large as the bar.
    ASSERT_EQ(holes.size(), 2u);
    EXPECT_EQ(holes[0], (base::ScreenArea{100, 100, 800, 600}));
    EXPECT_EQ(holes[1], (base::ScreenArea{660, 710, 240, 44}));
    ASSERT_TRUE(fs::exists(app.work_image()));
    // A lower bound, because the automatic scrolling may already have added steps to the first
    // frame. The preview's height is left open below for the same reason.
    EXPECT_GE(app.updates(), 1);

    // The overlay fetches the preview of the picture so far: the first frame at least, 800
    // pixels shown 300 wide, a third each way, its pixels as base64.
    auto preview = app.call("get_scroll_screenshot_preview", {{"since", 0}}, kPanel);
    ASSERT_TRUE(preview.ok) << preview.value;
    const auto& p = preview.value;
    ASSERT_TRUE(p.is_object()) << p;
    EXPECT_EQ(p["width"], 800);
    EXPECT_GE(p["height"].get<std::uint32_t>(), 600u);
    // Sizes round up: 800 / 3 gives 267, and a picture still 600 high gives (600 + 2) / 3 = 200
    // rows.
    EXPECT_EQ(p["previewWidth"], 267);
    EXPECT_EQ(p["previewHeight"], (p["height"].get<std::uint32_t>() + 2) / 3);
    EXPECT_EQ(p["y"], 0);
    EXPECT_EQ(p["rows"], p["previewHeight"]);
    auto pixels = kelvo::image::base64_decode(p["data"].get<std::string>());
    ASSERT_TRUE(pixels.ok());
    // Four bytes a pixel and no padding between rows: 267 x 200 x 4 = 213600 bytes for the first
    // frame alone.
    EXPECT_EQ(pixels->size(), std::size_t{267} * p["rows"].get<std::uint32_t>() * 4);
    // Asked since the revision it gave: nothing new, unless a step came meanwhile.
    auto again = app.call("get_scroll_screenshot_preview", {{"since", p["revision"]}}, kPanel);
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.value["rows"] == 0 || again.value["revision"] > p["revision"]);
    // A revision that is not a number is refused by the argument layer.
    EXPECT_FALSE(app.call("get_scroll_screenshot_preview", {{"since", "new"}}, kPanel).ok);

    // The bar's page loaded: it takes the focus.
    const int focus = bar.focus_requests;
    app.page_emit(kBar, "scroll_screenshot_bar_panel_loaded");
    EXPECT_TRUE(wait_for([&] { return app.seen(kBar).focus_requests > focus; }, 5s));

    ASSERT_TRUE(app.call("hide_scroll_screenshot_panel", fw::Json::object(), kBar).ok);
    ASSERT_TRUE(wait_for([&] { return !fs::exists(app.work_image()); }, 10s));
    // Ended: no preview.
    auto none = app.call("get_scroll_screenshot_preview", {{"since", 0}}, kPanel);
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.value.is_null()) << none.value;
    // Other events may lie between these two, so only their names are kept. The exact comparison
    // also shows that each was sent once.
    std::vector<std::string> order;
    for (const auto& e : app.events(kPanel))
        if (e.name == "scroll_screen_clear" || e.name == "scroll_screenshot_click_stop")
            order.push_back(e.name);
    EXPECT_EQ(order,
              (std::vector<std::string>{"scroll_screen_clear", "scroll_screenshot_click_stop"}));
}

TEST(LongCaptureCommands, AStartWhoseEngineFailsSaysSoAndKeepsTheBar) {
    CommandsApp app;
    app.wheel->hold_by_other(true);
    auto started = app.start_at();
    ASSERT_FALSE(started.ok);
    // rfind from position 0 tests for a prefix; the reason given after it is left open.
    EXPECT_EQ(started.value.get<std::string>().rfind("启动监听失败: 安装鼠标钩子失败: ", 0), 0u)
        << started.value;
    EXPECT_TRUE(app.seen(kBar).exists);
}

TEST(LongCaptureCommands, SaveScalesByTheNamedMonitorAndReadsNothingOnceStopped) {
    CommandsApp app;
    app.monitors->set({kelvo::fakes::monitor("Main", 1, 0, 0, 1920, 1080, 2.0f)});
    // The id is computed from a monitor with the same values as the one set above, so the save can
    // find it by that id.
    const auto id = nv_screenshot_lib::utils::helper::monitor_id(
        kelvo::fakes::monitor("Main", 1, 0, 0, 1920, 1080, 2.0f));
    ASSERT_TRUE(id.ok());
    // No capture runs in this test, so the folder and the work image are made by hand and the save
    // has to read the file.
    fs::create_directories(app.work_image().parent_path());
    ASSERT_TRUE(
        platform::write_png_stored(app.work_image(), kelvo::fakes::solid(1000, 5000, kDesktop))
            .ok());
    struct Case {
        const char* name;
        std::string monitor;
        std::uint32_t width, height;
    };
    // At scale 2 the 1000 by 5000 image is halved each way. An empty or unknown id is no error:
    // the image is saved at its full size.
    const Case cases[] = {{"the monitor at scale 2", *id, 500, 2500},
                          {"no monitor", "", 1000, 5000},
                          {"an unknown monitor", "nothing", 1000, 5000}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own file, so a save that wrote nothing cannot pass on an
        // earlier result.
        const Image saved =
            app.saved_as(app.profile.root / fmt::format("saved{}.png", n++), c.monitor);
        EXPECT_EQ(saved.width, c.width);
        EXPECT_EQ(saved.height, c.height);
    }
    // With neither a capture nor a file there is nothing to copy, and the command answers ok with
    // null instead of an error.
    fs::remove(app.work_image());
    auto answer = app.call(
        "save_scroll_screenshot",
        {{"monitorId", ""}, {"actionType", "copy"}, {"filePath", ""}, {"autoSavePath", ""}});
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
}

TEST(LongCaptureCommands, ASaveDuringACaptureWritesThePictureInMemoryWhateverTheFileHolds) {
    CommandsApp app;
    ASSERT_TRUE(app.start_at().ok);
    // The first frame counts as one update, so three mean that steps have followed it and the
    // picture should be taller than the 600 of the selection.
    ASSERT_TRUE(wait_for([&] { return app.updates() >= 3; }, 10s));
    ASSERT_TRUE(app.call("cancel_scroll_screenshot_event", {{"isCancelScroll", true}}, kBar).ok);
    // Pausing does not interrupt a step under way. Without this wait the picture could grow
    // between the save and the copy it is compared with.
    ASSERT_TRUE(wait_for(
        [&] {
            auto& s = screen::shared();
            return !s.IS_COMPUTING.load() && s.ACTIVE_WORKERS.load() == 0;
        },
        10s));
    // Three bytes are no image, so a save that read the file could not return the picture.
    ASSERT_TRUE(platform::write_file(app.work_image(), std::vector<std::uint8_t>{1, 2, 3}).ok());
    const Image saved = app.saved_as(app.profile.root / "during.png");
    const auto kept = screen::long_picture_copy();
    ASSERT_TRUE(kept.has_value());
    EXPECT_GT(kept->height, 600u);
    EXPECT_TRUE(saved == *kept);
}

TEST(LongCaptureBarPlacement, FollowsTheSelectionInsideTheDesktopAndSaysWhichEdgeHeldIt) {
    namespace control = nv_screenshot_lib::window::control;
    struct Case {
        const char* name;
        control::DesktopBox region, desktop;
        double scale;
        base::PhysicalPosition at;
        const char* printed;
    };
    const control::DesktopBox one{0, 0, 1920, 1080};
    // The gap and the bar grow with the scale: at 1.5 the bar is 360 wide, so x = 900 - 360 = 540
    // and y = 700 + 15 = 715. Below is tried first, then above: a selection ending at 1060 would
    // need 1060 + 10 + 44 = 1114 of 1080, so y = 500 - 10 - 44 = 446. Right and bottom edges are
    // applied before left and top: on the 200 wide desktop x goes from 60 to -40 and then to 0,
    // printing both lines.
    const Case cases[] = {
        {"below, right-aligned", {100, 100, 800, 600}, one, 1.0, {660, 710}, ""},
        {"above when the bar and a gap do not fit below",
         {100, 500, 800, 560},
         one,
         1.0,
         {660, 446},
         ""},
        {"no room on the left", {0, 100, 100, 100}, one, 1.0, {0, 210}, "超出左边界\n"},
        {"the whole height", {100, 0, 800, 1080}, one, 1.0, {660, 0}, "超出上边界\n"},
        {"scaled", {100, 100, 800, 600}, one, 1.5, {540, 715}, ""},
        {"a desktop left of the primary, the selection past its right edge",
         {2000, 100, 2000, 600},
         {-1920, 0, 3840, 1080},
         1.0,
         {1920 - 240, 710},
         "超出右边界\n"},
        {"a desktop narrower and lower than the bar",
         {0, 100, 300, 20},
         {0, 0, 200, 40},
         1.0,
         {0, 0},
         "超出右边界\n超出左边界\n超出下边界\n超出上边界\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const auto at = control::bar_beside_region(c.region, c.desktop, c.scale, 240, 44,
                                                   control::EdgeLines::Printed);
        // Collected before the second capture begins, because GoogleTest allows only one capture
        // of stdout at a time.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(at, c.at);
        // The recorder bar's placement keeps quiet.
        testing::internal::CaptureStdout();
        EXPECT_EQ(control::bar_beside_region(c.region, c.desktop, c.scale, 240, 44), c.at);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

}  // namespace
}  // namespace long_capture_test
