// The logging plug-in's page records: one line each, whatever the page puts in them, and a
// bounded share of the log.
#include "plugins/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "fakes/plugin_harness.hpp"

using fw::Json;
using kelvo::testing::PluginApp;
using kelvo::testing::Profile;
using kelvo::testing::read_file;
namespace fs = std::filesystem;

namespace {

// Splits at "\n" alone, so a bare "\r" stays inside its line. The newline that ends the text adds
// no empty last element: "a\nb\n" gives two lines, which lets the tests count records with size().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct LogApp {
    Profile profile;
    std::optional<PluginApp> app;

    explicit LogApp(fw::plugins::LogOptions options = {}) {
        fw::Builder b;
        b.plugin(fw::plugins::log_plugin(std::move(options)));
        app.emplace(std::move(b));
        app->start();
    }
    // Logging is reached through free functions, not through the app, so its state is reset
    // separately, once the app has stopped, to give the next test a fresh start.
    ~LogApp() {
        app->stop();
        fw::log::reset();
    }
    fs::path file() const { return fw::log::file_path(); }
    void page(const std::string& message) {
        app->ok("main", "plugin:log|log", {{"level", 1}, {"message", message}});
    }
};

}  // namespace

TEST(LogPlugin, APageRecordIsOneLineAndCannotForgeOthers) {
    LogApp a;
    a.page("first\n[2020-01-01 00:00:00] [ERROR] forged\r\nthird\x1b[2J end");
    a.page("plain \\n text");
    auto lines = lines_of(read_file(a.file()));
    ASSERT_EQ(lines.size(), 2u) << read_file(a.file());
    // The dot matches neither "\r" nor "\n", so a carriage return that got through unescaped fails
    // the match.
    const std::regex shape(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[ERROR\] .*$)");
    for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, shape)) << l;
    EXPECT_TRUE(lines[0].ends_with(
        "[ERROR] first\\n[2020-01-01 00:00:00] [ERROR] forged\\r\\nthird\\x1b[2J end"))
        << lines[0];
    // A backslash of the page's own stays distinguishable from an escape.
    EXPECT_TRUE(lines[1].ends_with("[ERROR] plain \\\\n text")) << lines[1];
}

TEST(LogPlugin, PagesWriteBoundedRecordsWithinABudget) {
    fw::plugins::LogOptions options;
    options.max_page_record_bytes = 100;
    options.page_budget_bytes = 1000;
    LogApp a(options);
    a.page(std::string(500, 'a'));
    auto first = lines_of(read_file(a.file()));
    ASSERT_EQ(first.size(), 1u);
    // With a limit of 100 bytes, 500 - 100 = 400 are reported as left out.
    EXPECT_NE(first[0].find(std::string(100, 'a') + " ... (400 bytes left out)"), std::string::npos)
        << first[0];
    EXPECT_EQ(first[0].find(std::string(101, 'a')), std::string::npos);
    // A character is never cut in two.
    a.page(std::string(99, 'b') + "\xe6\x88\xaa");
    // 99 + 3 = 102 bytes exceed the limit, and a cut at 100 would keep one byte of the three-byte
    // character. The whole character goes, so 3 bytes are reported, not 2.
    EXPECT_NE(read_file(a.file()).find(std::string(99, 'b') + " ... (3 bytes left out)"),
              std::string::npos);
    // Fifty records of 48 or 49 bytes come to 2440 bytes, well past the budget of 1000, so the
    // last one cannot fit.
    for (int i = 0; i < 50; ++i) a.page("record " + std::to_string(i) + std::string(40, '.'));
    const std::string text = read_file(a.file());
    EXPECT_NE(text.find("their further records are left out"), std::string::npos) << text;
    EXPECT_EQ(text.find("record 49"), std::string::npos);
    // The messages of the pages' lines stay within the budget.
    std::size_t page_bytes = 0;
    // 30 is the length of the prefix, 21 + 1 + 7 + 1 for the bracketed time, a space, "[ERROR]"
    // and a space. The notice about the spent budget is not counted.
    for (auto& l : lines_of(text))
        if (l.find("further records") == std::string::npos) page_bytes += l.size() - 30;
    EXPECT_LE(page_bytes, 1000u);
    // Native records are not the pages' budget.
    base::log::error("t", "native after the budget");
    EXPECT_NE(read_file(a.file()).find("native after the budget"), std::string::npos);
}
