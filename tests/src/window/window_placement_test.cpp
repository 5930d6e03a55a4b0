// Placement arithmetic of the window toolbox and the builders' pure rules: centring on a monitor
// and on the cursor's monitor, toast and modal positions, logical to physical conversion, the
// font scale factor, the chooser's page and the panels' full-screen mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "window/builder/init.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"

namespace {

namespace control = nv_screenshot_lib::window::control;
namespace runtime = nv_screenshot_lib::window::builder::runtime;
namespace init = nv_screenshot_lib::window::builder::init;
using control::MonitorGeometry;

// The scale comes last here so that it can default to 1.0, whereas the braces below must follow
// MonitorGeometry's own member order, which puts the scale first.
MonitorGeometry mon(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                    double scale = 1.0) {
    return MonitorGeometry{scale, x, y, w, h};
}

TEST(Placement, RoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double in;
        std::int32_t out;
    };
    // The halves pin the rounding rule: -1542.5 must give -1543, where floor(x + 0.5) would give
    // -1542, and 2.5 must give 3, where rounding to even would give 2. NaN and values beyond the
    // int32 range need rows of their own because a plain cast of them is undefined in C++; they
    // must become 0 or the nearest limit.
    const Case cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {-1542.5, -1543},
        {1542.4999, 1542},
        {2.5, 3},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(control::round_to_i32(c.in), c.out) << c.in;
}

TEST(Placement, CentresOnTheWindowsMonitorWithAnUpwardOffset) {
    struct Case {
        MonitorGeometry monitor;
        base::PhysicalSize window;
        // Physical pixels, subtracted from y after centring and not multiplied by the scale: the
        // row at scale 1.5 gives -200 + (1440 - 900) / 2 - 100 = -30.
        double offset;
        base::PhysicalPosition expected;
    };
    // The monitor's origin is added before rounding. In the -2560 row x is -2560 + (2560 - 525) /
    // 2 = -1542.5, which becomes -1543; rounding the 1017.5 first would give 1018 and then -1542.
    const Case cases[] = {
        // The update window's rule: 150 px higher than centred.
        {mon(0, 0, 1920, 1080), {630, 750}, 150, {645, 15}},
        {mon(0, 0, 1920, 1080), {420, 516}, 100, {750, 182}},
        {mon(0, 0, 1920, 1080), {421, 600}, 0, {750, 240}},  // 749.5 rounds away from zero
        {mon(-2560, 0, 2560, 1440, 1.25), {525, 750}, 0, {-1543, 345}},
        {mon(1920, -200, 2560, 1440, 1.5), {630, 900}, 100, {2885, -30}},
        // A window larger than its monitor is centred all the same (it overhangs both sides).
        {mon(0, 0, 800, 600), {1000, 800}, 0, {-100, -100}},
    };
    for (const auto& c : cases) {
        auto p = control::centered_on_monitor(c.monitor, c.window, c.offset);
        EXPECT_EQ(p, c.expected) << c.monitor.x << "," << c.monitor.y << " " << c.window.width;
    }
}

