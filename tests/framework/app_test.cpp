// The application core with a fake window backend: page calls and their answers, events between
// pages and native code, window close and exit rules, weak handles.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "fakes/fake_backend.hpp"
#include "fakes/wait.hpp"
#include "fw/app.hpp"
#include "fw/command.hpp"

using kelvo::fakes::FakeBackend;
using kelvo::fakes::FakeWindow;

namespace {

// The smallest configuration a test needs; whatever is not set here keeps its default.
fw::WindowConfig window(const std::string& label, bool visible = true) {
    fw::WindowConfig w;
    w.label = label;
    w.visible = visible;
    return w;
}

// Owns an application on a fake backend and, once start() is called, the thread that runs its
// event loop. Tests stay on their own thread: they post work to the loop through the handle and
// poll for the outcome. A test that needs no loop can leave start() out and still use the handle.
struct Harness {
    // Not owned: the application takes the backend over in the constructor, so this pointer is
    // good only as long as `app` is.
    FakeBackend* backend = nullptr;
    std::optional<fw::App> app;
    std::thread loop;
    std::vector<std::string> window_events;

    explicit Harness(fw::Builder builder = {},
                     std::vector<fw::WindowConfig> windows = {window("main"), window("other")},
                     std::string first_page = "") {
        fw::Context ctx;
        ctx.identity = {"Test", "1.0.0", "com.example.test"};
        ctx.windows = std::move(windows);
        ctx.first_page = std::move(first_page);
        auto be = std::make_unique<FakeBackend>();
        // Has to be read before the move below, which empties `be`.
        backend = be.get();
        auto built = builder.build(std::move(ctx), std::move(be));
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        app.emplace(std::move(built.value()));
    }

    // Runs the event loop on a thread of its own, which becomes the main thread.
    void start(fw::RunEventHandler handler = {}) {
        // The exit code is written by the loop thread, so read it only after `loop` has been
        // joined.
        loop = std::thread([this, handler] { exit_code = app->run(handler); });
        // Waits for the window labelled "main", so a Harness that is started needs one in its
        // list. Windows made in a set-up hook may need a wait of their own.
        ASSERT_TRUE(wait_for([&] { return backend->window("main") != nullptr; }));
    }

    // Ends the loop before the members are destroyed. The check skips a Harness that was never
    // started or whose test has joined the loop itself. An exit handler that still cancels at this
    // point would keep the join waiting forever.
    ~Harness() {
        if (loop.joinable()) {
            app->handle().exit(0);
            loop.join();
        }
    }

    FakeWindow* win(const std::string& label) { return backend->window(label); }

    // Forwards to the shared helper. With a predicate that just returns false it serves as a plain
    // pause, which the tests use to give something unwanted the time to show up.
    static bool wait_for(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return kelvo::fakes::wait_for(pred, timeout);
    }

    // Posts a call from the page of a window (on the main thread) and waits for its answer.
    std::optional<kelvo::fakes::Reply> call(
        const std::string& label, const std::string& cmd, const fw::Json& payload,
        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // Zero stands for "not posted yet"; the id the window hands back replaces it once the main
        // thread has made the call.
        std::atomic<std::int64_t> id{0};
        app->handle().run_on_main_thread([&] { id = win(label)->call(cmd, payload); });
        if (!wait_for([&] { return id != 0; })) return std::nullopt;
        std::optional<kelvo::fakes::Reply> r;
        // Each poll stores what it found, so on a timeout `r` is still empty and the caller gets
        // no value.
        wait_for([&] { return (r = win(label)->reply(id)).has_value(); }, timeout);
        return r;
    }

    // Hands a message to the window exactly as written, for messages a proper page would not send.
    // It returns once the message is delivered and does not look for an answer, so the test has to
    // wait for one or pause.
    void post_raw(const std::string& label, const std::string& message,
                  const std::string& url = "") {
        std::atomic<bool> done{false};
        app->handle().run_on_main_thread([&] {
            win(label)->post_message(message, url);
            done = true;
        });
        wait_for([&] { return done.load(); });
    }

