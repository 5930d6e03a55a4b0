// The window list under Xvfb: with openbox (EWMH stacking, frame extents, minimised windows)
// and without a window manager (the XQueryTree fallback).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/window_list.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::platform;
using kelvo::testing::TestWindow;
using kelvo::testing::TestWindowSpec;
using kelvo::testing::XServer;

// The match is returned by value, so it stays valid after the caller's list is replaced. A window
// that is not listed gives nullopt, which the tests use to check that it is absent.
std::optional<WindowInfo> find(const std::vector<WindowInfo>& list, std::uint32_t id) {
    for (const auto& w : list) {
        if (w.id == id) return w;
    }
    return std::nullopt;
}

// Asks the test window for its outer rectangle anew on each call, so a comparison made while the
// window manager is still placing the window uses the current numbers.
ScreenRect toplevel_rect(const TestWindow& w) {
    ScreenRect r;
    w.toplevel_rect(r.x, r.y, r.width, r.height);
    return r;
}

// Lists until `ok` holds (the window manager works asynchronously); returns the last list.
std::vector<WindowInfo> list_until(WindowLister& lister,
                                   const std::function<bool(const std::vector<WindowInfo>&)>& ok) {
    // Stays empty if no listing ever succeeds. The wait may also run out with `ok` still false, so
    // callers check their condition again on what they get back.
    std::vector<WindowInfo> last;
    XServer::wait_until([&] {
        auto r = lister.list();
        // A failed listing counts as "not yet": the wait goes on and the list from an earlier
        // round is kept.
        if (!r) return false;
        last = std::move(*r);
        return ok(last);
    });
    return last;
}

TEST(WindowList, ManagedWindowsWithFramesAndStacking) {
    auto server = XServer::start({.width = 800, .height = 600, .window_manager = true});
    ASSERT_TRUE(server) << server.error();
    auto lister = WindowLister::open((*server)->display());
    ASSERT_TRUE(lister) << lister.error();

    // The title goes beyond Latin-1, and the two windows carry different process numbers, so
    // values mixed up between them would show.
    TestWindow lower(**server, {.x = 100,
                                .y = 80,
                                .width = 200,
                                .height = 150,
                                .title = "截图 测试 ✓",
                                .instance_name = "lower-app",
                                .class_name = "LowerApp",
                                .pid = 4242});
    // The second window is created only once this one is on screen, which settles which of the two
    // is the newer.
    ASSERT_TRUE(XServer::wait_until([&] { return lower.viewable(); }));
    TestWindow upper(
        **server, {.x = 150, .y = 120, .width = 220, .height = 160, .title = "upper", .pid = 4343});
    ASSERT_TRUE(XServer::wait_until([&] { return upper.viewable(); }));

    // Both listed with the frame openbox drew around them, the newer one on top.
    auto framed = [&](const std::vector<WindowInfo>& list) {
        // Level 0 is the topmost window, so the newer window on top means the smaller level. Both
        // windows must be found before either is dereferenced.
        auto a = find(list, lower.id());
        auto b = find(list, upper.id());
        return a && b && a->frame == toplevel_rect(lower) && b->frame == toplevel_rect(upper) &&
               b->level < a->level;
    };
    auto list = list_until(**lister, framed);
    // Stops the test if the wait ran out, since the two lookups below dereference their results
    // without a check.
    ASSERT_TRUE(framed(list)) << "windows, frames or order never matched";
    EXPECT_TRUE((*lister)->window_manager_seen());
    const WindowInfo a = *find(list, lower.id());
    const WindowInfo b = *find(list, upper.id());
    EXPECT_EQ(a.title, "截图 测试 ✓");
    EXPECT_EQ(a.app_name, "LowerApp");
    EXPECT_EQ(a.instance_name, "lower-app");
    EXPECT_EQ(a.pid, 4242u);
    EXPECT_EQ(b.pid, 4343u);
    EXPECT_EQ(a.type, WindowType::Normal);
    // The frame encloses the client, whose size we chose.
    EXPECT_GE(a.frame.width, 200u);
    EXPECT_GE(a.frame.height, 150u);
    // The two checks above would also hold for a bare client of 200 by 150. The area must exceed
    // 30000, so at least one side has to be larger than the client's.
    EXPECT_GT(a.frame.width * a.frame.height, 200u * 150u) << "no decorations counted";
    // The level is the position in the whole list, with no gaps, also for windows that are not the
    // test's own.
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].level, i);

    // Raising the lower window swaps the order.
    lower.activate();
    list = list_until(**lister, [&](const auto& l) {
        auto x = find(l, lower.id());
        auto y = find(l, upper.id());
        return x && y && x->level < y->level;
    });
    ASSERT_LT(find(list, lower.id())->level, find(list, upper.id())->level);

    // A minimised window leaves the list.
    upper.iconify();
    list = list_until(**lister, [&](const auto& l) { return !find(l, upper.id()); });
    EXPECT_FALSE(find(list, upper.id()));
    // An empty list would have ended the wait above as well, so the other window must still be
    // there.
    EXPECT_TRUE(find(list, lower.id()));
}

TEST(WindowList, WithoutWindowManagerTheRootsChildrenCount) {
    auto server = XServer::start({.width = 400, .height = 300});
    ASSERT_TRUE(server) << server.error();
    auto lister = WindowLister::open((*server)->display());
    ASSERT_TRUE(lister) << lister.error();

    // Latin-1 in WM_NAME only, and bytes that are no UTF-8 in _NET_WM_NAME.
    TestWindow first(
        **server,
        {.x = 10, .y = 20, .width = 50, .height = 60, .title = "caf\xe9", .net_wm_name = false});
    // The two rectangles overlap, from x 30 to 60 and y 40 to 70, and this window is created
    // second.
    TestWindow second(**server,
                      {.x = 30, .y = 40, .width = 70, .height = 30, .title = "bad \xff\xfe end"});
    ASSERT_TRUE(XServer::wait_until([&] { return first.viewable() && second.viewable(); }));

    // One listing is enough here: both windows are viewable and no window manager is still working
    // on them.
    auto result = (*lister)->list();
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE((*lister)->window_manager_seen());
    auto a = find(*result, first.id());
    auto b = find(*result, second.id());
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Nothing draws a frame here, so the rectangles are exactly those the windows were created
    // with.
    EXPECT_EQ(a->frame, (ScreenRect{10, 20, 50, 60}));
    EXPECT_EQ(b->frame, (ScreenRect{30, 40, 70, 30}));
    EXPECT_LT(b->level, a->level);  // created later, so on top
    // The single Latin-1 byte E9 comes back as the two UTF-8 bytes of é.
    EXPECT_EQ(a->title, "café");
    // Each invalid byte becomes a replacement character of its own (EF BF BD), so two bad bytes
    // give two of them and the text around them survives.
    EXPECT_EQ(b->title, "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(a->app_name, "KelvoTest");

    // An unmapped window is left out.
    xcb_unmap_window((*server)->connection(), first.id());
    // xcb only queues the unmap request; the flush sends it to the server.
    xcb_flush((*server)->connection());
    ASSERT_TRUE(XServer::wait_until([&] { return !first.viewable(); }));
    result = (*lister)->list();
    ASSERT_TRUE(result);
    EXPECT_FALSE(find(*result, first.id()));
    EXPECT_TRUE(find(*result, second.id()));
}

}  // namespace
