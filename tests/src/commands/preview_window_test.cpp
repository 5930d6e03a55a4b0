// The preview window's native side: built hidden, shown by its own page's `page_loaded` only,
// reused for later pictures; the gallery step and the window actions of the preview page.
#include "preview_fixture.hpp"

namespace {

using preview_test::FakeMonitors;
using preview_test::PreviewApp;
using preview_test::wait_for;

constexpr const char* kPreview = "preview_window";

// A discarded value marks "no `fromPin` at all". Null could not do so, as it is a JSON value that
// a caller may want to send.
fw::Json request(const std::string& name, const std::string& mode,
                 fw::Json from_pin = fw::Json(fw::Json::value_t::discarded)) {
    fw::Json r = {{"imgUrl", "kelvo-file://localhost/%2Fshots%2F" + name + "?t=1"},
                  {"imageName", name},
                  {"mode", mode},
                  {"realPath", "/shots/" + name}};
    if (!from_pin.is_discarded()) r["fromPin"] = std::move(from_pin);
    return r;
}

// Gives the payload of the latest such event, or null if there was none. Check the event's count
// first where the two must be told apart.
fw::Json payload_of(const preview_test::Seen& s, const std::string& event) {
    fw::Json last;
    for (auto& e : s.events)
        if (e.name == event) last = e.payload;
    return last;
}

TEST(PreviewWindow, BuiltHiddenAndShownOnlyByItsOwnPageLoaded) {
    PreviewApp t;
    t.monitors->set({FakeMonitors::monitor("Left", 0, 0, 1920, 1080),
                     FakeMonitors::monitor("Right", 1920, 0, 2560, 1440)});
    // x = 2000 lies on the right monitor, which spans 1920 to 4480, so a window centred on the
    // primary one would be noticed.
    t.monitors->set_cursor(base::PhysicalPositionF{2000, 100});
    auto a = t.call("show_preview_window", request("1700000000001.png", "edit"));
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_TRUE(a.value.is_null());

    auto s = t.seen(kPreview);
    ASSERT_TRUE(s.exists);
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.config.url, "/preview.html");
    EXPECT_EQ(s.config.title, "预览");
    // Centred on the cursor's monitor.
    EXPECT_EQ(s.position, (base::PhysicalPosition{1920 + (2560 - 1280) / 2, (1440 - 720) / 2}));

    // Another page's `page_loaded` (a toast) does not show the preview.
    t.on_main([&] {
        auto w = t.handle().create_window(shell_test::window_config("toast_window_1"));
        ASSERT_TRUE(w.ok());
    });
    t.page_emit("toast_window_1", "page_loaded");
    // That something does not happen cannot be polled for. The empty task lets the main thread
    // handle what the emit queued, so a wrong show would be visible by the next line.
    t.on_main([] {});
    EXPECT_FALSE(t.seen(kPreview).visible);

    // Once loaded it is centred on the monitor it reports itself on, by its own size.
    t.on_main([&] {
        base::MonitorInfo left;
        left.size = {1920, 1080};
        // The window now reports the left monitor while the cursor is still on the right one, so
        // the second centring can be told from the first: x goes from 2560 to 320 and y from 360
        // to 180.
        t.backend->window(kPreview)->set_monitor(left);
    });
    // The listener has to be there before `page_loaded`, as the data is sent in answer to that
    // event.
    t.listen(kPreview, {"set_preview_data"});
    t.page_emit(kPreview, "page_loaded");
    ASSERT_TRUE(wait_for([&] { return t.seen(kPreview).count("set_preview_data") == 1; }));
    s = t.seen(kPreview);
    EXPECT_TRUE(s.visible);
    EXPECT_GE(s.focus_requests, 1);
    EXPECT_EQ(s.position, (base::PhysicalPosition{(1920 - 1280) / 2, (1080 - 720) / 2}));
    // The members in their order; an absent `fromPin` goes out as null.
    EXPECT_EQ(fw::dump_json(payload_of(s, "set_preview_data")),
              R"({"imgUrl":"kelvo-file://localhost/%2Fshots%2F1700000000001.png?t=1",)"
              R"("imageName":"1700000000001.png","mode":"edit","fromPin":null,)"
              R"("realPath":"/shots/1700000000001.png"})");