TEST(Placement, CentresALogicalSizeOnTheCursorsMonitor) {
    struct Case {
        MonitorGeometry monitor;
        // Logical pixels: they are multiplied by the monitor's scale before centring, so 420 x 440
        // at 1.25 takes up 525 x 550 physical pixels.
        double width, height;
        base::PhysicalPosition expected;
    };
    // The origin and size of the monitor are physical already and are not scaled. With scale 2.0,
    // 420 x 440 becomes 840 x 880, so x = (1920 - 840) / 2 = 540 and y = -1080 + (1080 - 880) / 2
    // = -980.
    const Case cases[] = {
        // (2560 - 525) / 2 - 2560 = -1542.5 -> -1543; (1440 - 550) / 2 = 445.
        {mon(-2560, 0, 2560, 1440, 1.25), 420, 440, {-1543, 445}},
        {mon(0, 0, 1920, 1080), 1280, 720, {320, 180}},
        {mon(1920, 0, 2560, 1440, 1.5), 1280, 720, {2240, 180}},
        {mon(0, -1080, 1920, 1080, 2.0), 420, 440, {540, -980}},
        // 1096 x 1.75 = 1918: x = 1 - 1920; y = 11.5 - 200 = -188.5 -> -189.
        {mon(-1920, -200, 1920, 1080, 1.75), 1096, 604, {-1919, -189}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(control::centered_in_screen(c.monitor, c.width, c.height), c.expected)
            << c.monitor.x << "," << c.monitor.y << " scale " << c.monitor.scale_factor;
}

TEST(Placement, ToastsAndModalsSitOnTheCursorsMonitorInLogicalPixels) {
    struct Case {
        MonitorGeometry monitor;
        base::LogicalPosition toast, modal;
        base::PhysicalPosition toast_physical;
    };
    // Here the monitor is divided by its scale first, the reverse of the test above. The toast is
    // 300 wide and sits 100 below the monitor's top; the modal is 340 x 246 and centred both ways,
    // so on 1920 x 1080 it lands at (1920 - 340) / 2 = 790 and (1080 - 246) / 2 = 417.
    const Case cases[] = {
        {mon(0, 0, 1920, 1080), {810, 100}, {790, 417}, {810, 100}},
        // (1536 + (2048 - 300) / 2, 100)
        {mon(1920, 0, 2560, 1440, 1.25), {2410, 100}, {2390, 453}, {3013, 125}},
        {mon(-2560, -400, 2560, 1440, 1.5),
         {-2560 / 1.5 + (2560 / 1.5 - 300) * 0.5, -400 / 1.5 + 100},
         {-2560 / 1.5 + (2560 / 1.5 - 340) / 2, -400 / 1.5 + (1440 / 1.5 - 246) / 2},
         {-1505, -250}},
        {mon(-1280, 0, 1280, 1024, 1.0), {-790, 100}, {-810, 389}, {-790, 100}},
    };
    for (const auto& c : cases) {
        auto t = control::toast_position(c.monitor);
        auto m = control::modal_position(c.monitor);
        // Logical positions stay fractional, and dividing by 1.5 is inexact in binary, hence a
        // tolerance instead of equality.
        EXPECT_NEAR(t.x, c.toast.x, 1e-9);
        EXPECT_NEAR(t.y, c.toast.y, 1e-9);
        EXPECT_NEAR(m.x, c.modal.x, 1e-9);
        EXPECT_NEAR(m.y, c.modal.y, 1e-9);
        // Converted with the monitor's own scale, the toast lands on that monitor, centred.
        auto p = control::to_physical(t, c.monitor.scale_factor);
        // Whole pixels can be compared exactly. The second row also covers a half: 2410 x 1.25 =
        // 3012.5 becomes 3013.
        EXPECT_EQ(p, c.toast_physical);
        double toast_px = control::kToastWidth * c.monitor.scale_factor;
        // One pixel of slack covers that rounding: 3013 + 375 / 2 = 3200.5, against a monitor
        // centre of 1920 + 1280 = 3200.
        EXPECT_NEAR(p.x + toast_px / 2, c.monitor.x + c.monitor.width / 2.0, 1.0);
    }
}

TEST(Placement, MonitorGeometryTakesUnreadablePropertiesAsZero) {
    // Only x and height are filled in. The other numbers must come out as 0, but the scale as 1.0,
    // because logical positions are obtained by dividing by it.
    nv_screenshot_lib::utils::helper::Monitor m;
    m.x = -1920;
    m.height = 1080u;
    auto g = control::geometry_of(m);
    EXPECT_EQ(g.x, -1920);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.height, 1080u);
    EXPECT_EQ(g.scale_factor, 1.0);
    // The second overload reads a MonitorInfo, where position, size and scale are all present, so
    // each must pass through unchanged.
    base::MonitorInfo info{"DP-1", {100, -50}, {2560, 1440}, 1.5};
    auto h = control::geometry_of(info);
    EXPECT_EQ(h.x, 100);
    EXPECT_EQ(h.y, -50);
    EXPECT_EQ(h.width, 2560u);
    EXPECT_EQ(h.scale_factor, 1.5);
}

TEST(Builders, FontScaleFactorIsANumberOrOne) {
    struct Case {
        fw::Json stored;
        double factor;
    };
    // The stored value must be a JSON number above zero. Nothing is coerced: the string "2", true
    // and an array holding 2 all fall back to 1.0, as do 0 and -2, which could not serve as a text
    // size factor.
    const Case cases[] = {
        {2, 2.0},
        {2.0, 2.0},
        {1.25, 1.25},
        {"2", 1.0},
        {nullptr, 1.0},
        {true, 1.0},
        {0, 1.0},
        {-2, 1.0},
        {fw::Json::array({2}), 1.0},
        {fw::Json::object(), 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(runtime::font_scale_from(c.stored), c.factor) << c.stored;
}

TEST(Builders, ModelChooserPageIsTheInstallPageOnlyForExactlyInstall) {
    EXPECT_EQ(runtime::model_select_page("install"), "/localModelInstall");
    // The comparison is exact, so a capital letter, a trailing space and an empty mode all lead to
    // the ordinary page.
    for (const char* mode : {"select", "Install", "", "install "})
        EXPECT_EQ(runtime::model_select_page(mode), "/localModel") << mode;
}

// The last argument of window_config decides whether the window starts visible; the attribute set
// decides the flags that differ between the three kinds.
TEST(Builders, AttributeSets) {
    auto settings = runtime::window_config("about_window", "/about", "t",
                                           runtime::AttributeSet::Settings, true);
    auto popup =
        runtime::window_config("toast_window_1", "/toast", "", runtime::AttributeSet::Popup, false);
    auto preview = runtime::window_config("preview_window", "/preview.html", "预览",
                                          runtime::AttributeSet::Preview, false);
    // What the three sets have in common. A flag that is to differ for one kind has to move out of
    // this loop into the blocks below.
    for (const auto* c : {&settings, &popup, &preview}) {
        EXPECT_TRUE(c->transparent);
        EXPECT_FALSE(c->decorations);
        EXPECT_FALSE(c->shadow);
        EXPECT_FALSE(c->closable);
        EXPECT_FALSE(c->drag_drop);
        EXPECT_FALSE(c->zoom_hotkeys);
        EXPECT_FALSE(c->maximized);
        EXPECT_FALSE(c->fullscreen);
        EXPECT_TRUE(c->focus);
        EXPECT_FALSE(c->overlay);
        EXPECT_EQ(c->share_process_with, "main");
    }
    EXPECT_TRUE(settings.visible);
    EXPECT_TRUE(settings.center);
    EXPECT_FALSE(settings.skip_taskbar);
    EXPECT_FALSE(settings.always_on_top);
    EXPECT_FALSE(settings.resizable);
    EXPECT_FALSE(settings.minimizable);
    // Maximizable is asserted apart from resizable because the two do not go together here: a
    // settings window has a fixed size and still carries this flag.
    EXPECT_TRUE(settings.maximizable);

    EXPECT_FALSE(popup.visible);
    EXPECT_FALSE(popup.center);
    // Popups differ from the other two sets in staying off the taskbar and above other windows.
    EXPECT_TRUE(popup.skip_taskbar);
    EXPECT_TRUE(popup.always_on_top);
    EXPECT_FALSE(popup.resizable);
    EXPECT_FALSE(popup.minimizable);
    EXPECT_FALSE(popup.maximizable);

    EXPECT_FALSE(preview.center);
    EXPECT_FALSE(preview.skip_taskbar);
    EXPECT_FALSE(preview.always_on_top);
    // Preview is the one set of the three that may be resized and minimized.
    EXPECT_TRUE(preview.resizable);
    EXPECT_TRUE(preview.minimizable);
    EXPECT_TRUE(preview.maximizable);
}

TEST(Panels, FullScreenModeFollowsTheLabel) {
    using M = init::FullscreenMode;
    struct Case {
        const char* label;
        M mode;
    };
    // The None rows share the beginnings "screen_recording_panel_" and "scroll_screenshot_panel_",
    // whatever follows, even nothing. Any search for "screenshot_panel_" must look at the start of
    // the label, since "scroll_screenshot_panel_all" contains it too. A label of neither kind gets
    // Borderless.
    const Case cases[] = {
        {"screenshot_panel_all", M::Borderless},
        {"screen_recording_panel_all", M::None},
        {"scroll_screenshot_panel_all", M::None},
        {"scroll_screenshot_panel_other", M::None},
        {"screen_recording_panel_", M::None},
        {"screenshot_panel_1234", M::Borderless},
        {"anything", M::Borderless},
    };
    for (const auto& c : cases) EXPECT_EQ(init::panel_fullscreen_mode(c.label), c.mode) << c.label;
}

TEST(Panels, AreHiddenOverlaysThatShareMainsProcess) {
    auto c = init::panel_config("screenshot_panel_all", "/screenshot.html");
    // A panel starts hidden, so whoever builds it has to show it later.
    EXPECT_FALSE(c.visible);
    EXPECT_TRUE(c.overlay);
    EXPECT_TRUE(c.transparent);
    EXPECT_TRUE(c.always_on_top);
    EXPECT_TRUE(c.skip_taskbar);
    EXPECT_FALSE(c.decorations);
    EXPECT_FALSE(c.resizable);
    EXPECT_FALSE(c.closable);
    EXPECT_FALSE(c.drag_drop);
    EXPECT_FALSE(c.zoom_hotkeys);
    EXPECT_EQ(c.title, "");
}

// Only the overlays whose page has the window dim the frozen desktop start dimmed: the long
// capture's page draws its dimming itself, and dimmed twice the desktop would show too dark.
TEST(Panels, TheCaptureAndRecordingOverlaysDimTheirFrozenDesktopFromTheStart) {
    struct Case {
        const char* label;
        bool dimmed;
    };
    const Case cases[] = {
        {"screenshot_panel_all", true},
        {"screen_recording_panel_all", true},
        {"scroll_screenshot_panel_all", false},
    };
    // Each row passes the same page, so the label alone must decide the dimming.
    for (const auto& c : cases)
        EXPECT_EQ(init::panel_config(c.label, "/page.html").dimmed_backdrop, c.dimmed) << c.label;
}

TEST(Labels, MillisecondLabelsAreUniqueWithinTheProcess) {
    std::set<std::string> seen;
    // A tight loop asks for many labels within one millisecond, so a bare clock reading would
    // repeat and fail the insert below.
    for (int i = 0; i < 500; ++i) {
        auto label = control::unique_millis_label("toast_window_");
        // rfind with position 0 tests for a prefix. It is an ASSERT because substr(13), 13 being
        // the prefix's length, relies on it, just as front() relies on the digits not being empty.
        ASSERT_EQ(label.rfind("toast_window_", 0), 0u);
        auto digits = label.substr(13);
        ASSERT_FALSE(digits.empty());
        EXPECT_NE(digits.front(), '0');
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << label;
        EXPECT_TRUE(seen.insert(digits).second) << "label used twice: " << label;
    }
}

}  // namespace
