// Start at login through the XDG autostart entry: what enable writes, how disable and the state
// query read the entry, and the quoting of the command line.
#include "plugins/autostart.hpp"

#include <gtest/gtest.h>

#include "fakes/plugin_harness.hpp"

using fw::Json;
using kelvo::testing::PluginApp;
using kelvo::testing::Profile;
using kelvo::testing::read_file;
namespace fs = std::filesystem;

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
    Profile profile;
    PluginApp app{fw::Builder()};
    app.start();
    auto owned = fw::plugins::autostart_plugin({"--autostart"});
    auto* autostart = owned.get();
    // The set-up sequence adds the plug-in while the program runs.
    ASSERT_TRUE(app.handle().add_plugin(std::move(owned)));
    auto entry =
        profile.root() / ".config" / "autostart" / (std::string(Profile::kIdentifier) + ".desktop");

    EXPECT_EQ(autostart->is_enabled().value_or(true), false);
    ASSERT_TRUE(autostart->enable());
    std::string text = read_file(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Plugin Test\n"), std::string::npos) << text;
    auto exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=" + fw::plugins::desktop_exec_value({exe, "--autostart"}) + "\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(autostart->is_enabled().value_or(false));
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

    // Pages reach the same three operations.
    EXPECT_EQ(app.ok("main", "plugin:autostart|is_enabled", Json::object()), true);
    app.ok("main", "plugin:autostart|disable", Json::object());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(app.ok("main", "plugin:autostart|is_enabled", Json::object()), false);
    app.ok("main", "plugin:autostart|disable", Json::object());  // nothing to remove: fine
    app.ok("main", "plugin:autostart|enable", Json::object());
    EXPECT_TRUE(fs::exists(entry));

    // An entry that the desktop hides does not start the program.
    std::ofstream(entry, std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
    EXPECT_EQ(autostart->is_enabled().value_or(true), false);
}

TEST(Autostart, ExecValuesAreQuotedAsDesktopEntriesRequire) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"/opt/kelvo/kelvo-screenshot", "--autostart"}, "/opt/kelvo/kelvo-screenshot --autostart"},
        {{"/home/a b/kelvo", "--autostart"}, R"("/home/a b/kelvo" --autostart)"},
        {{"/x/$HOME`id`", "a\"b"}, R"("/x/\\$HOME\\`id\\`" "a\\"b")"},
        {{"/x/back\\slash"}, R"("/x/back\\\\slash")"},
        {{"/x/100%"}, "/x/100%%"},
        {{"/x", ""}, R"(/x "")"},
        {{"/x", "two\nlines"}, R"(/x "two\nlines")"},
    };
    for (auto& [argv, want] : cases) EXPECT_EQ(fw::plugins::desktop_exec_value(argv), want) << want;
}
