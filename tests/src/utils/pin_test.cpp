// Pin windows, native side: where a pin goes (over the selection, or centred on the primary
// monitor for a gallery picture), its stem and its copy in `Pins`.
#include <fstream>
#include <limits>

#include "src/commands/preview_fixture.hpp"
#include "utils/pin.hpp"

namespace {

namespace pin = nv_screenshot_lib::utils::pin;
using pin::PinGeometry;
using preview_test::FakeMonitors;
using preview_test::PreviewApp;
using preview_test::read_png;
using preview_test::Rgba;
using preview_test::run_task;
using preview_test::solid;
using preview_test::wait_for;
using preview_test::write_png;
namespace fs = std::filesystem;

// The scale goes in unchecked, so a case can pass 0 to reach the fallback.
base::MonitorInfo monitor_info(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                               double scale) {
    base::MonitorInfo m;
    m.position = {x, y};
    m.size = {w, h};
    m.scale_factor = scale;
    return m;
}

// The picture is scaled until its long side is at most 800 and its short side at least 100, then
// 20 logical pixels are added on each side. For 900x450 the factor is 800/900, which gives 800x400
// and a window of 840x440; 300x300 touches neither bound and gets 340x340.
TEST(PinGeometry, GalleryPicturesAreScaledIntoBoundsAndCentred) {
    struct Case {
        std::uint32_t w, h;
        base::MonitorInfo monitor;
        // Width and height are logical pixels, x and y physical ones, so the two differ as soon as
        // the scale is not 1.
        PinGeometry expected;
    };
    const auto fhd = monitor_info(0, 0, 1920, 1080, 1);
    // Where both bounds apply the short side wins: 1000x50 is doubled to 2000x100, and the window
    // of 2040 starts at (1920 - 2040) / 2 = -60, off the monitor's left edge. At scale 2 the 340
    // logical pixels take 680 physical ones, so x is 1920 + 1580 = 3500.
    const Case cases[] = {
        // The long side governs above 800.
        {900, 450, fhd, {(1920 - 840) / 2.0, (1080 - 440) / 2.0, 840, 440}},
        {300, 300, fhd, {790, 370, 340, 340}},
        {800, 800, fhd, {540, 120, 840, 840}},
        // The short side governs below 100, whatever the other side.
        {50, 400, fhd, {890, 120, 140, 840}},
        {1000, 50, fhd, {-60, 470, 2040, 140}},
        // Centred on a monitor of scale 2 right of the first: the window's logical size
        // counts twice in physical pixels.
        {300,
         300,
         monitor_info(1920, 0, 3840, 2160, 2),
         {1920 + (3840 - 680) / 2.0, (2160 - 680) / 2.0, 340, 340}},
        // No usable scale counts as 1.
        {300, 300, monitor_info(0, 0, 1920, 1080, 0), {790, 370, 340, 340}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto g = pin::gallery_pin_geometry(c.w, c.h, c.monitor);
        EXPECT_DOUBLE_EQ(g.width, c.expected.width);
        EXPECT_DOUBLE_EQ(g.height, c.expected.height);
        EXPECT_DOUBLE_EQ(g.x, c.expected.x);
        EXPECT_DOUBLE_EQ(g.y, c.expected.y);
    }
    // The factor alone carries no margin; the 40 extra pixels come in with the geometry.
    EXPECT_DOUBLE_EQ(pin::gallery_pin_scale(900, 450), 800.0 / 900);
    EXPECT_DOUBLE_EQ(pin::gallery_pin_scale(50, 400), 2.0);
}

// The corner moves 20 pixels up and left whatever the scale, while the size grows by 40 physical
// pixels and only then is divided by it. 300x150 at scale 2 gives 340 / 2 = 170 and 190 / 2 = 95;
// dividing before adding the margin would give 190 and 115.
TEST(PinGeometry, SelectionPinsKeepTwentyPhysicalPixelsAroundTheSelection) {
    struct Case {
        std::int64_t x, y;
        std::uint32_t w, h;
        double scale;
        PinGeometry expected;
    };
    // NaN fails every ordered comparison, so a plain test for scale <= 0 would let it through;
    // like 0 it has to count as 1, which makes the size 10 + 40 = 50.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {100, 200, 300, 150, 1, {80, 180, 340, 190}},
        {100, 200, 300, 150, 2, {80, 180, 170, 95}},
        {-1900, 10, 60, 60, 1.25, {-1920, -10, 80, 80}},
        {0, 0, 10, 10, 0, {-20, -20, 50, 50}},
        {0, 0, 10, 10, nan, {-20, -20, 50, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(pin::selection_pin_geometry(c.x, c.y, c.w, c.h, c.scale), c.expected);
    }
}

// The second argument is the number used when the path yields no usable name: an empty path, a
// trailing slash, a last part of .. and a name that is not valid UTF-8 all end at 42.
TEST(PinGeometry, TheStemComesFromTheGalleryCopyWhenThereIsOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"/data/Screenshots/1700000000123.png", "1700000000123"},
        {"/data/Screenshots/截图.png", "截图"},
        {"", "42"},
        {"/data/Screenshots/", "42"},
        {"/data/..", "42"},
        {std::string("/data/\xff\xfe.png"), "42"},
    };
    for (const auto& [path, stem] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(pin::pin_stem(path, 42), stem);
    }
}

TEST(PinSelection, SavesTheCopyAndOpensThePinOverTheSelection) {
    PreviewApp t;
    // Left of the primary monitor; the second monitor has scale 2.
    t.monitors->set({FakeMonitors::monitor("Left", -1920, 0, 1920, 1080),
                     FakeMonitors::monitor("Main", 0, 0, 2560, 1440, 2.0f)});
    const auto picture = solid(300, 100, Rgba{10, 200, 30, 255});
    // x, y from the overlay's corner (-1920, 0): the selection starts at (100, 60) on "Main".
    auto s = pin::pin_screenshot_selection(t.handle(), "all", 2020, 60, 300, 100, picture,
                                           "/somewhere/1700000000777.png");
    ASSERT_TRUE(s.ok()) << s.error();
    // The label ends in the stem of the auto-save path, a file that this test never creates.
    const std::string label = "pin_panel_1700000000777";
    auto w = t.seen(label);
    ASSERT_TRUE(w.exists);
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.config.url, "/pin");
    EXPECT_TRUE(w.config.always_on_top);
    // 2020 - 1920 = 100 on the desktop, less the margin of 20, gives 80, and 60 - 20 gives 40. The
    // size is divided by the scale of "Main": (300 + 40) / 2 = 170 and (100 + 40) / 2 = 70.
    EXPECT_EQ(w.position, (base::PhysicalPosition{80, 40}));
    EXPECT_DOUBLE_EQ(w.width, 170);
    EXPECT_DOUBLE_EQ(w.height, 70);
    EXPECT_EQ(read_png(t.local_data() / "Pins" / "1700000000777.png"), picture);
    EXPECT_TRUE(t.log.has("INFO [截图] pin"));
    EXPECT_TRUE(t.log.has("INFO [截图] auto_save_path: /somewhere/1700000000777.png"));
    EXPECT_TRUE(t.log.has("INFO [截图] pin 保存路径: " +
                          (t.local_data() / "Pins" / "1700000000777.png").string()));
}