    int exit_code = -1;
};

// A command table in miniature: a sync command that reads keyed arguments and an async one whose
// body sleeps.
fw::Builder builder_with_commands(std::atomic<int>* sync_calls = nullptr) {
    // The counter is borrowed by the handler and must outlive the application's use of it. Without
    // a counter the commands work the same and nothing is counted.
    fw::Builder b;
    b.invoke_handler([sync_calls](const fw::AppHandle& app, fw::Invoke& call) {
        if (call.command == "echo_sync") {
            // Counted before the arguments are read, so even a call that fails on its arguments
            // leaves a trace. That makes a count of zero proof that the handler was never entered
            // for this command.
            if (sync_calls) ++*sync_calls;
            // The keys are matched to the parameters by position: "label" fills the string, "x"
            // the unsigned number. Reordering one list means reordering the other.
            fw::run_command(app, call, fw::keys("label", "x"),
                            [](std::string label, std::uint32_t x) -> base::Result<fw::Json> {
                                return fw::Json{{"label", label}, {"x", x}};
                            });
            return true;
        }
        if (call.command == "sleep_async") {
            // Returning a Task makes this the async form: the body is suspended while it sleeps,
            // and its answer follows when it is done.
            fw::run_command(app, call, fw::keys("ms"),
                            [](std::uint32_t ms) -> fw::Task<std::string> {
                                co_await fw::sleep_for(std::chrono::milliseconds(ms));
                                co_return "slept";
                            });
            return true;
        }
        // Not claimed here, so the bridge itself answers that the command was not found.
        return false;
    });
    return b;
}

}  // namespace

// Four calls, one for each way an answer comes about: a value, an argument that does not fit, an
// unknown command and an unknown plug-in.
TEST(Bridge, CommandsAnswerOnceWithValueOrError) {
    Harness h(builder_with_commands());
    h.start();
    auto ok = h.call("main", "echo_sync", {{"label", "a"}, {"x", 7}});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->value, (fw::Json{{"label", "a"}, {"x", 7}}));

    // 10.5 has no place in an unsigned integer. The error must name both the key and the command,
    // so that a page's author can find the call.
    auto bad = h.call("main", "echo_sync", {{"label", "a"}, {"x", 10.5}});
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    ASSERT_TRUE(bad->value.is_string());
    auto text = bad->value.get<std::string>();
    EXPECT_NE(text.find("`x`"), std::string::npos) << text;
    EXPECT_NE(text.find("echo_sync"), std::string::npos) << text;

    auto missing = h.call("main", "no_such_command", fw::Json::object());
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->value, "command no_such_command not found");

    // The part between the colon and the bar picks the plug-in, and the error has to name it.
    auto plugin = h.call("main", "plugin:nothing|op", fw::Json::object());
    ASSERT_TRUE(plugin);
    EXPECT_FALSE(plugin->ok);
    EXPECT_NE(plugin->value.get<std::string>().find("nothing"), std::string::npos);

    // Exactly one answer per call.
    h.wait_for([] { return false; }, std::chrono::milliseconds(50));
    // The pause comes first because a second answer to one of the four calls might arrive late.
    EXPECT_EQ(h.win("main")->replies().size(), 4u);
}

TEST(Bridge, AsyncBodyDoesNotHoldUpALaterSyncCall) {
    std::atomic<int> sync_calls{0};
    Harness h(builder_with_commands(&sync_calls));
    h.start();
    std::atomic<std::int64_t> slow{0};
    // Posted by hand, since call() would wait for the answer and the sleep would be over before
    // the sync call starts.
    h.app->handle().run_on_main_thread([&] {
        slow = h.win("main")->call("sleep_async", {{"ms", 800}});
    });
    ASSERT_TRUE(h.wait_for([&] { return slow != 0; }));
    auto t0 = std::chrono::steady_clock::now();
    auto fast = h.call("main", "echo_sync", {{"label", "b"}, {"x", 1}});
    auto fast_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    ASSERT_TRUE(fast && fast->ok);
    // The body sleeps for 800 ms. A sync call stuck behind it would take about that long, so the
    // limit of 700 leaves some 100 ms for the time that passed before `t0`.
    EXPECT_LT(fast_ms.count(), 700) << "the sync call waited for the sleeping async body";
    // The earlier call is still open when the later one has been answered, which shows the
    // overtaking directly.
    EXPECT_FALSE(h.win("main")->reply(slow).has_value());
    ASSERT_TRUE(h.wait_for([&] { return h.win("main")->reply(slow).has_value(); }));
    EXPECT_EQ(h.win("main")->reply(slow)->value, "slept");

    // An async command with a bad argument still fails from its task, naming the key.
    auto bad = h.call("main", "sleep_async", {{"ms", -1}});
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->ok);
    EXPECT_NE(bad->value.get<std::string>().find("`ms`"), std::string::npos);
}