    // The listener fired once: a second page load sends nothing more.
    t.page_emit(kPreview, "page_loaded");
    t.on_main([] {});
    EXPECT_EQ(t.seen(kPreview).count("set_preview_data"), 1);
}

TEST(PreviewWindow, ALaterRequestReusesTheWindowAndRestoresItWithoutFocusing) {
    PreviewApp t;
    ASSERT_TRUE(t.call("show_preview_window", request("1.png", "preview")).ok);
    t.listen(kPreview, {"set_preview_data"});
    t.page_emit(kPreview, "page_loaded");
    ASSERT_TRUE(wait_for([&] { return t.seen(kPreview).count("set_preview_data") == 1; }));
    // The first show asks for focus, so later requests are compared with this count and not with
    // zero.
    const int focused = t.seen(kPreview).focus_requests;

    struct Case {
        const char* name;
        bool minimize, hide;
    };
    // Both cases work on the same window, one after the other; each has to leave it visible and
    // restored for the next.
    for (const Case c : {Case{"minimised", true, false}, Case{"hidden", false, true}}) {
        SCOPED_TRACE(c.name);
        t.on_main([&] {
            auto w = t.handle().get_window(kPreview);
            if (c.minimize) {
                // A failed `ASSERT` returns from the lambda only, not from the test; the checks
                // below still run.
                ASSERT_TRUE(w->minimize().ok());
            }
            if (c.hide) {
                ASSERT_TRUE(w->hide().ok());
            }
        });
        const int before = t.seen(kPreview).count("set_preview_data");
        auto a = t.call("show_preview_window", request("2.png", "edit", true));
        ASSERT_TRUE(a.ok) << a.value;
        auto s = t.seen(kPreview);
        EXPECT_TRUE(s.visible);
        EXPECT_FALSE(s.minimized);
        EXPECT_EQ(s.focus_requests, focused);
        // There is no second `page_loaded` here: with the page already up, the request itself
        // sends the data, and it is there once the command has replied.
        EXPECT_EQ(s.count("set_preview_data"), before + 1);
        EXPECT_EQ(payload_of(s, "set_preview_data")["fromPin"], true);
        // One label means that the window was reused and no second one was built.
        EXPECT_EQ(t.labels(kPreview).size(), 1u);
    }
}

TEST(PreviewWindow, ARequestBeforeThePageHasLoadedReplacesTheDataItWillGet) {
    PreviewApp t;
    ASSERT_TRUE(t.call("show_preview_window", request("1.png", "preview")).ok);
    // The page has not loaded yet, so this request may neither show the window nor queue a second
    // message: one `page_loaded` brings one payload, that of the latest request.
    ASSERT_TRUE(t.call("show_preview_window", request("2.png", "edit", false)).ok);
    t.listen(kPreview, {"set_preview_data"});
    EXPECT_FALSE(t.seen(kPreview).visible);
    t.page_emit(kPreview, "page_loaded");
    ASSERT_TRUE(wait_for([&] { return t.seen(kPreview).count("set_preview_data") == 1; }));
    auto data = payload_of(t.seen(kPreview), "set_preview_data");
    EXPECT_EQ(data["imageName"], "2.png");
    EXPECT_EQ(data["fromPin"], false);
}

TEST(PreviewWindow, ClosedWindowIsBuiltAgainByTheNextRequest) {
    PreviewApp t;
    ASSERT_TRUE(t.call("show_preview_window", request("1.png", "preview")).ok);
    t.page_emit(kPreview, "page_loaded");
    ASSERT_TRUE(wait_for([&] { return t.seen(kPreview).visible; }));
    t.on_main([&] { ASSERT_TRUE(t.handle().get_window(kPreview)->close().ok()); });
    // Closing is not finished when `close` returns. A request sent too early could still find the
    // old window and reuse it.
    ASSERT_TRUE(wait_for([&] { return !t.handle().get_window(kPreview); }));

    ASSERT_TRUE(t.call("show_preview_window", request("2.png", "preview")).ok);
    // The first window was visible, so a hidden one here shows that a new one was built, which
    // again waits for its own page.
    EXPECT_FALSE(t.seen(kPreview).visible);
    t.listen(kPreview, {"set_preview_data"});
    t.page_emit(kPreview, "page_loaded");
    ASSERT_TRUE(wait_for([&] { return t.seen(kPreview).count("set_preview_data") == 1; }));
    EXPECT_EQ(payload_of(t.seen(kPreview), "set_preview_data")["imageName"], "2.png");
}

