// setup_wizard's command line: the worked example line for line, the joining of quoted
// arguments, which option value wins, and the exact matching of switches.
#include "launch_options.hpp"

#include <gtest/gtest.h>

namespace {

using namespace setup_wizard;
using Args = std::vector<std::string>;

TEST(LaunchOptions, WorkedExamplePrintsItsLines) {
    // The program's own path at index 0 stays in the list, so the walk prints it as argument 0 and
    // the options start at index 1.
    const Args raw = {"setup_wizard.exe", "--version", "1.2.2", "--nsis-exe", "setup.exe"};
    const auto normalised = normalise_arguments(raw);
    const auto parsed = parse_options(normalised);
    // The walk lines are gathered while parse_options goes through the arguments, and the report
    // is built from its result afterwards. Joined in that order they give seven walk lines
    // followed by eight report lines.
    Args lines = parsed.walk_lines;
    for (auto& line : argument_report(parsed, raw, normalised)) lines.push_back(line);
    // An option reads the argument after it without consuming it: 1.2.2 becomes the version at
    // index 1 and is walked again as argument 2.
    const Args expected = {
        "解析参数 0: 'setup_wizard.exe'",
        "解析参数 1: '--version'",
        "  找到版本号: 1.2.2",
        "解析参数 2: '1.2.2'",
        "解析参数 3: '--nsis-exe'",
        "  找到NSIS可执行文件: setup.exe",
        "解析参数 4: 'setup.exe'",
        "接收到的参数:",
        "  版本号: Some(\"1.2.2\")",
        "  NSIS目录: None",
        "  NSIS可执行文件: Some(\"setup.exe\")",
        "  注册表安装路径: None",
        "  注册表显示版本: None",
        "  原始命令行参数: [\"setup_wizard.exe\", \"--version\", \"1.2.2\", \"--nsis-exe\", "
        "\"setup.exe\"]",
        "  标准化后的参数: [\"setup_wizard.exe\", \"--version\", \"1.2.2\", \"--nsis-exe\", "
        "\"setup.exe\"]",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(parsed.options.version, "1.2.2");
    EXPECT_EQ(parsed.options.nsis_exe, std::filesystem::path("setup.exe"));
}

TEST(LaunchOptions, QuotedArgumentsAreJoined) {
    const struct {
        const char* name;
        Args raw;
        Args normalised;
    } cases[] = {
        {"two words", {"p", "\"D:\\My", "Tools\""}, {"p", "D:\\My Tools"}},
        {"doubled quotes", {"p", "\"\"abc\"\""}, {"p", "abc"}},
        {"lone quote", {"p", "\""}, {"p", ""}},
        {"never closed", {"p", "\"abc", "def"}, {"p", "\"abc", "def"}},
        {"inner quote stays", {"p", "\"a", "\"b\""}, {"p", "a \"b"}},
        {"closing quote only", {"p", "abc\""}, {"p", "abc\""}},
        {"three words", {"p", "\"a", "b", "c\"", "d"}, {"p", "a b c", "d"}},
    };
    // An argument that opens with a quote is joined by single spaces with the following ones up to
    // the first that ends with a quote, and the quotes at both ends are then cut. If no argument
    // closes the quote, the pieces stay separate and keep their characters. A quote inside the
    // joined text stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalise_arguments(c.raw), c.normalised);
    }
}

TEST(LaunchOptions, WhichValueWins) {
    const struct {
        const char* name;
        Args args;
        // nsis_exe is the installer the options finally name, whichever switch gave it. report_exe
        // is what --nsis-exe alone gave, so it stays empty when the path came from
        // --nsis-installer.
        std::optional<std::string> nsis_exe, version, nsis_dir, report_exe;
    } cases[] = {
        {"first installer wins",
         {"p", "--nsis-installer", "A", "--nsis-installer", "B"},
         "A",
         {},
         {},
         {}},
        {"exe over installer", {"p", "--nsis-installer", "A", "--nsis-exe", "B"}, "B", {}, {}, "B"},
        {"exe over installer, other order",
         {"p", "--nsis-exe", "B", "--nsis-installer", "A"},
         "B",
         {},
         {},
         "B"},
        {"last exe wins", {"p", "--nsis-exe", "B", "--nsis-exe", "C"}, "C", {}, {}, "C"},
        {"option last has no value", {"p", "--version"}, {}, {}, {}, {}},
        {"value is an option name",
         {"p", "--version", "--nsis-dir", "X"},
         {},
         "--nsis-dir",
         "X",
         {}},
        {"other letter case", {"p", "--Version", "1", "/s", "/Silent", "/update"}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_options(c.args);
        // The path is turned into text so that an absent option and a present one compare directly
        // with the optional string of the case.
        const auto exe = parsed.options.nsis_exe ? std::optional(parsed.options.nsis_exe->string())
                                                 : std::nullopt;
        EXPECT_EQ(exe, c.nsis_exe);
        EXPECT_EQ(parsed.options.version, c.version);
        EXPECT_EQ(parsed.nsis_dir, c.nsis_dir);
        EXPECT_EQ(parsed.nsis_exe_option, c.report_exe);
    }
    // Here --version takes --nsis-dir as its value, and the walk still handles --nsis-dir at index
    // 2, which takes X.
    const auto parsed = parse_options({"p", "--version", "--nsis-dir", "X"});
    EXPECT_EQ(parsed.walk_lines,
              (Args{"解析参数 0: 'p'", "解析参数 1: '--version'", "  找到版本号: --nsis-dir",
                    "解析参数 2: '--nsis-dir'", "  找到NSIS目录: X", "解析参数 3: 'X'"}));
}

TEST(LaunchOptions, SwitchesMatchWholeArgumentsExactly) {
    const struct {
        Args raw;
        bool silent, update;
    } cases[] = {
        {{"p", "/S"}, true, false},
        {{"p", "/silent", "/UPDATE"}, true, true},
        {{"p", "/UPDATE", "/INSTALL"}, false, true},
        {{"p", "/s", "/Silent", "/update", "/S=1", "--/S"}, false, false},
        {{"/S"}, true, false},  // the program's own path is compared too
    };
    // The switches are looked for in the raw arguments, without the joining of quoted ones.
    // /INSTALL sets neither flag.
    for (const auto& c : cases) {
        const auto s = find_switches(c.raw);
        EXPECT_EQ(s.silent, c.silent) << c.raw.back();
        EXPECT_EQ(s.update, c.update) << c.raw.back();
    }
}

}  // namespace
