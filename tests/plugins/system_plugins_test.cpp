// The small plug-ins: process control (exit requests from pages), OS facts, and the prevention
// plug-in's operations.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "fakes/plugin_harness.hpp"
#include "plugins/system.hpp"

using fw::Json;
using kelvo::testing::PluginApp;
using kelvo::testing::wait_for;

namespace {
// Gives a builder that holds just the plug-in under test, so that what a page can call comes from
// that plug-in or from the application's own base.
fw::Builder with(std::unique_ptr<fw::Plugin> p) {
    fw::Builder b;
    b.plugin(std::move(p));
    return b;
}
}  // namespace

TEST(Process, PageExitBecomesAnExitRequestThatTheRuleMayCancel) {
    PluginApp app(with(fw::plugins::process_plugin()));
    // These are atomic because the event handler runs with the application's loop while the test
    // body reads and changes them from its own thread.
    std::atomic<int> requests{0};
    std::atomic<int> last_code{-1};
    std::atomic<bool> cancel{true};
    app.start([&](const fw::AppHandle&, fw::RunEvent& e) {
        // The handler sees other events of the loop as well; counting those would spoil the exact
        // numbers checked below.
        if (e.kind != fw::RunEventKind::ExitRequested) return;
        ++requests;
        last_code = e.code;
        if (cancel) e.prevent_exit();
    });
    // Cancelled: the page learns that the program goes on.
    EXPECT_EQ(app.ok("main", "plugin:process|exit", {{"code", 3}}), nullptr);
    // Checked without polling: the page's answer comes after the rule has decided.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(last_code, 3);
    EXPECT_EQ(app.ok("main", "plugin:process|exit", Json::object()), nullptr);
    // A missing code counts as 0; the 3 of the first request must not linger.
    EXPECT_EQ(last_code, 0);

    auto e = app.error("main", "plugin:process|exit", {{"code", 1.5}});
    EXPECT_NE(e.find("`code`"), std::string::npos) << e;
    // Still two: a code that is not a whole number is refused before an exit request is raised.
    EXPECT_EQ(requests, 2);

    // Let through: the loop ends with the page's code and the page gets no answer.
    cancel = false;
    // The wait is cut at 300 ms because no answer is expected, and a longer one would only slow
    // the test down.
    auto r = app.call("main", "plugin:process|exit", {{"code", 7}}, std::chrono::milliseconds(300));
    EXPECT_FALSE(r && r->ok);
    // Joining first makes sure the loop has ended and its exit code is set.
    app.loop.join();
    EXPECT_EQ(app.exit_code, 7);
}

TEST(Os, LocaleNamesBecomeLanguageTags) {
    // The underscore becomes a hyphen, and the encoding after "." and the modifier after "@" are
    // cut off. "C", "POSIX" and the empty name stand for no language, so they give no tag, even
    // with an encoding attached.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"zh_CN.UTF-8", "zh-CN"},  {"en_US", "en-US"},  {"de", "de"},
        {"sr_RS@latin", "sr-RS"},  {"C", std::nullopt}, {"POSIX", std::nullopt},
        {"C.UTF-8", std::nullopt}, {"", std::nullopt}};
    for (auto& [posix, tag] : cases)
        EXPECT_EQ(fw::plugins::os_info::bcp47_from_posix(posix), tag) << posix;
}

TEST(Os, PagesReadThePlatformFacts) {
    PluginApp app(with(fw::plugins::os_plugin()));
    app.start();
    // The kernel's own answer serves as the expected value for arch and version, so the test holds
    // on any machine.
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    const std::vector<std::pair<std::string, Json>> cases = {
        {"platform", "linux"}, {"os_type", "linux"}, {"family", "unix"},
        {"exe_extension", ""}, {"arch", u.machine},  {"version", u.release}};
    for (auto& [op, want] : cases)
        EXPECT_EQ(app.ok("main", "plugin:os|" + op, Json::object()), want) << op;

    const char* saved_all = std::getenv("LC_ALL");
    // Copied, because the text behind getenv's pointer may change with the setenv calls below. The
    // pointer itself is later used only to tell an unset variable from an empty one.
    std::string saved = saved_all ? saved_all : "";
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    // The variable is changed while the application runs, so the locale has to be read at each
    // request and not once at the start.
    EXPECT_EQ(app.ok("main", "plugin:os|locale", Json::object()), "zh-CN");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(app.ok("main", "plugin:os|locale", Json::object()), nullptr);
    if (saved_all)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

TEST(PreventDefault, OperationsAnswerAndTheScriptIsInEveryPage) {
    PluginApp app(with(fw::plugins::prevent_default_plugin()));
    app.start();
    EXPECT_EQ(app.ok("main", "plugin:prevent-default|keyboard", Json::object()), nullptr);
    EXPECT_EQ(app.ok("other", "plugin:prevent-default|pointer", Json::object()), nullptr);
    // The script is looked for in the setup of both windows, since a page gets its protection from
    // there and not from calling an operation.
    for (auto label : {"main", "other"})
        EXPECT_NE(app.backend->window(label)->setup().init_script.find("'contextmenu'"),
                  std::string::npos);
}