TEST(PinSelection, WithoutAnyMonitorTheSelectionPixelsCountAsLogical) {
    PreviewApp t;
    t.monitors->set({});
    auto s = pin::pin_screenshot_selection(t.handle(), "all", 10, 20, 100, 50,
                                           solid(100, 50, Rgba{1, 2, 3, 255}), "");
    ASSERT_TRUE(s.ok()) << s.error();
    auto labels = t.labels("pin_panel_");
    // An assertion, not an expectation, since the next line reads labels[0].
    ASSERT_EQ(labels.size(), 1u);
    const std::string stem = labels[0].substr(std::string("pin_panel_").size());
    // Without an auto-save path the stem is made at run time, so only its length can be checked,
    // and that label and file name share it.
    EXPECT_EQ(stem.size(), 13u);
    auto w = t.seen(labels[0]);
    EXPECT_EQ(w.position, (base::PhysicalPosition{-10, 0}));
    EXPECT_DOUBLE_EQ(w.width, 140);
    EXPECT_DOUBLE_EQ(w.height, 90);
    EXPECT_TRUE(fs::exists(t.local_data() / "Pins" / (stem + ".png")));
}

TEST(PinSelection, ACopyThatCannotBeWrittenOpensNoWindow) {
    PreviewApp t;
    fs::create_directories(t.local_data());
    // A plain file takes the name of the folder the copy needs, so the write fails for whichever
    // user runs the test.
    std::ofstream(t.local_data() / "Pins") << "not a folder";
    auto s = pin::pin_screenshot_selection(t.handle(), "all", 0, 0, 10, 10,
                                           solid(10, 10, Rgba{1, 2, 3, 255}), "/a/5.png");
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(t.labels("pin_panel_").empty());
    EXPECT_TRUE(t.log.contains("ERROR [截图] pin "));
}

