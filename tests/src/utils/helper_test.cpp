// Monitor helpers over the fake provider: ids, the layout with its log lines, point lookups with
// their edge rules and fallbacks, the cursor lookup; the EDID name reader of the X11 provider.
#include <cmath>
#include <limits>

#include "platform/monitors.hpp"
#include "src/lib/shell_fixture.hpp"
#include "utils/helper.hpp"

namespace {

namespace helper = nv_screenshot_lib::utils::helper;
using kelvo::platform::Monitor;
using shell_test::FakeMonitors;
using shell_test::LogCapture;

// gtest builds a new fixture for each test, so log lines, scripted answers and the cursor of one
// test don't reach the next.
struct Helpers : ::testing::Test {
    LogCapture log;
    std::shared_ptr<FakeMonitors> fake = std::make_shared<FakeMonitors>();
};

// The id is the MD5 of the name without blanks, followed by x, y, width and height in decimal with
// nothing between them. The first three cases differ only in the blanks of the name and so share
// one id.
TEST_F(Helpers, MonitorIdIsMd5OfNameWithoutBlanksAndGeometry) {
    struct Case {
        Monitor m;
        const char* id;
    } cases[] = {
        // "OfficeDisplay-2560025601440"
        {FakeMonitors::monitor("Office Display", -2560, 0, 2560, 1440),
         "84637c1e3858d34fba26123e3d412a46"},
        {FakeMonitors::monitor("OfficeDisplay", -2560, 0, 2560, 1440),
         "84637c1e3858d34fba26123e3d412a46"},
        {FakeMonitors::monitor(" Of fice Disp lay ", -2560, 0, 2560, 1440),
         "84637c1e3858d34fba26123e3d412a46"},
        // "Left-1280-2001280720"
        {FakeMonitors::monitor("Left", -1280, -200, 1280, 720), "7bea545078b54fe6686e9262ae03f431"},
    };
    for (auto& c : cases) {
        auto id = helper::monitor_id(c.m);
        ASSERT_TRUE(id.ok());
        EXPECT_EQ(*id, c.id) << c.m.name.value();
    }
    // Unreadable geometry counts as 0; other whitespace than U+0020 stays in the name.
    Monitor partial = FakeMonitors::monitor("Primary", 7, 7, 1920, 1080);
    // The monitor was made at 7, 7, so the zeros that go into the id can only come from the
    // missing values. The result is the id of "Primary" at 0, 0 with 1920 by 1080.
    partial.x.reset();
    partial.y.reset();
    EXPECT_EQ(helper::monitor_id(partial).value(), "c789af79d51a472cf604725aacbd196f");
    // The geometry is the one hashed above, written out, so the tab in the name is the only
    // difference between the two ids.
    EXPECT_NE(helper::monitor_id(FakeMonitors::monitor("Pri\tmary", 0, 0, 1920, 1080)).value(),
              "c789af79d51a472cf604725aacbd196f");
    Monitor nameless = FakeMonitors::monitor("x", 0, 0, 1, 1);
    // Without a name there is no id, unlike missing coordinates, which are replaced.
    nameless.name = base::err("gone");
    EXPECT_FALSE(helper::monitor_id(nameless).ok());
}

// Width and height run from the smallest left and top to the largest right and bottom edge. With a
// monitor at -1280, -200 beside one of 1920 by 1080 at the origin, that is 1920 + 1280 = 3200 by
// 1080 + 200 = 1280. The scale is taken from a monitor whose corner is exactly 0, 0; the list
// order decides between two of them, and 1.0 stands in if there is none.
TEST_F(Helpers, LayoutIsTheBoundingBoxWithTheScaleOfTheMonitorAtTheOrigin) {
    struct Case {
        const char* what;
        std::vector<Monitor> monitors;
        std::int32_t x, y, w, h;
        double scale;
    } cases[] = {
        {"one monitor at 150 %",
         {FakeMonitors::monitor("A", 0, 0, 1920, 1080, 1.5f)},
         0,
         0,
         1920,
         1080,
         1.5},
        {"side by side",
         {FakeMonitors::monitor("A", 0, 0, 1920, 1080, 1.25f),
          FakeMonitors::monitor("B", 1920, 0, 2560, 1440, 2.0f)},
         0,
         0,
         4480,
         1440,
         1.25},
        {"left of the primary",
         {FakeMonitors::monitor("A", 0, 0, 1920, 1080, 1.0f),
          FakeMonitors::monitor("L", -1280, -200, 1280, 720, 1.75f)},
         -1280,
         -200,
         3200,
         1280,
         1.0},
        {"none at the origin",
         {FakeMonitors::monitor("A", 10, 0, 100, 100, 2.0f),
          FakeMonitors::monitor("B", 110, 0, 100, 100, 3.0f)},
         10,
         0,
         200,
         100,
         1.0},
        {"a later one at the origin wins",
         {FakeMonitors::monitor("A", 0, 0, 100, 100, 2.0f),
          FakeMonitors::monitor("B", 0, 0, 50, 50, 3.0f)},
         0,
         0,
         100,
         100,
         3.0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->set(c.monitors);
        auto layout = helper::get_all_monitors(*fake, false);
        ASSERT_TRUE(layout.ok());
        EXPECT_EQ(layout->x, c.x);
        EXPECT_EQ(layout->y, c.y);
        EXPECT_EQ(layout->width, c.w);
        EXPECT_EQ(layout->height, c.h);
        EXPECT_DOUBLE_EQ(layout->main_scale_factor, c.scale);
        // Checked before the loop, which indexes both lists by the same number. The ids stand in
        // the order in which the provider lists the monitors.
        ASSERT_EQ(layout->monitor_ids.size(), c.monitors.size());
        for (std::size_t i = 0; i < c.monitors.size(); ++i)
            EXPECT_EQ(layout->monitor_ids[i], helper::monitor_id(c.monitors[i]).value());
    }
}

// The flag passed to get_all_monitors decides whether the lines carry the [Setup] tag.
TEST_F(Helpers, LayoutLogLinesCarryThePrefixAndEveryValueTwice) {
    fake->set({FakeMonitors::monitor("Office Display", -2560, 0, 2560, 1440, 1.25f),
               FakeMonitors::monitor("Main", 0, 0, 1920, 1080, 1.0f)});
    ASSERT_TRUE(helper::get_all_monitors(*fake, true).ok());
    // Coordinates and sizes are printed in pairs, as in "x -2560 -2560", while the scale is
    // printed once.
    EXPECT_TRUE(
        log.has("INFO [Setup] [get_all_monitors] 显示器 84637c1e3858d34fba26123e3d412a46 "
                "信息: scale_factor 1.25, x -2560 -2560, y 0 0, width 2560 2560, height "
                "1440 1440"))
        << log.lines().front();
    // The width is 1920 + 2560 = 4480. The scale is that of the monitor at the origin and not the
    // 1.25 of the first one listed; a whole number is printed without decimals.
    EXPECT_TRUE(
        log.has("INFO [Setup] [get_all_monitors] 所有显示器计算结果: 起始点: x:-2560, "
                "y:0, 宽度: 4480, 高度: 1440, 主缩放比例: 1"));
    // From here on the log holds only what the call without the tag writes.
    log.clear();
    ASSERT_TRUE(helper::get_all_monitors(*fake, false).ok());
    EXPECT_TRUE(
        log.has("INFO [get_all_monitors] 所有显示器计算结果: 起始点: x:-2560, y:0, 宽度: "
                "4480, 高度: 1440, 主缩放比例: 1"));
}

// Neither an empty list nor a failed enumeration makes these lookups fail: callers get a layout of
// 1920 by 1080 at the origin, or a monitor with the id "default". The failed case logs its cause
// first and then the same line as the empty one.
TEST_F(Helpers, NoMonitorsGiveTheFallbacks) {
    struct Case {
        const char* what;
        base::Result<std::vector<Monitor>> answer;
        std::vector<std::string> errors;
    } cases[] = {
        {"empty", std::vector<Monitor>{}, {"ERROR [显示器] 没有找到任何显示器"}},
        {"failed",
         base::err("no display"),
         {"ERROR [显示器] 获取显示器列表失败: no display", "ERROR [显示器] 没有找到任何显示器"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // The answer is scripted once for each of the two lookups, here and again before
        // monitor_at_point.
        fake->script(c.answer);
        auto layout = helper::get_all_monitors(*fake, true);
        ASSERT_TRUE(layout.ok());
        EXPECT_TRUE(layout->monitors.empty());
        EXPECT_TRUE(layout->monitor_ids.empty());
        EXPECT_EQ(std::tie(layout->x, layout->y, layout->width, layout->height),
                  std::make_tuple(0, 0, 1920, 1080));
        EXPECT_EQ(layout->main_scale_factor, 1.0);
        // The whole log is compared, so with no monitors the layout summary is not written either,
        // although the flag is set.
        EXPECT_EQ(log.lines(), c.errors);

        fake->script(c.answer);
        auto at = helper::monitor_at_point(*fake, 5, 5);
        ASSERT_TRUE(at.ok());
        EXPECT_EQ(at->id, "default");
        EXPECT_EQ(std::tie(at->x, at->y), std::make_tuple(0, 0));
        EXPECT_EQ(at->scale_factor, 1.0);
    }
}

// A missing scale counts as 1 and a missing width as 0, and the layout is still built.
TEST_F(Helpers, UnreadablePropertiesDegradeToZeroAndOne) {
    Monitor m = FakeMonitors::monitor("A", 0, 0, 800, 600, 2.0f);
    m.scale_factor.reset();
    m.width.reset();
    fake->set({m, FakeMonitors::monitor("B", 800, 0, 800, 600)});
    auto layout = helper::get_all_monitors(*fake, false);
    ASSERT_TRUE(layout.ok());
    // The monitor at the origin was made with scale 2.0, so 1.0 shows that the missing value was
    // replaced.
    EXPECT_EQ(layout->main_scale_factor, 1.0);
    // The first monitor now ends at 0 + 0, so the right edge comes from the second one: 800 + 800
    // = 1600.
    EXPECT_EQ(layout->width, 1600);
    // An unreadable name stops the layout.
    Monitor nameless = m;
    nameless.name = base::err("gone");
    fake->set({nameless});
    // The layout needs an id for each monitor and the id needs the name, so one unreadable name
    // makes the whole call fail.
    EXPECT_FALSE(helper::get_all_monitors(*fake, false).ok());
}

// monitor_at_point counts the right and bottom edges as inside, monitor_at_point_retry does not.
// At x = 1920 the first monitor therefore still holds the point for the former and is tried first,
// while for the latter only the second one, which starts there, holds it.
TEST_F(Helpers, PointLookupsDifferOnTheSharedEdge) {
    fake->set({FakeMonitors::monitor("A", 0, 0, 1920, 1080, 1.0f),
               FakeMonitors::monitor("B", 1920, 0, 1920, 1080, 1.5f)});
    // The scale is no part of the id: the second monitor is set up with 1.5 and is still found
    // under the id computed here without it.
    const auto a = helper::monitor_id(FakeMonitors::monitor("A", 0, 0, 1920, 1080)).value();
    const auto b = helper::monitor_id(FakeMonitors::monitor("B", 1920, 0, 1920, 1080)).value();
    struct Case {
        std::int32_t x, y;
        std::string inclusive;  // monitor_at_point
        std::string exclusive;  // monitor_at_point_retry
    } cases[] = {
        {1920, 500, a, "B"},  // the shared edge
        {1919, 500, a, "A"},
        {3000, 1080, b, "A"},  // bottom edge: inclusive holds it, exclusive falls back to the first
        {5000, 5000, a, "A"},  // outside everything: the first monitor
        {0, 0, a, "A"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(fmt::format("({}, {})", c.x, c.y));
        auto at = helper::monitor_at_point(*fake, c.x, c.y);
        ASSERT_TRUE(at.ok());
        EXPECT_EQ(at->id, c.inclusive);
        auto retry = helper::monitor_at_point_retry(*fake, c.x, c.y);
        ASSERT_TRUE(retry.ok());
        EXPECT_EQ(retry->name.value(), c.exclusive);
    }
    auto at = helper::monitor_at_point(*fake, 2000, 10);
    EXPECT_EQ(at->scale_factor, 1.5);
    // The lookup returns the corner of the monitor and not the point that was asked for.
    EXPECT_EQ(std::tie(at->x, at->y), std::make_tuple(1920, 0));
    // The loop above has logged misses as well, so the log is emptied before the messages are
    // checked.
    log.clear();
    (void)helper::monitor_at_point(*fake, 5000, 5000);
    EXPECT_TRUE(log.has("ERROR [显示器] 未找到包含坐标(5000, 5000)的显示器，使用第一个显示器"));
    (void)helper::monitor_at_point_retry(*fake, 5000, -1);
    EXPECT_TRUE(log.has("ERROR [显示器] 未找到包含坐标(5000, -1)的显示器"));
}

// An empty list is asked for once more, and the first monitor of the second answer is taken as it
// is. "Late" covers 100 to 110 on both axes and is returned for the point 0, 0.
TEST_F(Helpers, RetryEnumeratesOnceMoreWhenTheListIsEmpty) {
    const std::vector<Monitor> one = {FakeMonitors::monitor("Late", 100, 100, 10, 10)};
    struct Case {
        const char* what;
        base::Result<std::vector<Monitor>> second;
        std::optional<std::string> name;  // none: fails
        std::string last_log;
    } cases[] = {
        // No point test on the second enumeration.
        {"second has one", one, "Late", "ERROR [显示器] 没有找到任何显示器，返回默认显示器"},
        {"second empty", std::vector<Monitor>{}, std::nullopt,
         "ERROR [显示器] 重新获取显示器列表仍然为空"},
        {"second fails", base::err("server gone"), std::nullopt,
         "ERROR [显示器] 重新获取显示器列表失败: server gone"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        fake->set({});
        // Scripted answers are used in order: the empty list serves the first enumeration, the
        // answer of the case the second.
        fake->script(std::vector<Monitor>{});
        fake->script(c.second);
        int before = fake->enumerations();
        auto m = helper::monitor_at_point_retry(*fake, 0, 0);
        // Exactly one more attempt is made, also when the second one is empty or fails.
        EXPECT_EQ(fake->enumerations() - before, 2);
        if (c.name) {
            ASSERT_TRUE(m.ok());
            EXPECT_EQ(m->name.value(), *c.name);
        } else {
            ASSERT_FALSE(m.ok());
            // The caller gets the same text for both kinds of failure; the cause, such as "server
            // gone", appears only in the log.
            EXPECT_EQ(m.error(), "无法获取显示器信息");
        }
        EXPECT_EQ(log.lines().back(), c.last_log);
    }
}

// The cursor position comes as doubles and is turned into 32-bit integers before the lookup:
// fractions are cut toward zero, NaN becomes 0, and values out of range stop at the nearest limit,
// so 1e12 becomes 2147483647. Rounding down would turn -0.5 into -1 and pick "Neg" instead of
// "Main".
TEST_F(Helpers, CursorLookupTruncatesSaturatesAndFails) {
    fake->set({FakeMonitors::monitor("Neg", -100, -100, 100, 100),
               FakeMonitors::monitor("Main", 0, 0, 1920, 1080)});
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        std::int32_t lx, ly;
        const char* monitor;  // null: fails
    } cases[] = {
        {10.9, 20.9, 10, 20, "Main"},
        {-0.5, -0.5, 0, 0, "Main"},  // toward zero, not down
        {-1.5, -1.5, -1, -1, "Neg"},
        {kNaN, kNaN, 0, 0, "Main"},
        {1e12, -1e12, 2147483647, -2147483648, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(fmt::format("({}, {})", c.x, c.y));
        fake->set_cursor(base::PhysicalPositionF{c.x, c.y});
        auto m = helper::monitor_under_cursor(*fake);
        // Compares the point that reached the provider, since many points give the same monitor
        // and the name alone would not show a wrong conversion.
        ASSERT_EQ(fake->last_lookup(), std::make_pair(c.lx, c.ly));
        if (c.monitor) {
            ASSERT_TRUE(m.ok());
            EXPECT_EQ(m->name.value(), c.monitor);
        } else {
            ASSERT_FALSE(m.ok());
            // rfind with position 0 tests for a prefix. What follows it is the provider's own
            // message, which is not fixed here.
            EXPECT_EQ(m.error().rfind("获取鼠标所在显示器失败: ", 0), 0u) << m.error();
        }
    }
    fake->set_cursor(base::err("no pointer"));
    auto m = helper::monitor_under_cursor(*fake);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), "获取鼠标位置失败: no pointer");
    // The log was not cleared in this test, so neither the lookups above nor the failed cursor
    // query wrote a line: errors go to the caller only.
    EXPECT_TRUE(log.lines().empty());
}

// An EDID base block has 128 bytes, with an 8-byte header and four descriptors of 18 bytes at 54,
// 72, 90 and 108. The name is the text of the descriptor with tag 0xfc.
TEST(Edid, ProductNameDescriptor) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    // Writes three zero bytes, the tag, another zero and 13 bytes of text, 18 in all. Text shorter
    // than 13 characters ends in a line feed and is filled up with blanks, neither of which may
    // show up in the name.
    auto descriptor = [&](std::size_t off, std::uint8_t tag, const std::string& text) {
        edid[off] = edid[off + 1] = edid[off + 2] = 0;
        edid[off + 3] = tag;
        edid[off + 4] = 0;
        std::string t = text.size() < 13 ? text + "\n" : text;
        t.resize(13, ' ');
        std::copy(t.begin(), t.end(), edid.begin() + static_cast<long>(off) + 5);
    };
    // A detailed timing first (non-zero pixel clock), a serial number, then the name.
    edid[54] = 0x01;
    edid[55] = 0x1d;
    // Has the same layout as the name and comes before it, so a reader that took the first text
    // without looking at the tag would return the serial number.
    descriptor(72, 0xff, "SERIAL123");
    descriptor(90, 0xfc, "DELL U2720Q");
    EXPECT_EQ(kelvo::platform::edid_product_name(edid.data(), edid.size()), "DELL U2720Q");
    descriptor(90, 0xfc, "ABCDEFGHIJKLM");  // 13 characters: no line feed
    EXPECT_EQ(kelvo::platform::edid_product_name(edid.data(), edid.size()), "ABCDEFGHIJKLM");
    // Overwrites the name with a descriptor of another text tag, so the block no longer holds a
    // name and there is nothing to return.
    descriptor(90, 0xfe, "not a name");
    EXPECT_EQ(kelvo::platform::edid_product_name(edid.data(), edid.size()), std::nullopt);
    EXPECT_EQ(kelvo::platform::edid_product_name(edid.data(), 127), std::nullopt);
    // Breaks the fixed header pattern. The name is then put back, so the header is the only reason
    // left for getting no result.
    edid[1] = 0;
    descriptor(90, 0xfc, "DELL U2720Q");
    EXPECT_EQ(kelvo::platform::edid_product_name(edid.data(), edid.size()), std::nullopt);
}

}  // namespace
