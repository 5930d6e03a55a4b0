// The long capture's frame: a rectangle of the desktop out of every monitor it overlaps, over
// fake monitors whose pictures show a pattern of the absolute position.
#include <gtest/gtest.h>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_monitors.hpp"
#include "long_capture_fixture.hpp"
#include "utils/helper.hpp"

namespace long_capture_test {
namespace {

using kelvo::fakes::at;
using kelvo::fakes::monitor;
namespace helper = nv_screenshot_lib::utils::helper;

// The colour depends on the absolute position, so a piece copied from the wrong place shows a
// wrong value: one column to the right adds 7 to red. Position (1919, 5) gives {126, 152, 122,
// 255}, each sum taken modulo 256.
Rgba pattern(std::int64_t x, std::int64_t y) {
    return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 5 + x / 3),
            static_cast<std::uint8_t>((x ^ y) & 0xff), 255};
}
// Alpha 0 cannot be mistaken for a pattern pixel, whose alpha is 255.
constexpr Rgba kNone{0, 0, 0, 0};

// The log comes first, so it is constructed before the application is built and destroyed after
// it. The two fakes are shared with the services, which lets a test script a failure after the
// build.
struct Desktop {
    kelvo::fakes::LogCapture log;
    std::shared_ptr<kelvo::fakes::FakeMonitors> monitors =
        std::make_shared<kelvo::fakes::FakeMonitors>();
    std::shared_ptr<ScrollingDesktop> pictures = std::make_shared<ScrollingDesktop>(std::nullopt);
    std::optional<fw::App> app;
    explicit Desktop(std::vector<platform::Monitor> list) {
        monitors->set(std::move(list));
        pictures->set_pattern(pattern);
        // An application that never runs: it only carries the desktop services.
        fw::Builder b;
        b.manage(std::make_shared<helper::MonitorService>(monitors));
        b.manage(std::make_shared<shot::CaptureService>(pictures));
        auto built = b.build(fw::Context{}, std::make_unique<kelvo::fakes::FakeBackend>());
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
    }
    // Refers into `app`, so it must not outlive this Desktop.
    const fw::AppHandle& handle() const { return app->handle(); }
};

TEST(RegionCapture, TheRectangleComesOutOfTheMonitorsItOverlaps) {
    const auto left = monitor("Left", 1, 0, 0, 1920, 1080);
    const auto right = monitor("Right", 2, 1920, 0, 1920, 1080);
    const auto short_right = monitor("Short", 3, 1920, 0, 1280, 720);
    const auto lower_right = monitor("Lower", 4, 1920, 300, 1280, 720);
    struct Case {
        const char* name;
        std::vector<platform::Monitor> monitors;
        std::int32_t x, y;
        std::uint32_t w, h;
        std::uint32_t got_w, got_h;
        // The absolute position the picture's pixel (0, 0) shows.
        std::int64_t shown_x, shown_y;
        // Where the picture is transparent: from (from_x, from_y) to its end; none if 0, 0.
        std::uint32_t clear_x = 0, clear_y = 0;
    };
    // Only the overlapped monitors bound the rectangle. Past the right edge, 1800 + 300 exceeds
    // 1920, so x becomes 1920 - 300 = 1620. At 2000 wide nothing fits, so x stays 100 and the
    // width is cut to 1820. In the last case Left is not overlapped, so its top at 0 does not
    // count and y moves from 200 to 300.
    const Case cases[] = {
        {"inside one monitor", {left}, 100, 50, 300, 200, 300, 200, 100, 50},
        {"across a seam", {left, right}, 1800, 100, 300, 100, 300, 100, 1800, 100},
        {"below the shorter of two",
         {left, short_right},
         1800,
         600,
         300,
         300,
         300,
         300,
         1800,
         600,
         120,
         120},
        {"past the right edge: moved back", {left}, 1800, 0, 300, 100, 300, 100, 1620, 0},
        {"wider than the desktop: cut", {left}, 100, 0, 2000, 100, 1820, 100, 100, 0},
        {"above the monitors it overlaps: moved down",
         {left, lower_right},
         2000,
         200,
         200,
         200,
         200,
         200,
         2000,
         300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d(c.monitors);
        auto picture = screen::capture_screen_by_area(d.handle(), c.x, c.y, c.w, c.h, 1.0, "all");
        ASSERT_TRUE(picture.ok()) << picture.error();
        ASSERT_EQ(picture->width, c.got_w);
        ASSERT_EQ(picture->height, c.got_h);
        int wrong = 0;
        // Every seventh row and column is compared, and only the first two mismatches of a case
        // are printed, which is enough to fail it.
        for (std::uint32_t y = 0; y < c.got_h; y += 7)
            for (std::uint32_t x = 0; x < c.got_w; x += 7) {
                // Both limits must hold: the transparent part is a corner. Below the shorter
                // monitor it starts at 1920 - 1800 = 120 across and 720 - 600 = 120 down.
                const bool clear = (c.clear_x || c.clear_y) && x >= c.clear_x && y >= c.clear_y;
                const Rgba want = clear ? kNone : pattern(c.shown_x + x, c.shown_y + y);
                if (at(*picture, x, y) != want && ++wrong < 3)
                    ADD_FAILURE() << x << "," << y << ": " << at(*picture, x, y) << " not " << want;
            }
    }
}

TEST(RegionCapture, AMonitorThatCannotBeCapturedLeavesItsAreaTransparent) {
    const auto right = monitor("Right", 2, 1920, 0, 1920, 1080);
    Desktop d({monitor("Left", 1, 0, 0, 1920, 1080), right});
    // Only monitor 2 fails; the capture as a whole must still succeed.
    d.pictures->fail(2, "boom");
    auto picture = screen::capture_screen_by_area(d.handle(), 1800, 0, 240, 10, 1.0, "all");
    ASSERT_TRUE(picture.ok());
    // Column 119 shows x = 1919, the last column of Left; column 120 is the first of the failed
    // monitor.
    EXPECT_EQ(at(*picture, 119, 5), pattern(1919, 5));
    EXPECT_EQ(at(*picture, 120, 5), kNone);
    EXPECT_TRUE(d.log.has("WARN [长截图][capture_screen_by_area] 屏幕 " +
                          helper::monitor_id(right).value() +
                          " 截图捕获失败: 捕获图像时发生错误: boom"));
    // The canvas spans both monitors, 1920 + 1920 wide, although one gave no picture.
    EXPECT_TRUE(d.log.has("INFO [长截图] 画布尺寸: 宽度=3840, 高度=1080"));
}

TEST(RegionCapture, NoMonitorOrNoMonitorListIsAnError) {
    Desktop d({monitor("Left", 1, 0, 0, 1920, 1080)});
    // Touching the monitor's right edge is not overlapping it.
    auto beside = screen::capture_screen_by_area(d.handle(), 1920, 0, 100, 100, 1.0, "all");
    ASSERT_FALSE(beside.ok());
    EXPECT_EQ(beside.error(), "没有找到与截图区域相交的显示器");
    // The list itself now fails. Its own text is not passed on: the caller gets a fixed message.
    d.monitors->script(base::err(std::string("no RandR")));
    auto unlisted = screen::capture_screen_by_area(d.handle(), 0, 0, 100, 100, 1.0, "all");
    ASSERT_FALSE(unlisted.ok());
    EXPECT_EQ(unlisted.error(), "无法获取显示器列表");
    // Both errors are returned before a monitor is captured.
    EXPECT_EQ(d.pictures->captures(), 0);
}

}  // namespace
}  // namespace long_capture_test
