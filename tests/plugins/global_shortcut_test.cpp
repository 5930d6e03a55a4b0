// The global-shortcut plug-in over a fake hot-key service: native handlers on the main thread,
// page registrations as events to the registering window, all-or-nothing page calls, and a
// service that cannot be opened.
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_hotkeys.hpp"
#include "fakes/plugin_harness.hpp"
#include "plugins/global_shortcut.hpp"

namespace {

using fw::Json;
using fw::plugins::GlobalShortcutPlugin;
using fw::plugins::ShortcutState;
using kelvo::fakes::FakeHotkeys;
using kelvo::testing::PluginApp;
using kelvo::testing::wait_for;

// The opener is handed in so that a test chooses what stands behind the plug-in: a fake service,
// or a failure to open one.
fw::Builder with_shortcuts(fw::plugins::HotkeyServiceOpener open) {
    fw::Builder b;
    b.plugin(fw::plugins::global_shortcut_plugin(std::move(open)));
    return b;
}

// `keys` is declared before `app` because the opener copies it while `app` is being built.
// `plugin` is a plain pointer into the running app and owns nothing.
struct ShortcutApp {
    kelvo::testing::Profile profile;
    std::shared_ptr<FakeHotkeys::Control> keys = std::make_shared<FakeHotkeys::Control>();
    PluginApp app{with_shortcuts(
        [c = keys]() -> base::Result<std::unique_ptr<kelvo::platform::HotkeyService>> {
            // Turned into a pointer to the interface here, so that the result is built from
            // exactly the type it holds. The fake shares its control block with the test, which
            // can then press keys and read what was grabbed.
            return std::unique_ptr<kelvo::platform::HotkeyService>(
                std::make_unique<FakeHotkeys>(c));
        })};
    GlobalShortcutPlugin* plugin = nullptr;

    ShortcutApp() {
        app.start();
        plugin = app.handle().plugin<GlobalShortcutPlugin>();
    }

    void listen(const std::string& label, const std::string& event) {
        app.ok(label, "plugin:event|listen", {{"event", event}});
    }
    // Copies the matching events on the main thread and waits for that to finish, so the list is
    // never read while the main thread is adding to it and `out` is complete on return.
    std::vector<kelvo::fakes::PageEvent> events(const std::string& label, const std::string& name) {
        std::vector<kelvo::fakes::PageEvent> out;
        app.handle().run_on_main_sync([&] {
            for (auto& e : app.backend->window(label)->events())
                if (e.name == name) out.push_back(e);
        });
        return out;
    }
};

TEST(GlobalShortcut, NativeHandlersRunOnTheMainThreadAndTrialsDoNothing) {
    ShortcutApp t;
    struct Call {
        std::string accelerator;
        ShortcutState state;
        bool main_thread;
    };
    // The handler runs on the main thread while the test thread polls `calls`, so both sides take
    // this lock.
    std::mutex m;
    std::vector<Call> calls;
    auto handle = t.app.handle();
    ASSERT_TRUE(t.plugin->register_shortcut("Alt+Z", [&](const std::string& a, ShortcutState s) {
        std::lock_guard l(m);
        calls.push_back({a, s, handle.is_main_thread()});
    }));
    ASSERT_TRUE(t.plugin->register_shortcut("Shift+Alt+A"));  // a trial: held, no handler
    // Accelerators are kept in one spelling: modifiers in lower case and a fixed order, then the
    // key's code. "Shift+Alt+A" and "alt+shift+a" both become "shift+alt+KeyA", so either finds
    // the same registration.
    EXPECT_EQ(t.plugin->registered(), (std::vector<std::string>{"alt+KeyZ", "shift+alt+KeyA"}));
    EXPECT_TRUE(t.plugin->is_registered("alt+shift+a"));

    // The trial is pressed first, so a call made for it would come before the ones for Alt+Z and
    // spoil the checks on `calls[0]`.
    ASSERT_TRUE(t.keys->press("Shift+Alt+A"));
    ASSERT_TRUE(t.keys->press("Alt+Z"));
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard l(m);
        // One press of the fake gives two calls, Pressed and then Released.
        return calls.size() == 2;
    }));
    std::lock_guard l(m);
    EXPECT_EQ(calls[0].accelerator, "alt+KeyZ");
    EXPECT_EQ(calls[0].state, ShortcutState::Pressed);
    EXPECT_EQ(calls[1].state, ShortcutState::Released);
    EXPECT_TRUE(calls[0].main_thread && calls[1].main_thread);

    // The same keys again, in any spelling, are refused; the live one stays.
    auto again = t.plugin->register_shortcut("alt+KeyZ");
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().find("already registered"), std::string::npos);
    EXPECT_TRUE(t.plugin->unregister("Shift+Alt+A"));
    EXPECT_TRUE(t.plugin->unregister("Ctrl+F1"));  // not held: nothing to do
    // A text that cannot be parsed is an error, unlike a valid shortcut that is simply not held.
    EXPECT_FALSE(t.plugin->unregister("Ctrl+Nope").ok());
    EXPECT_EQ(t.keys->holding(), std::vector<std::string>{"alt+KeyZ"});
    EXPECT_TRUE(t.plugin->unregister_all());
    EXPECT_TRUE(t.keys->holding().empty());
}