TEST(PreviewWindow, ArgumentsAreCheckedBeforeAnyWindowIsBuilt) {
    struct Case {
        const char* name;
        fw::Json body;
        const char* error_part;
    };
    // Builds a request that is complete but for one key, so the reply can only complain about that
    // key.
    auto no = [](const char* key) {
        auto r = request("1.png", "preview");
        r.erase(key);
        return r;
    };
    auto with_pin = [](fw::Json v) { return request("1.png", "preview", std::move(v)); };
    // `fromPin` may be absent, as other tests show, but when present it must be a boolean: text
    // and numbers are refused, not converted.
    std::vector<Case> cases = {
        {"fromPin as text", with_pin("yes"), "fromPin"},
        {"fromPin as number", with_pin(1), "fromPin"},
        {"no realPath", no("realPath"), "realPath"},
        {"no imgUrl", no("imgUrl"), "imgUrl"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets an app of its own, so the check that no window exists cannot be upset by
        // an earlier case.
        PreviewApp t;
        auto a = t.call("show_preview_window", c.body);
        EXPECT_FALSE(a.ok);
        // The reply is searched as JSON text for the argument's name, which leaves its exact
        // wording and shape open.
        EXPECT_NE(fw::dump_json(a.value).find(c.error_part), std::string::npos) << a.value;
        EXPECT_FALSE(t.seen(kPreview).exists);
    }
}

TEST(PreviewWindow, PreviousAndNextGoToTheMainWindowInOrder) {
    PreviewApp t;
    for (const char* op : {"previous", "next"}) {
        // The call is made in the preview's name, yet the events are looked for in the main
        // window.
        auto a = t.call("show_other_image", {{"opType", op}, {"imageUrl", "kelvo-file://x?t=5"}},
                        kPreview);
        ASSERT_TRUE(a.ok) << a.value;
        EXPECT_TRUE(a.value.is_null());
    }
    auto s = t.seen("main");
    std::vector<std::string> got;
    for (auto& e : s.events)
        if (e.name == "set_other_image") got.push_back(fw::dump_json(e.payload));
    EXPECT_EQ(got,
              (std::vector<std::string>{R"({"opType":"previous","imageUrl":"kelvo-file://x?t=5"})",
                                        R"({"opType":"next","imageUrl":"kelvo-file://x?t=5"})"}));
}

TEST(PreviewWindow, WindowActionsActOnTheCallingWindow) {
    PreviewApp t;
    ASSERT_TRUE(t.call("show_preview_window", request("1.png", "preview")).ok);
    struct Case {
        const char* action;
        bool ok;
        const char* reply;
        bool minimized, maximized;
    };
    // The rows run in order on one window and build on each other. `maximize` toggles: the second
    // row sets it, the third clears it, and `minimized` stays true from the first row on. The
    // refused actions must leave the state as the third row left it.
    const Case cases[] = {
        {"minimize", true, "null", true, false},
        {"maximize", true, "null", true, true},
        {"maximize", true, "null", true, false},
        {"close", false, R"("Invalid action")", true, false},
        {"", false, R"("Invalid action")", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        auto a = t.call("handle_window_action", {{"action", c.action}}, kPreview);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(fw::dump_json(a.value), c.reply);
        auto s = t.seen(kPreview);
        // `close` is not among the accepted actions, so the window has to outlive that row as
        // well.
        EXPECT_TRUE(s.exists);
        EXPECT_EQ(s.minimized, c.minimized);
        EXPECT_EQ(s.maximized, c.maximized);
    }
    // The actions were sent from the preview, so the main window must not have moved with it.
    EXPECT_FALSE(t.seen("main").minimized);
}

}  // namespace