TEST(Bridge, RefusesMessagesThatAreNotFromOurPage) {
    std::atomic<int> sync_calls{0};
    Harness h(builder_with_commands(&sync_calls));
    h.start();
    auto* main = h.win("main");
    std::string token = main->token();
    ASSERT_FALSE(token.empty());
    // Complete and valid, so when it is sent with a foreign address, the address is the one thing
    // that can get it refused.
    const std::string good_call = fw::Json{
        {"t", token},
        {"id", 99},
        {"cmd", "echo_sync"},
        {"payload",
         {{"label", "z"}, {"x", 1}}}}.dump();
    struct Case {
        const char* what;
        std::string message;
        std::string url;
    };
    // Each of these must be dropped silently: no command runs and no reply goes out. An error
    // reply would already tell a foreign frame that it had been heard.
    const std::vector<Case> refused = {
        {"not JSON", "{{{", ""},
        {"not an object", "[1,2,3]", ""},
        {"no token (a frame that is not ours)",
         fw::Json{{"id", 1}, {"cmd", "echo_sync"}, {"payload", {{"label", "z"}, {"x", 1}}}}.dump(),
         ""},
        {"wrong token",
         fw::Json{{"t", "0000"},
                  {"id", 2},
                  {"cmd", "echo_sync"},
                  {"payload", {{"label", "z"}, {"x", 1}}}}
             .dump(),
         ""},
        {"page of another scheme", good_call, "https://example.com/"},
        {"no call id", fw::Json{{"t", token}, {"cmd", "echo_sync"}}.dump(), ""},
    };
    for (auto& c : refused) h.post_raw("main", c.message, c.url);
    // Silence can only be checked after a while, so this gives late replies time to come in before
    // the two checks.
    h.wait_for([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(sync_calls.load(), 0);
    EXPECT_TRUE(main->replies().empty());

    // A call that names no command or carries bad base64 is answered with an error.
    h.post_raw("main", fw::Json{{"t", token}, {"id", 5}}.dump());
    h.post_raw("main",
               fw::Json{{"t", token}, {"id", 6}, {"cmd", "echo_sync"}, {"raw", "@@@"}}.dump());
    ASSERT_TRUE(h.wait_for([&] { return main->replies().size() == 2; }));
    for (auto& r : main->replies()) EXPECT_FALSE(r.ok);
    // Still zero, so the bad base64 was turned down before the handler was entered, not by its
    // argument reader.
    EXPECT_EQ(sync_calls.load(), 0);
}

TEST(Bridge, LargePayloadsTravelBothWays) {
    fw::Builder b;
    b.invoke_handler([](const fw::AppHandle&, fw::Invoke& call) {
        if (call.command != "echo") return false;
        // The handler reads its argument and answers by hand here, without run_command, so the
        // test covers the bare path through the bridge.
        auto text = fw::read_arg<std::string>({call.command, "text", call.body});
        if (text)
            call.resolve(*text);
        else
            call.reject(text.error());
        return true;
    });
    Harness h(std::move(b));
    h.start();
    // Five MiB travel to the handler and the same text comes back, so the size is tried in both
    // directions.
    std::string big(5 * 1024 * 1024, 'k');
    auto r = h.call("main", "echo", {{"text", big}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->value.get<std::string>().size(), big.size());

    // Raw bytes arrive as bytes; keyed readers refuse them.
    std::string token = h.win("main")->token();
    h.post_raw("main", fw::Json{{"t", token}, {"id", 77}, {"cmd", "echo"}, {"raw", "aGk="}}.dump());
    ASSERT_TRUE(h.wait_for([&] { return h.win("main")->reply(77).has_value(); }));
    // The body is bytes and not an object with a "text" key, so read_arg fails and the handler
    // rejects the call.
    EXPECT_FALSE(h.win("main")->reply(77)->ok);
}

TEST(Events, EmitToOneWindowReachesOnlyItsListeners) {
    Harness h;
    h.start();
    for (auto* label : {"main", "other"})
        ASSERT_TRUE(h.call(label, "plugin:event|listen", {{"event", "ping"}})->ok);

    // Both pages listen for "ping", so it is the address alone that keeps this one from the second
    // page.
    h.app->handle().emit_to("main", "ping", {{"n", 1}});
    ASSERT_TRUE(h.wait_for([&] { return h.win("main")->events().size() == 1; }));
    h.wait_for([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_TRUE(h.win("other")->events().empty());

    h.app->handle().emit("ping", {{"n", 2}});
    // Exactly one event: the broadcast arrived and the addressed one before it did not.
    ASSERT_TRUE(h.wait_for([&] { return h.win("other")->events().size() == 1; }));
    ASSERT_TRUE(h.wait_for([&] { return h.win("main")->events().size() == 2; }));
    EXPECT_EQ(h.win("main")->events().back().payload, (fw::Json{{"n", 2}}));

    // An event nobody listens to reaches no page; after unlisten the page gets nothing more.
    h.app->handle().emit("pong", nullptr);
    ASSERT_TRUE(h.call("main", "plugin:event|unlisten", {{"event", "ping"}})->ok);
    h.app->handle().emit("ping", {{"n", 3}});
    ASSERT_TRUE(h.wait_for([&] { return h.win("other")->events().size() == 2; }));
    // In the end "main" holds the events with n 1 and 2, and "other" those with n 2 and 3. A
    // delivered "pong" would have pushed the counts higher.
    EXPECT_EQ(h.win("main")->events().size(), 2u);
}

TEST(Events, EveryTargetListenersAlsoReceiveEventsAddressedToOtherWindows) {
    Harness h;
    h.start();
    // With everyTarget a page also hears events meant for other windows. The listener in "main"
    // below is an ordinary one, so the two kinds can be compared on the same event.
    ASSERT_TRUE(
        h.call("other", "plugin:event|listen", {{"event", "tray"}, {"everyTarget", true}})->ok);
    ASSERT_TRUE(h.call("main", "plugin:event|listen", {{"event", "tray"}})->ok);
    // The flag must be a boolean. Text is refused rather than taken as true.
    EXPECT_FALSE(
        h.call("other", "plugin:event|listen", {{"event", "tray"}, {"everyTarget", "yes"}})->ok);

    // Each page sees the label the event was addressed to, or none for every window.
    h.app->handle().emit_to("main", "tray", true);
    h.app->handle().emit("tray", false);
    for (auto* label : {"main", "other"}) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(h.wait_for([&] { return h.win(label)->events().size() == 2; }));
        auto events = h.win(label)->events();
        EXPECT_EQ(events[0].payload, true);
        EXPECT_EQ(events[0].target, "main");
        EXPECT_EQ(events[1].target, "");
    }

    // Addressed to the every-target page itself: one delivery, not two.
    h.app->handle().emit_to("other", "tray", 3);
    // The third event for "other"; "main" has an ordinary listener and stays at two.
    ASSERT_TRUE(h.wait_for([&] { return h.win("other")->events().size() == 3; }));

    // Unlisten removes only the kind it names.
    ASSERT_TRUE(h.call("other", "plugin:event|unlisten", {{"event", "tray"}})->ok);
    h.app->handle().emit_to("main", "tray", 4);
    ASSERT_TRUE(h.wait_for([&] { return h.win("other")->events().size() == 4; }));
    ASSERT_TRUE(
        h.call("other", "plugin:event|unlisten", {{"event", "tray"}, {"everyTarget", true}})->ok);
    h.app->handle().emit_to("main", "tray", 5);
    // Counting up for "main": true, false, 4 and 5 make four. "other" has true, false, 3 and 4,
    // also four, and must not get the 5.
    ASSERT_TRUE(h.wait_for([&] { return h.win("main")->events().size() == 4; }));
    h.wait_for([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(h.win("other")->events().size(), 4u);
}

TEST(Events, PageEventsReachNativeListenersAndOtherPages) {
    Harness h;
    h.start();
    // The listener may run on another thread than the test, so the list it fills is guarded.
    std::mutex m;
    std::vector<fw::Event> seen;
    h.app->handle().listen("page_loaded", [&](const fw::Event& e) {
        std::lock_guard l(m);
        seen.push_back(e);
    });
    ASSERT_TRUE(h.call("main", "plugin:event|listen", {{"event", "hello"}})->ok);
    ASSERT_TRUE(h.call("other", "plugin:event|emit", {{"event", "page_loaded"}})->ok);
    // The target is an object with a kind and a label, the form in which pages address a window.
    ASSERT_TRUE(h.call("other", "plugin:event|emit_to",
                       {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                        {"event", "hello"},
                        {"payload", "hi"}})
                    ->ok);
    ASSERT_TRUE(h.wait_for([&] {
        std::lock_guard l(m);
        return seen.size() == 1;
    }));
    // The source is the label of the page that sent the event, for native listeners and pages
    // alike.
    EXPECT_EQ(seen[0].source, "other");
    ASSERT_TRUE(h.wait_for([&] { return h.win("main")->events().size() == 1; }));
    EXPECT_EQ(h.win("main")->events()[0].source, "other");
    EXPECT_EQ(h.win("main")->events()[0].payload, "hi");

    // A new document starts without listeners.
    h.app->handle().run_on_main_thread([&] { h.win("main")->load_started(); });
    h.wait_for([] { return false; }, std::chrono::milliseconds(20));
    h.app->handle().emit("hello", "again");
    h.wait_for([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(h.win("main")->events().size(), 1u);
}

TEST(Windows, CloseRuleAndLabels) {
    fw::Builder b;
    b.on_window_event([](const fw::Window& w, fw::WindowEvent& e) {
        // Hiding alone would not be enough: without prevent_close() the window would go on to be
        // destroyed, as happens to "other" below.
        if (e.kind == fw::WindowEventKind::CloseRequested && w.label() == "main") {
            (void)w.hide();
            e.prevent_close();
        }
    });
    Harness h(std::move(b));
    h.start();
    auto app = h.app->handle();

    app.run_on_main_thread([&] { h.win("main")->request_close(); });
    h.wait_for([] { return false; }, std::chrono::milliseconds(30));
    // The window must still be there and merely be hidden.
    ASSERT_TRUE(app.get_window("main").has_value());
    EXPECT_FALSE(app.get_window("main")->is_visible().value());

    app.run_on_main_thread([&] { h.win("other")->request_close(); });
    // Nothing prevents this close, so the window goes and its label disappears with it.
    ASSERT_TRUE(h.wait_for([&] { return !app.get_window("other").has_value(); }));

    // Labels are unique; invalid labels are refused.
    auto again = app.create_window(window("main"));
    EXPECT_FALSE(again.ok());
    EXPECT_FALSE(app.create_window(window("bad label")).ok());
    // The label is free again once its first holder is gone, so this one must succeed where "main"
    // was refused.
    auto fresh = app.create_window(window("other"));
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_TRUE(fresh->exists());
    ASSERT_TRUE(fresh->destroy().ok());
    EXPECT_TRUE(h.wait_for([&] { return !fresh->exists(); }));
    // A handle may outlive its window. Operations on it then report an error.
    EXPECT_FALSE(fresh->show().ok());
}

// An operation acts on the window of the calling page unless the arguments carry a label, which
// then picks another window.
TEST(Windows, PageWindowOperationsAndUnknownOperations) {
    Harness h;
    h.start();
    ASSERT_TRUE(h.call("other", "plugin:window|hide", fw::Json::object())->ok);
    EXPECT_FALSE(h.win("other")->is_visible());
    ASSERT_TRUE(h.call("other", "plugin:window|set_size",
                       {{"value", {{"type", "Logical"}, {"width", 300}, {"height", 200}}}})
                    ->ok);
    auto size = h.call("other", "plugin:window|inner_size", fw::Json::object());
    // Reads back what set_size stored, by way of a second page call, so both directions of the
    // size format are covered.
    EXPECT_EQ(size->value, (fw::Json{{"width", 300}, {"height", 200}}));
    // Asked from "main" about "other", which was hidden at the start of the test.
    auto vis = h.call("main", "plugin:window|is_visible", {{"label", "other"}});
    EXPECT_EQ(vis->value, false);
    // Taking every key, and letting the keys go again.
    ASSERT_TRUE(h.call("other", "plugin:window|set_keyboard_grab", {{"value", true}})->ok);
    EXPECT_TRUE(h.win("other")->keyboard_grabbed());
    ASSERT_TRUE(h.call("other", "plugin:window|set_keyboard_grab", {{"value", false}})->ok);
    EXPECT_FALSE(h.win("other")->keyboard_grabbed());
    // As with the sizes below, a value of the wrong type is an error and not a guess.
    EXPECT_FALSE(h.call("other", "plugin:window|set_keyboard_grab", {{"value", "yes"}})->ok);
    EXPECT_FALSE(h.call("main", "plugin:window|fly", fw::Json::object())->ok);
    EXPECT_FALSE(h.call("main", "plugin:window|show", {{"label", "nobody"}})->ok);
    EXPECT_FALSE(h.call("main", "plugin:window|set_size", {{"value", "big"}})->ok);
}

// A page's focus request that arrives after its window was hidden (a dialog closed while its
// page was still resizing it) leaves the window hidden; a shown window takes the focus.
TEST(Windows, PageFocusNeverShowsAHiddenWindow) {
    Harness h;
    h.start();
    ASSERT_TRUE(h.call("other", "plugin:window|hide", fw::Json::object())->ok);
    const int before = h.win("other")->focus_requests();
    // The request is answered as a success even though it changes nothing: a late focus call is no
    // mistake of the page.
    ASSERT_TRUE(h.call("other", "plugin:window|set_focus", fw::Json::object())->ok);
    EXPECT_FALSE(h.win("other")->is_visible());
    EXPECT_EQ(h.win("other")->focus_requests(), before);

    ASSERT_TRUE(h.call("other", "plugin:window|show", fw::Json::object())->ok);
    ASSERT_TRUE(h.call("other", "plugin:window|set_focus", fw::Json::object())->ok);
    // Exactly one more than before: the request made while hidden was dropped and not kept for
    // later.
    EXPECT_EQ(h.win("other")->focus_requests(), before + 1);
    EXPECT_FALSE(h.call("main", "plugin:window|set_focus", {{"label", "nobody"}})->ok);
}

// The page that must answer first loads alone: the pages of the windows created before it has
// loaded (the configured ones and those of the set-up hook) wait and then load together.
TEST(Windows, PagesCreatedBeforeTheFirstPageHasLoadedWaitForIt) {
    // The three fates of the first page: it loads, it is destroyed before it has loaded, or no
    // window for it is ever made. In each case the waiting pages must be let go in the end.
    enum class Then { Loads, IsDestroyed, IsNeverCreated };
    for (Then then : {Then::Loads, Then::IsDestroyed, Then::IsNeverCreated}) {
        SCOPED_TRACE(static_cast<int>(then));
        fw::Builder b;
        // Takes `then` by value, as the hook is called later, when the application starts.
        b.setup([then](const fw::AppHandle& app) -> base::Status {
            if (then != Then::IsNeverCreated) {
                if (auto w = app.create_window(window("panel", false)); !w)
                    return base::err(w.error());
            }
            if (auto w = app.create_window(window("helper", false)); !w)
                return base::err(w.error());
            return {};
        });
        // The first page is "panel", which is not among the configured windows; it is up to the
        // set-up hook to create it or not.
        Harness h(std::move(b), {window("main")}, "panel");
        h.start();
        auto app = h.app->handle();
        ASSERT_TRUE(h.wait_for([&] { return h.win("helper") != nullptr; }));
        // Asks on the main thread and waits for the answer, so the state is not read while the
        // loop is changing it.
        const auto held = [&](const std::string& label) {
            return app.run_on_main_sync([&] { return h.win(label)->page_held(); });
        };
        if (then == Then::IsNeverCreated) {
            // Nothing waits for a page that never comes.
            EXPECT_FALSE(held("main"));
            EXPECT_FALSE(held("helper"));
            continue;
        }
        EXPECT_FALSE(held("panel"));
        EXPECT_TRUE(held("main"));
        EXPECT_TRUE(held("helper"));
        // Another page's load ending releases nothing.
        app.run_on_main_sync([&] { h.win("main")->load_finished(); });
        EXPECT_TRUE(held("helper"));
        if (then == Then::Loads) {
            // Both steps run in one go on the main thread, and the call returns when they are
            // done, so the checks below need no polling.
            app.run_on_main_sync([&] {
                h.win("panel")->load_started();
                h.win("panel")->load_finished();
            });
        } else {
            // A first page that is gone can no longer load, so its end has to release the others
            // as well.
            ASSERT_TRUE(app.get_window("panel")->destroy().ok());
            ASSERT_TRUE(h.wait_for([&] { return !app.get_window("panel").has_value(); }));
        }
        EXPECT_FALSE(held("main"));
        EXPECT_FALSE(held("helper"));
        // Windows created afterwards load at once, also a rebuilt first window.
        ASSERT_TRUE(app.create_window(window("later", false)).ok());
        EXPECT_FALSE(held("later"));
    }
}

TEST(Lifecycle, ExitRequestsCanBeCancelled) {
    Harness h;
    std::atomic<int> requests{0};
    std::atomic<bool> cancel{true};
    // Runs on the loop thread while the test thread changes `cancel`, hence the atomics.
    h.start([&](const fw::AppHandle&, fw::RunEvent& e) {
        if (e.kind != fw::RunEventKind::ExitRequested) return;
        ++requests;
        if (cancel) e.prevent_exit();
    });
    h.app->handle().exit(3);
    ASSERT_TRUE(h.wait_for([&] { return requests == 1; }));
    h.wait_for([] { return false; }, std::chrono::milliseconds(30));
    // The first request was seen and refused, so the backend must not have been told to quit, even
    // after a pause.
    EXPECT_FALSE(h.backend->quit_called());
    cancel = false;
    h.app->handle().exit(4);
    // Joined here because the exit code is settled only when the loop has returned. It also makes
    // sure the handler is finished before the variables it refers to go out of scope.
    h.loop.join();
    // The code of the request that went through; the 3 of the cancelled one leaves no trace.
    EXPECT_EQ(h.exit_code, 4);
    EXPECT_EQ(requests, 2);
}

TEST(State, OneValuePerTypeAndSharedPlugins) {
    struct Counter {
        int n = 0;
    };
    fw::Builder b;
    b.manage(std::make_shared<Counter>());
    // Values are kept by type, so a second Counter clashes with the first. manage() on the builder
    // does not report it; build() does.
    b.manage(std::make_shared<Counter>());
    fw::Context ctx;
    EXPECT_FALSE(b.build(std::move(ctx), std::make_unique<FakeBackend>()).ok());

    fw::Builder ok;
    ok.manage(std::make_shared<Counter>());
    // Never started: state can be used without a running event loop.
    Harness h(std::move(ok));
    auto app = h.app->handle();
    app.state<Counter>().n = 5;
    EXPECT_EQ(app.state<Counter>().n, 5);
    // On a finished application manage() reports the duplicate itself, and the value already held
    // stays in place.
    EXPECT_FALSE(app.manage(std::make_shared<Counter>()).ok());
    // For a type that was never stored, try_state gives a null pointer.
    EXPECT_EQ(app.try_state<std::string>(), nullptr);
}

TEST(Handles, WeakHandlesLockWhileTheirTargetLivesAndFindNothingAfter) {
    // Held by pointer so that the test can end the whole application midway with reset().
    auto h = std::make_unique<Harness>();
    h->start();
    const fw::WeakApp weak(h->app->handle());
    const fw::WeakWindow weak_main(*h->app->handle().get_window("main"));
    {
        // Locked handles are kept inside this block so that they are gone before the application
        // is ended further down.
        auto live = weak.lock();
        ASSERT_TRUE(live.has_value());
        EXPECT_TRUE(*live == h->app->handle());
        EXPECT_TRUE(weak.refers_to(h->app->handle()));
        auto main = weak_main.lock();
        ASSERT_TRUE(main.has_value());
        EXPECT_EQ(main->label(), "main");
        EXPECT_TRUE(weak_main.refers_to(*h->app->handle().get_window("main")));
        EXPECT_FALSE(weak_main.refers_to(*h->app->handle().get_window("other")));
    }
    // A second application, to show that a weak handle tells one from another and does not match
    // whichever is alive.
    Harness other;
    EXPECT_FALSE(weak.refers_to(other.app->handle()));

    // A thread that outlives the application finds nothing to act on.
    std::promise<void> ended;
    // -1 means the thread has not looked, 0 that it found nothing, 1 that the application was
    // still there.
    std::atomic<int> found{-1};
    std::thread late([weak, &found, ended = ended.get_future()] {
        ended.wait();
        found = weak.lock().has_value() ? 1 : 0;
    });
    // Stops the loop, joins it and destroys the application. The promise is fulfilled only
    // afterwards, so the thread is sure to look when there is nothing left to find.
    h.reset();
    ended.set_value();
    late.join();
    EXPECT_EQ(found.load(), 0);
    EXPECT_FALSE(weak_main.lock().has_value());
}
