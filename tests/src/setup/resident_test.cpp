// The resident controls in-process: global shortcuts with conflict handling over fake hot keys,
// the shortcut commands, the tray menu and its callbacks, start at login and the tray setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "fakes/fake_hotkeys.hpp"
#include "lib/state.hpp"
#include "plugins/autostart.hpp"
#include "plugins/global_shortcut.hpp"
#include "setup/system.hpp"
#include "setup/tray.hpp"
#include "src/lib/shell_fixture.hpp"
#include "utils/shortcuts.hpp"

namespace {

namespace fs = std::filesystem;
namespace sys = nv_screenshot_lib::setup::system;
namespace shortcuts = nv_screenshot_lib::utils::shortcuts;
namespace tray = nv_screenshot_lib::setup::tray;
using fw::plugins::ShortcutState;
using kelvo::fakes::FakeHotkeys;
using nv_screenshot_lib::AppState;
using shell_test::Shell;
using shell_test::wait_for;
using namespace std::chrono_literals;

// The folder is really created, with a unique name, by mkdtemp. On failure the path comes back
// empty, so a caller that joins names onto it would get relative paths.
fs::path temp_dir(const char* prefix) {
    // The string must stay modifiable: mkdtemp overwrites the six X characters in place, and the
    // changed text is what gets returned.
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// The whole test program keeps away from the user's login items and session bus: the shell's
// set-up sequence writes a login item and creates a tray icon.
class PrivateDesktop : public ::testing::Environment {
  public:
    // gtest runs this after main has begun and before the first test, so it replaces a value that
    // was put into the variable during static initialisation.
    void SetUp() override {
        dir_ = temp_dir("kelvo-shell-config-");
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-shell-bus", 1);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure instead of throwing, so a folder that
        // cannot be removed does not end the test program.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

  private:
    fs::path dir_;
};
// The constant exists for its initialiser, which registers the environment before main calls into
// gtest. gtest owns the object from then on and deletes it, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kPrivateDesktop =
    ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

// A config home of one test: where the start-at-login plug-in puts its entry.
class ConfigHome {
  public:
    // The old value is copied into a string before the variable is overwritten, because the
    // pointer from getenv need not stay valid after setenv.
    ConfigHome() : dir_(temp_dir("kelvo-resident-")) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    // Puts back exactly what was there: a variable that was not set is removed again, not set to
    // an empty text. The folder goes last, when the variable no longer points into it.
    ~ConfigHome() {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Tests take the existence of this file as the truth about start at login, independent of the
    // stored setting and of the tray label.
    fs::path entry() const { return dir_ / "autostart" / "com.example.shell-test.desktop"; }
    // Leaves an entry as an earlier installation might, with another program path. The folder has
    // to be made first because a fresh config home is empty, and the temporary stream closes at
    // the end of its statement, so the text is on disk when the call returns.
    void leave_entry() const {
        fs::create_directories(entry().parent_path());
        std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nExec=/old --autostart\n";
    }
    // A file where the autostart folder must go: enabling fails, disabling finds nothing.
    void block_folder() const { std::ofstream(dir_ / "autostart") << "in the way"; }

  private:
    fs::path dir_;
    // Empty when the variable was not set at all, which the destructor treats differently from a
    // variable set to an empty text.
    std::optional<std::string> old_;
};

// A file that cannot be opened reads as an empty string, so a search in the result simply finds
// nothing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The global-shortcut plug-in over fake hot keys, added to a shell that is not running yet.
void add_fake_keys(Shell& shell, std::shared_ptr<FakeHotkeys::Control> control) {
    // The plug-in gets a factory, not a service. The lambda holds its own share of the control, so
    // the control stays alive as long as the factory does, and the test can steer and inspect the
    // fake through its own pointer.
    auto added = shell.handle().add_plugin(fw::plugins::global_shortcut_plugin(
        [control]() -> base::Result<std::unique_ptr<kelvo::platform::HotkeyService>> {
            return std::unique_ptr<kelvo::platform::HotkeyService>(
                std::make_unique<FakeHotkeys>(control));
        }));
    // A fatal assertion leaves only this helper. Called from a fixture's SetUp it still keeps the
    // test body from running, but called from a test body the test carries on.
    ASSERT_TRUE(added.ok()) << added.error();
}

// The length of the fake's log, read under its mutex. Comparing it before and after a command
// shows whether the command reached the hot keys at all.
std::size_t asked(FakeHotkeys::Control& keys) {
    std::lock_guard l(keys.m);
    return keys.log.size();
}

// Gives each test its own config home, hot keys and shell. The shell is not started here: tests
// that need handlers on the running loop call start themselves, while the others call the
// functions directly and let events() pump.
class Resident : public ::testing::Test {
  protected:
    // Declared before the shell on purpose: members are built in order and destroyed in reverse,
    // so the private config home is in place before the shell exists and is taken away after it is
    // gone.
    ConfigHome home;
    std::shared_ptr<FakeHotkeys::Control> keys = std::make_shared<FakeHotkeys::Control>();
    Shell shell;

    // The listeners are added before the test body acts, so the event counts below include the
    // first registration too.
    void SetUp() override {
        add_fake_keys(shell, keys);
        for (const char* name : {"sync_setting", "tray_setting_changed"})
            app().listen(name, [this](const fw::Event& e) {
                // Once the shell is started the loop delivers events on another thread than the
                // one that reads the list, hence the lock.
                std::lock_guard l(m_);
                events_.push_back(e);
            });
    }

    const fw::AppHandle& app() const { return shell.handle(); }
    // An absent key gives an empty optional, which is not the same as a stored empty text. Tests
    // below depend on the difference between never chosen and switched off.
    std::optional<fw::Json> get(const std::string& key) const {
        return shell.store->store()->get(key);
    }
    void set(const std::string& key, fw::Json v) { shell.store->store()->set(key, std::move(v)); }

    // Events are delivered on the loop: pumped here while it does not run.
    std::vector<fw::Event> events(const std::string& name) {
        // Without a running loop this thread pumps for 20 ms itself. With one, an empty job is run
        // on it as a barrier, so that events queued earlier have reached the list.
        if (!shell.loop.joinable())
            shell.backend->pump_for(20ms);
        else
            shell.on_main([] {});
        // Taken only after the pumping: the listener locks the same mutex, and when it runs on
        // this thread a lock already held here would block for good.
        std::lock_guard l(m_);
        std::vector<fw::Event> out;
        // The list is not emptied by reading, so a result covers the whole test so far. Callers
        // compare with an earlier count or look at the last event.
        for (auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Counts whole lines that are equal, so a line with anything after the given text does not
    // count. For lines that end in a platform message use count_starting.
    int count(const std::string& line) const {
        int n = 0;
        for (auto& l : shell.log.lines()) n += l == line;
        return n;
    }
    int count_starting(const std::string& prefix) const {
        int n = 0;
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        for (auto& l : shell.log.lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Turns readable texts into the form the fake hot keys report, for example "Alt+Z" into
    // "alt+KeyZ". The parse result is used unchecked, so pass only texts that parse, and in
    // registration order, since whole lists are compared.
    std::vector<std::string> held(std::initializer_list<const char*> texts) const {
        std::vector<std::string> out;
        for (auto t : texts) out.push_back(kelvo::platform::parse_accelerator(t)->to_string());
        return out;
    }

  private:
    std::mutex m_;
    std::vector<fw::Event> events_;
};

// The flag isGlobal is true here and false in tool_entry. Entries are compared as whole objects,
// so an extra or missing field fails a test as well.
fw::Json global_entry(const char* shortcut, const char* type) {
    return {{"shortcut", shortcut}, {"type", type}, {"isGlobal", true}};
}

// This list and the next two run in parallel: one index stands for one action in each. The order
// is also the order in which the actions register, which the list in appShortcuts shows.
const char* const kKeys[] = {"shortcut_screenshot",   "shortcut_recording", "shortcut_open_main",
                             "shortcut_extract_text", "shortcut_translate", "shortcut_explain"};
// The names do not follow from the action keys: capture has no prefix at all, and the key for
// explain begins with "explanation". Look them up by index instead of building them.
const char* const kConflictKeys[] = {
    "shortcut_conflicts",           "recording_shortcut_conflicts",
    "open_main_shortcut_conflicts", "extract_text_shortcut_conflicts",
    "translate_shortcut_conflicts", "explanation_shortcut_conflicts"};
// The candidate each action tries first. Further candidates show up in the tests that take these
// away, such as Shift+Alt+A after Alt+Z.
const char* const kDefaults[] = {"Alt+Z",        "Alt+R",        "Ctrl+Shift+X",
                                 "Ctrl+Shift+T", "Ctrl+Shift+F", "Ctrl+Shift+J"};

// ---- registration ---------------------------------------------------------------------------

TEST_F(Resident, FreshProfileTakesTheFirstDefaultOfEachAction) {
    shortcuts::register_global_shortcuts(app());
    fw::Json entries = fw::Json::array();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(get(kKeys[i]), fw::Json(kDefaults[i])) << kKeys[i];
        // An action without conflicts stores an empty list; the key is not left absent.
        EXPECT_EQ(get(kConflictKeys[i]), fw::Json::array()) << kConflictKeys[i];
        entries.push_back(global_entry(kDefaults[i], kKeys[i]));
    }
    EXPECT_EQ(get("appShortcuts"), entries);
    EXPECT_EQ(keys->holding(), held({"Alt+Z", "Alt+R", "Ctrl+Shift+X", "Ctrl+Shift+T",
                                     "Ctrl+Shift+F", "Ctrl+Shift+J"}));
    auto synced = events("sync_setting");
    // One event for each of the six actions, not one for the whole run.
    EXPECT_EQ(synced.size(), 6u);
    for (auto& e : synced) {
        EXPECT_EQ(e.target, std::optional<std::string>("main"));
        EXPECT_TRUE(e.payload.is_null());
    }
    EXPECT_TRUE(shell.log.has("INFO conflicts: []"));
    EXPECT_TRUE(shell.log.has("INFO recording_shortcut_conflicts: []"));
    EXPECT_TRUE(shell.log.has("INFO 打开主窗口快捷键注册成功: Ctrl+Shift+X"));
    EXPECT_EQ(count_starting("WARN"), 0);
    EXPECT_EQ(count_starting("ERROR"), 0);
}

// What each action ends with, for stored values and combinations that others hold.
TEST(GlobalShortcuts, EachActionGetsTheFirstAcceleratorThatRegisters) {
    // Each row names only what differs from a fresh profile. An action missing from expected must
    // end with its first default, and errors holds the beginnings of the ERROR lines in the order
    // they are logged.
    struct Case {
        const char* what;
        std::map<std::string, fw::Json> stored;
        std::vector<const char*> taken;
        std::map<std::string, std::optional<fw::Json>> expected;  // none: the key stays absent
        std::vector<std::string> errors;
    } cases[] = {
        {"the first capture default is taken",
         {},
         {"Alt+Z"},
         {{"shortcut_screenshot", fw::Json("Shift+Alt+A")}},
         {}},
        {"a stored accelerator outside the defaults is kept",
         {{"shortcut_screenshot", "Ctrl+Alt+Q"}},
         {},
         {{"shortcut_screenshot", fw::Json("Ctrl+Alt+Q")}},
         {}},
        {"a stored accelerator that is now taken gives way to the first free default",
         {{"shortcut_recording", "Ctrl+Alt+Q"}},
         {"Ctrl+Alt+Q", "Alt+R"},
         {{"shortcut_recording", fw::Json("Shift+Alt+R")}},
         {"ERROR Failed to register recording shortcut: Ctrl+Alt+Q -> "}},
        {"text that does not parse fails like a taken one",
         {{"shortcut_translate", "Ctrl+Banana"}},
         {},
         {{"shortcut_translate", fw::Json("Ctrl+Shift+F")}},
         {"ERROR Failed to register translate shortcut: Ctrl+Banana -> "}},
        {"one accelerator stored for two actions goes to the earlier one",
         {{"shortcut_screenshot", "Ctrl+Shift+T"}},
         {},
         {{"shortcut_screenshot", fw::Json("Ctrl+Shift+T")},
          {"shortcut_extract_text", std::nullopt}},
         {"ERROR Failed to register extract text shortcut: Ctrl+Shift+T -> "}},
        {"a stored value that is not text reads as never chosen",
         {{"shortcut_explain", 42}},
         {},
         {{"shortcut_explain", fw::Json("Ctrl+Shift+J")}},
         {}},
        {"open main takes its next default without a trial warning",
         {},
         {"Ctrl+Shift+X"},
         {{"shortcut_open_main", fw::Json("Ctrl+Shift+D")}},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // New hot keys and a new shell for every row, so that nothing held or stored by one row
        // can decide the next.
        auto keys = std::make_shared<FakeHotkeys::Control>();
        // Taken before registration starts, so that both the trial of the defaults and the
        // registration of a stored value run into it.
        for (auto t : c.taken) keys->take_elsewhere(t);
        Shell local;
        add_fake_keys(local, keys);
        for (auto& [k, v] : c.stored) local.store->store()->set(k, v);
        shortcuts::register_global_shortcuts(local.handle());
        for (int i = 0; i < 6; ++i) {
            // A row's entry wins even when it is empty. With Ctrl+Shift+T stored for capture, text
            // extraction finds its own first default gone: count is 1, the wanted value is none,
            // and the key must stay absent instead of falling back to kDefaults[3].
            auto want = c.expected.count(kKeys[i]) ? c.expected.at(kKeys[i])
                                                   : std::optional<fw::Json>(kDefaults[i]);
            EXPECT_EQ(local.store->store()->get(kKeys[i]), want) << kKeys[i];
        }
        std::vector<std::string> errors;
        for (auto& l : local.log.lines())
            if (l.rfind("ERROR", 0) == 0) errors.push_back(l);
        // Fatal because the loop below uses one index for both lists.
        ASSERT_EQ(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
        // Only the beginnings are compared, up to the arrow, because the reason after it comes
        // from the hot-key service. A taken default is a WARN line and so does not appear among
        // these errors.
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
        // Only defaults are ever tried in the trial: the conflicts never list a stored value.
        for (auto& k : kConflictKeys)
            EXPECT_EQ(local.store->store()->get(k)->dump().find("Ctrl+Alt+Q"), std::string::npos)
                << k;
    }
}

TEST_F(Resident, TakenDefaultsAreListedWarnedOnceAndSkipped) {
    keys->take_elsewhere("Alt+Z");
    keys->take_elsewhere("Ctrl+Alt+A");
    keys->take_elsewhere("Ctrl+Shift+X");
    shortcuts::register_global_shortcuts(app());
    // The trial goes on past the first free candidate: Ctrl+Alt+A is listed although Shift+Alt+A,
    // which comes before it, is already the choice.
    EXPECT_EQ(get("shortcut_conflicts"), fw::Json::array({"Alt+Z", "Ctrl+Alt+A"}));
    // The conflict is still recorded for open main; what it lacks is only the warning, so the
    // three taken combinations lead to two WARN lines.
    EXPECT_EQ(get("open_main_shortcut_conflicts"), fw::Json::array({"Ctrl+Shift+X"}));
    EXPECT_TRUE(shell.log.has(R"(INFO conflicts: ["Alt+Z", "Ctrl+Alt+A"])"));
    EXPECT_TRUE(shell.log.has("INFO recording_shortcut_conflicts: []"));
    EXPECT_EQ(count_starting("WARN Shortcut conflicted: Alt+Z -> "), 1);
    EXPECT_EQ(count_starting("WARN Shortcut conflicted: Ctrl+Alt+A -> "), 1);
    // Open main has no trial warning of its own.
    EXPECT_EQ(count_starting("WARN"), 2);
    EXPECT_EQ(get("shortcut_screenshot"), fw::Json("Shift+Alt+A"));
    EXPECT_EQ(get("shortcut_open_main"), fw::Json("Ctrl+Shift+D"));
    EXPECT_TRUE(shell.log.has("INFO 打开主窗口快捷键注册成功: Ctrl+Shift+D"));
}

TEST_F(Resident, EmptyStoredValueMeansNoShortcutButStillAnEvent) {
    set("shortcut_recording", "");
    // Taking the default shows that the trial runs for an action that is switched off too, since
    // the conflict is recorded below.
    keys->take_elsewhere("Alt+R");
    shortcuts::register_global_shortcuts(app());
    EXPECT_EQ(get("shortcut_recording"), fw::Json(""));
    EXPECT_EQ(get("recording_shortcut_conflicts"), fw::Json::array({"Alt+R"}));
    // Looks for the key alone, so the later recording default Shift+Alt+R would be noticed as well
    // as Alt+R.
    for (auto& h : keys->holding()) EXPECT_EQ(h.find("KeyR"), std::string::npos) << h;
    // An empty value counts as handled and is announced. An action that finds no free candidate is
    // not: that case gives five events in the next test.
    EXPECT_EQ(events("sync_setting").size(), 6u);
    EXPECT_EQ(get("appShortcuts")->dump().find("shortcut_recording"), std::string::npos);
}

TEST_F(Resident, ActionWithEveryCandidateTakenIsLeftAsItWas) {
    for (auto t : {"Alt+Z", "Shift+Alt+A", "Shift+Ctrl+A", "Ctrl+Alt+A"}) keys->take_elsewhere(t);
    {
        SCOPED_TRACE("never chosen");
        shortcuts::register_global_shortcuts(app());
        // With all four candidates taken nothing is written. The key stays absent, so the action
        // still counts as never chosen on the next run.
        EXPECT_FALSE(get("shortcut_screenshot").has_value());
        EXPECT_EQ(get("shortcut_conflicts")->size(), 4u);
        EXPECT_EQ(count_starting("WARN Shortcut conflicted: "), 4);
        // Failed trials of defaults are warnings; an error is kept for a chosen accelerator that
        // does not register, as in the second part.
        EXPECT_EQ(count_starting("ERROR"), 0);
        EXPECT_EQ(events("sync_setting").size(), 5u);
        EXPECT_EQ(get("appShortcuts")->dump().find("shortcut_screenshot"), std::string::npos);
    }
    {
        SCOPED_TRACE("chosen earlier, taken now");
        shell.log.clear();
        set("shortcut_screenshot", "Ctrl+Alt+Q");
        // Adds only the list entry and registers nothing. It lands behind the five entries of the
        // first run, which is why its later place at the front shows that those five moved.
        shortcuts::append_app_shortcut(app(), "Ctrl+Alt+Q", "shortcut_screenshot");
        keys->take_elsewhere("Ctrl+Alt+Q");
        shortcuts::register_global_shortcuts(app());
        EXPECT_EQ(get("shortcut_screenshot"), fw::Json("Ctrl+Alt+Q"));
        // The other five registered again and moved behind it.
        EXPECT_EQ(get("appShortcuts")->front(), global_entry("Ctrl+Alt+Q", "shortcut_screenshot"));
        // One error for the stored Ctrl+Alt+Q. No default can stand in for it, as the four
        // candidates are still taken, and the stored value is kept all the same.
        EXPECT_EQ(count_starting("ERROR"), 1);
        EXPECT_EQ(count_starting("ERROR Failed to register screenshot shortcut: Ctrl+Alt+Q -> "),
                  1);
    }
}

TEST_F(Resident, EachRunStartsFromTheStoreAndReleasesWhatTheLastHeld) {
    shortcuts::register_global_shortcuts(app());
    // A combination the shortcut page tried is released too.
    ASSERT_TRUE(app().plugin<fw::plugins::GlobalShortcutPlugin>()->register_shortcut("F5").ok());
    set("shortcut_screenshot", "Ctrl+Alt+Q");
    shortcuts::register_global_shortcuts(app());
    auto holding = keys->holding();
    // The first run held Alt+Z for capture. Since the store now names another accelerator, the old
    // one must be gone and not merely joined by the new one. The texts here are in the form the
    // fake reports.
    EXPECT_EQ(std::count(holding.begin(), holding.end(), "alt+KeyZ"), 0);
    EXPECT_EQ(std::count(holding.begin(), holding.end(), "F5"), 0);
    // Capture registers first, so after a full release and a new run its accelerator leads the
    // list.
    EXPECT_EQ(holding.front(), "control+alt+KeyQ");
    // The entry of an action that registered again moves to the end.
    auto entries = *get("appShortcuts");
    // Six and not seven: the new capture entry replaced the one of the same type. The size is
    // checked fatally because the ends of the list are read next.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.back(), global_entry("Ctrl+Shift+J", "shortcut_explain"));
    EXPECT_EQ(entries.front(), global_entry("Ctrl+Alt+Q", "shortcut_screenshot"));
}

// Rows cover what can be in the stored list. In the mixed row five entries become four: both
// capture entries go, the tool, the plain text and the entry with a numeric type stay in order,
// and the new one is added at the end.
TEST(AppShortcuts, AppendReplacesTheEntryOfItsTypeOnly) {
    fw::Json tool = {
        {"shortcut", "Digit1"}, {"type", "tools_shortcut_rectangle"}, {"isGlobal", false}};
    struct Case {
        const char* what;
        std::optional<fw::Json> stored;
        const char* shortcut;
        fw::Json expected;
    } cases[] = {
        {"absent", std::nullopt, "Alt+Z",
         fw::Json::array({global_entry("Alt+Z", "shortcut_screenshot")})},
        {"every entry of the type goes, the rest keeps its order",
         fw::Json::array({global_entry("Alt+Q", "shortcut_screenshot"),
                          tool,
                          "junk",
                          {{"type", 5}},
                          global_entry("Alt+W", "shortcut_screenshot")}),
         "Alt+Z",
         fw::Json::array(
             {tool, "junk", {{"type", 5}}, global_entry("Alt+Z", "shortcut_screenshot")})},
        {"empty: removed, nothing added",
         fw::Json::array({global_entry("Alt+Q", "shortcut_screenshot"), tool}), "",
         fw::Json::array({tool})},
        {"first_registry: removed, nothing added",
         fw::Json::array({global_entry("Alt+Q", "shortcut_screenshot")}), "first_registry",
         fw::Json::array()},
        {"not a list", fw::Json{{"a", 1}}, "Alt+Z",
         fw::Json::array({global_entry("Alt+Z", "shortcut_screenshot")})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        // A row without a stored value leaves the key unset, so the call has to create the list
        // itself.
        if (c.stored) shell.store->store()->set("appShortcuts", *c.stored);
        shortcuts::append_app_shortcut(shell.handle(), c.shortcut, "shortcut_screenshot");
        // The two rows with an empty text and with first_registry make the call a plain removal,
        // which leaves an empty list rather than no key.
        EXPECT_EQ(shell.store->store()->get("appShortcuts"), c.expected);
    }
}

// ---- toolbar defaults -----------------------------------------------------------------------

const auto& kTools = shortcuts::kToolShortcuts;

fw::Json tool_entry(const char* type, const char* key) {
    return {{"shortcut", key}, {"type", type}, {"isGlobal", false}};
}

// The order of the two calls matters for the expected list: the tool keys are appended behind what
// is there, so the global entries must be written first.
TEST_F(Resident, FirstStartAppendsTheSeventeenToolKeysAfterTheGlobalOnes) {
    shortcuts::register_global_shortcuts(app());
    shortcuts::init_tool_shortcuts(app());
    auto entries = *get("appShortcuts");
    // Six global entries and seventeen tool entries. Fatal, because the loops below index up to
    // 22.
    ASSERT_EQ(entries.size(), 23u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(entries[i], global_entry(kDefaults[i], kKeys[i]));
    for (std::size_t i = 0; i < 17; ++i)
        EXPECT_EQ(entries[6 + i], tool_entry(kTools[i].first, kTools[i].second));
    EXPECT_TRUE(shell.log.has("INFO 工具栏快捷键检查和注册完成"));
    EXPECT_EQ(count_starting("INFO 工具栏快捷键已存在: "), 0);
}

// A tool type that is already in the list is left as it is, whatever key it has; only missing
// types are appended.
TEST_F(Resident, LaterStartsOnlyAddMissingToolTypes) {
    struct Case {
        const char* what;
        fw::Json stored;
        fw::Json expected;
        int present_lines;
    };
    // The full default list in table order, from which the other lists are derived by one change
    // each.
    fw::Json all = fw::Json::array();
    for (auto& [t, k] : kTools) all.push_back(tool_entry(t, k));
    fw::Json changed = all;
    changed[14]["shortcut"] = "KeyP";  // the user's own key for the pin
    fw::Json missing_one = all;
    // Index 2 is the arrow tool. It is expected back at the end of the list and not in its old
    // place, hence the separate list built next.
    missing_one.erase(missing_one.begin() + 2);
    fw::Json readded = missing_one;
    readded.push_back(tool_entry("tools_shortcut_arrow", "Digit3"));
    fw::Json with_other = fw::Json::array(
        {{{"shortcut", "x"}, {"type", "tools_shortcut_custom"}, {"isGlobal", false}}, "junk"});
    fw::Json with_other_done = with_other;
    // Two foreign entries stay in front and all seventeen defaults follow, nineteen in total.
    for (auto& e : all) with_other_done.push_back(e);
    Case cases[] = {
        {"the user's key stays", changed, changed, 17},
        {"a missing type comes back at the end", missing_one, readded, 16},
        {"unknown types and non-objects are left alone", with_other, with_other_done, 0},
        {"not a list: replaced", fw::Json("broken"), all, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        shell.log.clear();
        set("appShortcuts", c.stored);
        shortcuts::init_tool_shortcuts(app());
        EXPECT_EQ(get("appShortcuts"), c.expected);
        // One line for each known type found in the list: 17 when it is complete, 16 without the
        // arrow, 0 when it holds no known type or is not a list.
        EXPECT_EQ(count_starting("INFO 工具栏快捷键已存在: "), c.present_lines);
        EXPECT_TRUE(shell.log.has("INFO 工具栏快捷键检查和注册完成"));
    }
    EXPECT_EQ(count("INFO 工具栏快捷键已存在: tools_shortcut_pin"), 0);
}

// ---- release and sync commands --------------------------------------------------------------

TEST_F(Resident, ReleaseCommandsFreeOnlyTheStoredAccelerator) {
    const std::pair<const char*, const char*> commands[] = {
        {"unregister_screenshot_shortcut", "shortcut_screenshot"},
        {"unregister_recording_shortcut", "shortcut_recording"},
        {"unregister_open_main_shortcut", "shortcut_open_main"},
        {"unregister_extract_text_shortcut", "shortcut_extract_text"},
        {"unregister_translate_shortcut", "shortcut_translate"},
        {"unregister_explain_shortcut", "shortcut_explain"},
    };
    for (auto& [cmd, key] : commands) {
        SCOPED_TRACE(cmd);
        // Repeated in every pass: it takes back the combination the previous command released, so
        // six are held again before the next one goes.
        shortcuts::register_global_shortcuts(app());
        auto stored = get(key)->get<std::string>();
        auto before = shell.store->store()->entries();
        auto a = shell.call(cmd);
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        auto holding = keys->holding();
        // Six held before, one released: five remain.
        EXPECT_EQ(holding.size(), 5u);
        EXPECT_FALSE(app().plugin<fw::plugins::GlobalShortcutPlugin>()->is_registered(stored));
        // The whole store is compared, since releasing must not touch the setting. The stored
        // accelerator is what a later registration reads.
        EXPECT_EQ(shell.store->store()->entries(), before);
    }
    // Three values that name no accelerator: the first_registry marker, an empty text and a
    // number. The command succeeds for each without calling the hot keys.
    for (auto value : {fw::Json("first_registry"), fw::Json(""), fw::Json(7)}) {
        SCOPED_TRACE(value.dump());
        set("shortcut_recording", value);
        std::size_t seen = asked(*keys);
        EXPECT_TRUE(shell.call("unregister_recording_shortcut").ok);
        EXPECT_EQ(asked(*keys), seen);  // nothing asked of the hot keys
    }
    // Releasing what is not held is no fault.
    set("shortcut_recording", "Ctrl+Alt+F12");
    EXPECT_TRUE(shell.call("unregister_recording_shortcut").ok);
}

TEST_F(Resident, SyncCommandsRegisterAgainAndRelabelTheirTrayItem) {
    using Field = std::optional<tray::TrayMenuItem> AppState::*;
    struct Case {
        const char* command;
        const char* key;
        // A pointer to the state's member, so that one loop can check the three items against the
        // one the command is meant to relabel.
        Field item;  // null: no item is relabelled
    } cases[] = {
        {"sync_screenshot_shortcut_event", "shortcut_screenshot", &AppState::tray_screenshot_item},
        {"sync_recording_shortcut_event", "shortcut_recording", &AppState::tray_recording_item},
        {"sync_open_main_shortcut_event", "shortcut_open_main", &AppState::tray_open_main_item},
        {"sync_global_shortcut_event", "shortcut_translate", nullptr},
    };
    shortcuts::register_global_shortcuts(app());
    // Fills the item members of the state. Without it they are empty, which is the case of the
    // next test.
    ASSERT_TRUE(tray::build_tray_menu(app()).ok());
    for (auto& c : cases) {
        SCOPED_TRACE(c.command);
        set(c.key, "Ctrl+Alt+Q");
        auto a = shell.call(c.command);
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        EXPECT_TRUE(app().plugin<fw::plugins::GlobalShortcutPlugin>()->is_registered("Ctrl+Alt+Q"));
        EXPECT_EQ(get(c.key), fw::Json("Ctrl+Alt+Q"));
        // The lock lasts until the end of this pass, so the command, which changes an item kept in
        // the state, has to be finished before it is taken.
        auto state = shell.state().lock();
        for (Field f : {&AppState::tray_screenshot_item, &AppState::tray_recording_item,
                        &AppState::tray_open_main_item}) {
            ASSERT_TRUE((*state).*f);
            std::string label = ((*state).*f).value()->accelerator();
            // Checks both directions: the item of the command carries the new label and the other
            // two do not. For the command with a null item no label may match.
            EXPECT_EQ(label == "Ctrl+Alt+Q", f == c.item);
        }
        // The next case takes the combination for its own action.
        state->tray_screenshot_item.value()->set_accelerator("");
        // The labels are emptied so that a leftover Ctrl+Alt+Q cannot look like the work of the
        // next command.
        state->tray_recording_item.value()->set_accelerator("");
        state->tray_open_main_item.value()->set_accelerator("");
        set(c.key, "first_registry");
    }
    {
        SCOPED_TRACE("open main cleared by the user");
        set("shortcut_open_main", "");
        // An old label is put on by hand, so that finding it empty afterwards proves the command
        // cleared it.
        shell.state().lock()->tray_open_main_item.value()->set_accelerator("Ctrl+Shift+X");
        EXPECT_TRUE(shell.call("sync_open_main_shortcut_event").ok);
        EXPECT_EQ(shell.state().lock()->tray_open_main_item.value()->accelerator(), "");
        EXPECT_FALSE(
            app().plugin<fw::plugins::GlobalShortcutPlugin>()->is_registered("Ctrl+Shift+X"));
    }
}

TEST_F(Resident, SyncCommandsBeforeTheTrayExistsOnlyRegister) {
    set("shortcut_screenshot", "Ctrl+Alt+Q");
    EXPECT_TRUE(shell.call("sync_screenshot_shortcut_event").ok);
    EXPECT_TRUE(shell.call("sync_open_main_shortcut_event").ok);
    EXPECT_TRUE(app().plugin<fw::plugins::GlobalShortcutPlugin>()->is_registered("Ctrl+Alt+Q"));
    // The command registers without a tray and does not create the item on its own; building the
    // menu does that later.
    EXPECT_FALSE(shell.state().lock()->tray_screenshot_item.has_value());
}

// ---- handlers -------------------------------------------------------------------------------

TEST_F(Resident, EachPressLogsItsActionOnceAndReleasesDoNothing) {
    // The presses below have their handlers run on the loop, so it must be running.
    shell.start();
    const std::pair<const char*, const char*> presses[] = {
        {"Alt+Z", "INFO [截图] 快捷键触发 alt+KeyZ"},
        {"Alt+R", "INFO [录屏] 快捷键触发 alt+KeyR"},
        {"Ctrl+Shift+T", "INFO [提取文字] 快捷键触发 shift+control+KeyT"},
        {"Ctrl+Shift+F", "INFO [翻译] 快捷键触发 shift+control+KeyF"},
        {"Ctrl+Shift+J", "INFO [解释] 快捷键触发 shift+control+KeyJ"},
        {"Ctrl+Shift+X", "INFO [打开主窗口] 快捷键触发 shift+control+KeyX"},
    };
    for (auto& [accelerator, line] : presses) {
        SCOPED_TRACE(accelerator);
        ASSERT_TRUE(keys->press(accelerator));  // a press and its release
        ASSERT_TRUE(wait_for([&] { return count(line) >= 1; }));
        // The line appears at the press. The empty job on the loop gives the release its turn too,
        // so a second line from it would be counted in the next check.
        shell.on_main([] {});
        EXPECT_EQ(count(line), 1);
    }
    shell.log.clear();
    // Calls the handlers directly with a release, which leaves the fake out of it: an empty log
    // then shows that the handlers themselves ignore releases.
    shell.on_main([&] {
        sys::on_screenshot_shortcut(app(), "alt+KeyZ", ShortcutState::Released);
        sys::on_recording_shortcut(app(), "alt+KeyR", ShortcutState::Released);
        sys::on_open_main_shortcut(app(), "shift+control+KeyX", ShortcutState::Released);
    });
    EXPECT_TRUE(shell.log.lines().empty()) << ::testing::PrintToString(shell.log.lines());
}

TEST_F(Resident, OpenMainShortcutBringsMainBackUnlessForbidden) {
    // Only the boolean true forbids. The text "true" does not, so the window comes back in that
    // row.
    struct Case {
        const char* what;
        std::optional<fw::Json> forbidden;
        bool shown;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"false", false, true},
        {"true", true, false},
        {"text", "true", true},
    };
    shell.start();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.forbidden)
            set("forbidden", *c.forbidden);
        else
            shell.store->store()->remove("forbidden");
        // Hidden and minimised both, because the handler has to undo each of them and either alone
        // would leave the other unchecked.
        shell.on_main([&] {
            auto* main = shell.backend->window("main");
            main->hide();
            main->minimize();
        });
        shell.log.clear();
        shell.on_main([&] {
            sys::on_open_main_shortcut(app(), "shift+control+KeyX", ShortcutState::Pressed);
        });
        auto* main = shell.backend->window("main");
        EXPECT_EQ(main->is_visible(), c.shown);
        EXPECT_EQ(!main->is_minimized(), c.shown);
        EXPECT_EQ(shell.log.has("WARN [打开主窗口] 禁止操作"), !c.shown);
    }
}

// ---- tray -----------------------------------------------------------------------------------

TEST_F(Resident, TrayMenuHasThirteenItemsInFourGroupsAndKeepsSix) {
    shortcuts::register_global_shortcuts(app());
    auto menu = tray::build_tray_menu(app());
    ASSERT_TRUE(menu.ok());
    // Two separate answers: ok means the build did not fail, and a value means there is a menu to
    // show. A hidden tray icon gives the first without the second.
    ASSERT_TRUE(menu->has_value());
    struct Row {
        const char* id;  // null: a separator
        const char* text;
        const char* accelerator;
    };
    const Row rows[] = {
        {"open_main", "打开Kelvo", "Ctrl+Shift+X"},
        {"screenshot", "截图", "Alt+Z"},
        {"screen_recording", "录屏", "Alt+R"},
        {"scroll_screenshot", "长截图", ""},
        {"choose_wrap", "带壳截图", ""},
        {nullptr, nullptr, nullptr},
        {"shortcut", "快捷键设置", ""},
        {"auto_start", "开机自启动（已关闭）", ""},
        {nullptr, nullptr, nullptr},
        {"open_kl_web_i", "Kelvo官网", ""},
        {"open_nv_web_i", "NorvaneAI", ""},
        {"open_sk_web_i", "SorvikAI", ""},
        {nullptr, nullptr, nullptr},
        {"about", "关于", ""},
        {"feedback", "反馈", ""},
        {"quit", "退出", ""},
    };
    auto& entries = (*menu)->entries();
    // Thirteen items and three separators make sixteen rows. Fatal, since the loop indexes both
    // lists together.
    ASSERT_EQ(entries.size(), std::size(rows));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        if (!rows[i].id) {
            EXPECT_TRUE(entries[i].is_separator());
            continue;
        }
        ASSERT_FALSE(entries[i].is_separator());
        EXPECT_EQ(entries[i].item->id(), rows[i].id);
        // The start-at-login text reads as off because this test's config home is new and holds no
        // login item.
        EXPECT_EQ(entries[i].item->text(), rows[i].text);
        EXPECT_EQ(entries[i].item->accelerator(), rows[i].accelerator);
        EXPECT_TRUE(entries[i].item->enabled());
    }
    auto state = shell.state().lock();
    // The state keeps the very items of the menu. That is what lets the sync commands change a
    // visible label without building the menu again.
    EXPECT_EQ(*state->tray_open_main_item, (*menu)->find("open_main"));
    EXPECT_EQ(*state->tray_screenshot_item, (*menu)->find("screenshot"));
    EXPECT_EQ(*state->tray_recording_item, (*menu)->find("screen_recording"));
    EXPECT_EQ(*state->tray_scroll_screenshot_item, (*menu)->find("scroll_screenshot"));
    EXPECT_EQ(*state->tray_shortcut_item, (*menu)->find("shortcut"));
    EXPECT_EQ(*state->tray_auto_start_item, (*menu)->find("auto_start"));
}

// A value of another type, such as the text "true" or the number 1, leaves the icon visible.
TEST(TrayVisibility, OnlyTheBooleanTrueHidesTheIconAndTheItemsAreKeptAnyway) {
    struct Case {
        const char* what;
        std::optional<fw::Json> hide;
        bool hidden;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"false", false, false},
        {"text", "true", false},
        {"number", 1, false},
        {"true", true, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        if (c.hide) shell.store->store()->set("hide_status_bar_icon", *c.hide);
        // Switches capture off, so an empty label is expected below and no registration is needed
        // first.
        shell.store->store()->set("shortcut_screenshot", "");
        auto menu = tray::build_tray_menu(shell.handle());
        ASSERT_TRUE(menu.ok());
        EXPECT_EQ(menu->has_value(), !c.hidden);
        EXPECT_EQ(shell.log.has("INFO 托盘图标已设置为隐藏，跳过托盘创建"), c.hidden);
        auto state = shell.state().lock();
        // Checked for the hidden row as well: the items exist without a menu, so code that
        // relabels them later finds them either way.
        EXPECT_TRUE(state->tray_open_main_item && state->tray_screenshot_item &&
                    state->tray_recording_item && state->tray_scroll_screenshot_item &&
                    state->tray_auto_start_item && state->tray_shortcut_item);
        EXPECT_EQ(state->tray_screenshot_item.value()->accelerator(), "");
    }
}

// The mark needs Alt+Z in a stored list and a tip setting that is absent or true. Another
// conflict, a value that is not a list, or a tip of another type leaves the plain text.
TEST(TrayConflictMarker, RestsOnTheFirstCaptureDefaultAlone) {
    struct Case {
        const char* what;
        std::optional<fw::Json> tip;
        std::optional<fw::Json> conflicts;
        bool marked;
        std::optional<fw::Json> tip_after;
    } cases[] = {
        {"tip absent, Alt+Z among others", std::nullopt, fw::Json::array({"Alt+Z", "Ctrl+Alt+A"}),
         true, true},
        {"another default only", std::nullopt, fw::Json::array({"Shift+Alt+A"}), false,
         std::nullopt},
        {"tip switched off", false, fw::Json::array({"Alt+Z"}), false, false},
        {"no conflicts", true, fw::Json::array(), false, true},
        {"conflicts not a list", std::nullopt, fw::Json("Alt+Z"), false, std::nullopt},
        {"tip not a boolean", "yes", fw::Json::array({"Alt+Z"}), false, "yes"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        if (c.tip) shell.store->store()->set("show_shortcut_conflict_tip", *c.tip);
        if (c.conflicts) shell.store->store()->set("shortcut_conflicts", *c.conflicts);
        ASSERT_TRUE(tray::build_tray_menu(shell.handle()).ok());
        EXPECT_EQ(shell.state().lock()->tray_shortcut_item.value()->text(),
                  c.marked ? "快捷键设置（存在冲突）" : "快捷键设置");
        // Building the menu can write the setting: an absent tip becomes true when the mark is
        // shown, and stays absent when it is not. A stored value of the wrong type is left alone.
        EXPECT_EQ(shell.store->store()->get("show_shortcut_conflict_tip"), c.tip_after);
    }
}

TEST_F(Resident, AutoStartItemFollowsTheLoginItem) {
    ASSERT_TRUE(sys::init_autostart(app()).ok());
    ASSERT_TRUE(tray::build_tray_menu(app()).ok());
    EXPECT_EQ(shell.state().lock()->tray_auto_start_item.value()->text(), "开机自启动（已开启）");
    // Removes the entry behind the application's back. The rebuilt label has to change with it, so
    // it is read from the login item at each build.
    fs::remove(home.entry());
    ASSERT_TRUE(tray::build_tray_menu(app()).ok());
    EXPECT_EQ(shell.state().lock()->tray_auto_start_item.value()->text(), "开机自启动（已关闭）");
}

TEST_F(Resident, TrayIconBringsMainBackOnALeftReleaseOnly) {
    using K = fw::TrayIconEvent::Kind;
    using B = fw::TrayMouseButton;
    using S = fw::TrayButtonState;
    // Acting on the release alone makes one click count once, since the press of the same click
    // comes as an event of its own.
    struct Case {
        const char* what;
        K kind;
        B button;
        S state;
        bool forbidden;
        bool shown;
    } cases[] = {
        {"left release", K::Click, B::Left, S::Up, false, true},
        {"left press", K::Click, B::Left, S::Down, false, false},
        {"right release", K::Click, B::Right, S::Up, false, false},
        {"middle release", K::Click, B::Middle, S::Up, false, false},
        {"double click", K::DoubleClick, B::Left, S::Up, false, false},
        {"scroll", K::Scroll, B::Left, S::Up, false, false},
        {"left release while forbidden", K::Click, B::Left, S::Up, true, false},
    };
    shell.start();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        set("forbidden", c.forbidden);
        shell.on_main([&] {
            // Every row starts from a hidden and minimised window, otherwise a row that expects
            // nothing would see the window shown by the row before.
            auto* main = shell.backend->window("main");
            main->hide();
            main->minimize();
            fw::TrayIconEvent e;
            e.kind = c.kind;
            e.button = c.button;
            e.state = c.state;
            tray::on_tray_icon_event(app(), e);
        });
        auto* main = shell.backend->window("main");
        EXPECT_EQ(main->is_visible(), c.shown);
        EXPECT_EQ(main->is_focused() && !main->is_minimized(), c.shown);
    }
}

TEST_F(Resident, ForbiddenBlocksTheWindowItemsButNotAboutFeedbackOrQuit) {
    shell.start();
    // Runs the callback on the loop and returns when it has run, so results that need no further
    // work can be checked straight away.
    auto select = [&](const char* id) {
        shell.on_main([&] { tray::on_tray_menu_event(app(), fw::TrayMenuEvent{"tray-1", id}); });
    };
    set("forbidden", true);
    shell.on_main([&] { shell.backend->window("main")->hide(); });
    bool entry_before = fs::exists(home.entry());
    for (auto id : {"open_main", "auto_start", "shortcut", "choose_wrap", "scroll_screenshot"})
        select(id);
    // That something does not happen cannot be waited for with a condition, so a fixed time passes
    // and the loop is then given a turn before the checks.
    std::this_thread::sleep_for(300ms);
    shell.on_main([] {});
    EXPECT_FALSE(shell.backend->window("main")->is_visible());
    EXPECT_EQ(fs::exists(home.entry()), entry_before);
    // The key must not be written either: a blocked item changes neither the login item nor the
    // setting.
    EXPECT_EQ(get("auto_start"), std::nullopt);
    EXPECT_EQ(shell.backend->window("shortcut_window"), nullptr);
    EXPECT_EQ(shell.backend->window("choose_wrap_window"), nullptr);
    EXPECT_FALSE(shell.log.contains("scroll_screenshot") || shell.log.contains("长截图"));

    select("about");
    // These windows may appear after the callback has returned, hence the waiting, while the main
    // window is checked at once further down.
    EXPECT_TRUE(wait_for([&] { return shell.backend->window("about_window") != nullptr; }));
    select("feedback");
    EXPECT_TRUE(wait_for([&] { return shell.backend->window("feedback_window") != nullptr; }));

    set("forbidden", false);
    select("open_main");
    EXPECT_TRUE(shell.backend->window("main")->is_visible());
    select("auto_start");
    // With the block lifted the same item flips the login item, which also shows that the earlier
    // selection failed because of the setting and not because the item does nothing.
    EXPECT_EQ(fs::exists(home.entry()), !entry_before);
    select("quit");
    // Comes last because quitting ends the loop, and no further job can be run on it.
    EXPECT_TRUE(wait_for([&] { return shell.loop_done.load(); }));
    EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(Resident, CaptureItemWaitsForTheMenuToCloseBeforeTheOpenerRuns) {
    shell.start();
    const std::string opened = "开始执行截图操作";
    // Taken before the item is chosen, so the measured time includes the whole delay. Slow polling
    // can only lengthen it, which is why only a lower bound is checked.
    auto chosen = std::chrono::steady_clock::now();
    shell.on_main([&] {
        tray::on_tray_menu_event(app(), fw::TrayMenuEvent{"tray-1", "screenshot"});
    });
    ASSERT_TRUE(wait_for([&] { return shell.log.contains(opened); }));
    EXPECT_GE(std::chrono::steady_clock::now() - chosen, 350ms);
}

TEST_F(Resident, UnknownMenuItemIsPrintedAndNothingElse) {
    ::testing::internal::CaptureStdout();
    // Called directly on a shell that is not started; an unknown id needs no loop. The message
    // goes to standard output and not to the log, so both are checked.
    tray::on_tray_menu_event(app(), fw::TrayMenuEvent{"tray-1", "bogus"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "menu item bogus not handled\n");
    EXPECT_TRUE(shell.log.lines().empty());
}

// ---- start at login -------------------------------------------------------------------------

TEST(StartAtLogin, StartupAppliesTheStoredSettingToTheLoginItem) {
    // The lines are the complete log of the call, in order. Disabling with no entry there is
    // reported like a real disabling, not as an error.
    struct Case {
        const char* what;
        std::optional<fw::Json> stored;
        bool left_over;
        bool entry_after;
        std::vector<std::string> lines;
    } cases[] = {
        {"first start",
         std::nullopt,
         false,
         true,
         {"INFO auto_start: true", "INFO Auto start enabled"}},
        {"switched off with an entry left over",
         false,
         true,
         false,
         {"INFO auto_start: false", "INFO Auto start disabled"}},
        {"switched off, nothing left over",
         false,
         false,
         false,
         {"INFO auto_start: false", "INFO Auto start disabled"}},
        {"not a boolean keeps the default",
         "no",
         false,
         true,
         {"INFO auto_start: true", "INFO Auto start enabled"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the shell so that the plug-in writes into this row's own folder, and
        // destroyed after it.
        ConfigHome own;
        Shell local;
        if (c.stored) local.store->store()->set("auto_start", *c.stored);
        if (c.left_over) own.leave_entry();
        ASSERT_TRUE(sys::init_autostart(local.handle()).ok());
        EXPECT_EQ(fs::exists(own.entry()), c.entry_after);
        if (c.entry_after) {
            // The line break is part of the search, so the argument must be the last one on its
            // line.
            EXPECT_NE(read_file(own.entry()).find(" --autostart\n"), std::string::npos)
                << read_file(own.entry());
        }
        EXPECT_EQ(local.log.lines(), c.lines);
    }
}

TEST_F(Resident, StartupGoesOnWhenTheLoginItemCannotBeWritten) {
    // A plain file now has the name of the folder, so the entry cannot be created.
    home.block_folder();
    // The failed login item is only logged; the call itself succeeds and the start goes on.
    ASSERT_TRUE(sys::init_autostart(app()).ok());
    EXPECT_TRUE(shell.log.contains("ERROR Failed auto start enable: "));
    // A second call in the same shell fails at the plug-in instead, and that failure is returned
    // to the caller, unlike the one above.
    auto again = sys::init_autostart(app());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().rfind("Failed to initialize autostart plugin", 0), 0u) << again.error();
}

TEST_F(Resident, SwitchFollowsTheLoginItemNotTheKey) {
    ASSERT_TRUE(sys::init_autostart(app()).ok());
    ASSERT_TRUE(tray::build_tray_menu(app()).ok());
    // The lock ends with this statement and only the item is kept, so the command can lock the
    // state later. The same item is read after each switch, without a rebuilt menu.
    auto item = shell.state().lock()->tray_auto_start_item.value();
    struct Step {
        const char* what;
        bool entry_before;
        bool entry_after;
        const char* text;
    } steps[] = {
        {"on to off", true, false, "开机自启动（已关闭）"},
        {"off to on", false, true, "开机自启动（已开启）"},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(fs::exists(home.entry()), s.entry_before);
        // Events add up over the test, so each step compares with the number seen just before its
        // switch.
        std::size_t synced = events("sync_setting").size();
        auto a = shell.call("switch_auto_start");
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        EXPECT_EQ(fs::exists(home.entry()), s.entry_after);
        EXPECT_EQ(get("auto_start"), fw::Json(s.entry_after));
        EXPECT_EQ(item->text(), s.text);
        EXPECT_EQ(events("sync_setting").size(), synced + 1);
    }
    {
        SCOPED_TRACE("key says on, login item is gone");
        // The last step stored true, and now the file is gone. A switch that went by the key would
        // turn it off; going by the login item it turns on, so the file must be back and the key
        // still true.
        fs::remove(home.entry());
        EXPECT_TRUE(shell.call("switch_auto_start").ok);
        EXPECT_TRUE(fs::exists(home.entry()));
        EXPECT_EQ(get("auto_start"), fw::Json(true));
        EXPECT_EQ(item->text(), "开机自启动（已开启）");
    }
    EXPECT_EQ(count_starting("ERROR"), 0);
}

TEST_F(Resident, FailedSwitchShowsWhatTheLoginItemReallyIs) {
    ASSERT_TRUE(sys::init_autostart(app()).ok());
    ASSERT_TRUE(tray::build_tray_menu(app()).ok());
    fs::remove(home.entry());
    // fs::remove takes away a folder only when it is empty, so the entry goes first and its folder
    // second. The blocking file can then use the name.
    fs::remove(home.entry().parent_path());
    home.block_folder();
    shell.log.clear();
    EXPECT_TRUE(shell.call("switch_auto_start").ok);
    EXPECT_FALSE(fs::exists(home.entry()));
    EXPECT_TRUE(shell.log.contains("ERROR Failed auto start enable: "));
    // The switch wanted on but could not write the entry, so the setting and the label show off,
    // as the login item really is. The command still succeeds and sends its event.
    EXPECT_EQ(get("auto_start"), fw::Json(false));
    EXPECT_EQ(shell.state().lock()->tray_auto_start_item.value()->text(), "开机自启动（已关闭）");
    EXPECT_EQ(events("sync_setting").size(), 1u);
}

TEST_F(Resident, ToggleTrayIconStoresTheChoiceAndTellsTheSettingsPage) {
    // Hiding comes first and showing second, so the second pass proves that an existing value is
    // replaced.
    for (bool hide : {true, false}) {
        SCOPED_TRACE(hide);
        auto a = shell.call("toggle_tray_icon", fw::Json{{"hide", hide}});
        EXPECT_TRUE(a.ok);
        EXPECT_TRUE(a.value.is_null());
        EXPECT_EQ(get("hide_status_bar_icon"), fw::Json(hide));
        auto told = events("tray_setting_changed");
        ASSERT_FALSE(told.empty());
        // The last event is the one of this pass, as those of earlier passes stay in the list.
        EXPECT_EQ(told.back().payload, fw::Json(hide));
        EXPECT_EQ(told.back().target, std::optional<std::string>("main"));
    }
    // From here on saving fails. Unlike the failed login item, this error reaches the caller, with
    // the key named in front of the reason.
    shell.store->store()->fail_save = "disk full";
    auto a = shell.call("toggle_tray_icon", fw::Json{{"hide", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Failed to save hide_status_bar_icon: disk full");
}

}  // namespace