TEST(GlobalShortcut, PagePressesReachOnlyTheRegisteringWindow) {
    ShortcutApp t;
    t.listen("main", "probe");
    // The other window listens too, so that its empty list shows targeted sending and not a
    // missing listener.
    t.listen("other", "probe");
    t.app.ok("main", "plugin:global-shortcut|register",
             {{"shortcuts", {"Ctrl+Shift+X"}}, {"handler", "probe"}});
    ASSERT_TRUE(t.keys->press("ctrl+shift+x"));
    ASSERT_TRUE(wait_for([&] { return t.events("main", "probe").size() == 2; }));
    auto events = t.events("main", "probe");
    EXPECT_EQ(events[0].payload["shortcut"], "shift+control+KeyX");
    EXPECT_EQ(events[0].payload["state"], "Pressed");
    EXPECT_EQ(events[1].payload["state"], "Released");
    // Both events carry the same id, so a page can match the release to its press.
    EXPECT_EQ(events[0].payload["id"], events[1].payload["id"]);
    EXPECT_TRUE(t.events("other", "probe").empty());
    // Events go to one window, but whether a shortcut is held is answered for the whole app, so
    // the other window sees it as registered.
    EXPECT_EQ(
        t.app.ok("other", "plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Shift+X"}}),
        Json(true));
}

TEST(GlobalShortcut, APageCallRegistersAllOrNothing) {
    ShortcutApp t;
    // The second of the two shortcuts is the one taken, so the first has already been grabbed when
    // the call fails and must be given back.
    t.keys->take_elsewhere("Ctrl+Alt+J");
    auto e = t.app.error("main", "plugin:global-shortcut|register",
                         {{"shortcuts", {"Ctrl+Alt+H", "Ctrl+Alt+J"}}, {"handler", "probe"}});
    EXPECT_NE(e.find("another application"), std::string::npos) << e;
    EXPECT_TRUE(t.keys->holding().empty());
    // A text that does not parse is found before anything is grabbed.
    e = t.app.error("main", "plugin:global-shortcut|register",
                    {{"shortcuts", {"Ctrl+Alt+H", "Ctrl+Wat"}}, {"handler", "probe"}});
    EXPECT_NE(e.find("unknown key \"Wat\""), std::string::npos) << e;
    // The log is read directly and not through a method of the fake, so the test takes the lock
    // itself.
    std::lock_guard l(t.keys->m);
    // All three entries come from the first call: H grabbed, J tried, H released. The second call
    // adds none, although its first shortcut was valid.
    EXPECT_EQ(t.keys->log,
              (std::vector<std::string>{"grab control+alt+KeyH", "grab control+alt+KeyJ",
                                        "release control+alt+KeyH"}));
}

TEST(GlobalShortcut, PageArgumentsAreChecked) {
    ShortcutApp t;
    // A single text in place of a list, no handler, and an empty handler; the message must name
    // the argument at fault.
    const std::pair<Json, const char*> bad[] = {
        {{{"shortcuts", "Ctrl+A"}, {"handler", "h"}}, "`shortcuts`"},
        {{{"shortcuts", {"Ctrl+A"}}}, "`handler`"},
        {{{"shortcuts", {"Ctrl+A"}}, {"handler", ""}}, "`handler`"},
    };
    for (const auto& [payload, key] : bad) {
        SCOPED_TRACE(payload.dump());
        auto e = t.app.error("main", "plugin:global-shortcut|register", payload);
        EXPECT_NE(e.find(key), std::string::npos) << e;
    }
    EXPECT_TRUE(t.keys->holding().empty());
    t.app.ok("main", "plugin:global-shortcut|register",
             {{"shortcuts", {"F8", "F9"}}, {"handler", "h"}});
    // Ctrl+F12 was never registered and does not make the call fail; F8 is still released and F9
    // stays.
    t.app.ok("main", "plugin:global-shortcut|unregister", {{"shortcuts", {"F8", "Ctrl+F12"}}});
    EXPECT_EQ(t.keys->holding(), std::vector<std::string>{"F9"});
    auto e = t.app.error("main", "plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+"}}});
    EXPECT_NE(e.find("invalid accelerator"), std::string::npos) << e;
    t.app.ok("main", "plugin:global-shortcut|unregister_all", Json::object());
    EXPECT_TRUE(t.keys->holding().empty());
    EXPECT_EQ(t.app.ok("main", "plugin:global-shortcut|is_registered", {{"shortcut", "F9"}}),
              Json(false));
}

TEST(GlobalShortcut, WithoutAServiceEveryRegistrationFailsWithTheReason) {
    kelvo::testing::Profile profile;
    // Declared before `app`, whose opener counts into it by reference, so it outlives every call
    // of the opener.
    int opened = 0;
    PluginApp app{
        with_shortcuts([&]() -> base::Result<std::unique_ptr<kelvo::platform::HotkeyService>> {
            ++opened;
            return base::err("cannot open the X display :99");
        })};
    app.start();
    auto* plugin = app.handle().plugin<GlobalShortcutPlugin>();
    auto s = plugin->register_shortcut("Alt+Z");
    ASSERT_FALSE(s.ok());
    // Compared in full: the plug-in's own words followed by the reason that the opener gave.
    EXPECT_EQ(s.error(), "global shortcuts are not available: cannot open the X display :99");
    // Without a service the queries give plain empty answers; only registering reports the
    // failure.
    EXPECT_FALSE(plugin->is_registered("Alt+Z"));
    EXPECT_TRUE(plugin->registered().empty());
    auto e = app.error("main", "plugin:global-shortcut|register",
                       {{"shortcuts", {"Alt+Z"}}, {"handler", "h"}});
    EXPECT_NE(e.find("not available"), std::string::npos);
    // Each use tries again: a display that comes later is taken.
    EXPECT_GE(opened, 3);
}

}  // namespace