TEST(ShowPinWindow, OpensTheGalleryPictureCentredOnThePrimaryMonitor) {
    PreviewApp t;
    const fs::path file = t.profile.root / "shots" / "1700000000001.png";
    write_png(file, solid(900, 450, Rgba{5, 5, 5, 255}));
    // Centring on this larger monitor would move the pin away from 540, 320, which is (1920 - 840)
    // / 2 and (1080 - 440) / 2.
    base::MonitorInfo second;
    second.position = {1920, 0};
    second.size = {2560, 1440};
    auto primary = t.backend->monitor_list.front();
    t.backend->monitor_list = {primary, second};

    auto s =
        run_task(pin::show_pin_window_impl(t.handle(), "pin_panel_1700000000001", file.string()));
    ASSERT_TRUE(s.ok());
    auto w = t.seen("pin_panel_1700000000001");
    ASSERT_TRUE(w.exists);
    EXPECT_TRUE(w.visible);
    EXPECT_DOUBLE_EQ(w.width, 840);
    EXPECT_DOUBLE_EQ(w.height, 440);
    EXPECT_EQ(w.position, (base::PhysicalPosition{540, 320}));
    EXPECT_TRUE(t.log.has("INFO [show_pin_window] 创建 Pin 窗口: pin_panel_1700000000001"));

    // A second request shows, focuses and refreshes the same window.
    t.listen("pin_panel_1700000000001", {"refresh_image"});
    // Hidden first, so that being visible afterwards is the second request's doing.
    t.on_main([&] { ASSERT_TRUE(t.handle().get_window("pin_panel_1700000000001")->hide().ok()); });
    // Taken from the snapshot made before the second request, as the first opening may have asked
    // for focus too.
    const int focused = w.focus_requests;
    s = run_task(pin::show_pin_window_impl(t.handle(), "pin_panel_1700000000001", file.string()));
    ASSERT_TRUE(s.ok());
    w = t.seen("pin_panel_1700000000001");
    EXPECT_TRUE(w.visible);
    EXPECT_GT(w.focus_requests, focused);
    EXPECT_EQ(w.count("refresh_image"), 1);
    EXPECT_EQ(t.labels("pin_panel_").size(), 1u);
    EXPECT_TRUE(
        t.log.has("INFO [show_pin_window] Pin 窗口已存在，显示窗口: pin_panel_1700000000001"));
}

TEST(ShowPinWindow, APictureThatCannotBeOpenedIsLoggedAndBuildsNothing) {
    PreviewApp t;
    const fs::path broken = t.profile.root / "shots" / "broken.png";
    fs::create_directories(broken.parent_path());
    std::ofstream(broken) << "not a picture";
    // A picture outside the program's folders and the folders the user chose is not read.
    const fs::path elsewhere = t.profile.root / "elsewhere" / "3.png";
    write_png(elsewhere, solid(300, 300, Rgba{5, 5, 5, 255}));
    for (const fs::path& path : {broken, t.profile.root / "shots" / "missing.png", elsewhere}) {
        SCOPED_TRACE(path);
        // Each round expects the same log line, so one left from the round before would satisfy
        // it.
        t.log.clear();
        auto s = run_task(pin::show_pin_window_impl(t.handle(), "pin_panel_x", path.string()));
        // The failure is told in the log alone: the task still ends ok, and its status does not
        // say that no window was built.
        EXPECT_TRUE(s.ok());
        EXPECT_FALSE(t.seen("pin_panel_x").exists);
        EXPECT_TRUE(t.log.contains("ERROR [show_pin_window] 打开图片失败: "));
    }
}

TEST(ShowPinWindow, WithoutAnyMonitorThePinIsCentredOnAFullHdArea) {
    PreviewApp t;
    t.backend->monitor_list.clear();
    const fs::path file = t.profile.root / "shots" / "2.png";
    write_png(file, solid(300, 300, Rgba{5, 5, 5, 255}));
    ASSERT_TRUE(run_task(pin::show_pin_window_impl(t.handle(), "pin_panel_2", file.string())).ok());
    auto w = t.seen("pin_panel_2");
    ASSERT_TRUE(w.exists);
    // For a 1920x1080 area at scale 1 the window of 340x340 starts at (1920 - 340) / 2 = 790 and
    // (1080 - 340) / 2 = 370.
    EXPECT_EQ(w.position, (base::PhysicalPosition{790, 370}));
}

}  // namespace
