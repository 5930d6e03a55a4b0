// The registry stand-in: key files below the two hives, value types, and names that must not
// leave the hive.
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace reg = kelvo::platform::registry;

// Gives each test an empty pair of hives in a temporary folder. The process id in its name keeps
// test processes running side by side apart.
class Registry : public ::testing::Test {
  protected:
    // Clearing first drops what a run with the same process id left if it ended before TearDown.
    // The hive folders are not created here; key() makes them on demand.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kelvo-registry-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        roots_ = {root_ / "machine", root_ / "user"};
    }
    void TearDown() override { fs::remove_all(root_); }

    // The file is placed with reg::key_file, so the tests hold no path rules of their own. The
    // temporary stream closes at the end of its statement, so the JSON is on disk before a test
    // reads it.
    void key(reg::Hive hive, const std::string& path, const std::string& json) {
        const auto file = reg::key_file(roots_.of(hive), path);
        ASSERT_TRUE(file);
        fs::create_directories(file->parent_path());
        std::ofstream(*file, std::ios::binary) << json;
    }

    fs::path root_;
    reg::Roots roots_;
};

constexpr const char* kKey = "SOFTWARE\\kelvoscreenshot\\KelvoAI截图";

TEST_F(Registry, ValueTypes) {
    key(reg::Hive::current_user, kKey, R"({
        "": {"type": "REG_SZ", "data": "/opt/KelvoAI截图\u0000\u0000"},
        "Expand": {"type": "REG_EXPAND_SZ", "data": "$HOME/x"},
        "Multi": {"type": "REG_MULTI_SZ", "data": ["a", "", "b"]},
        "Empty": {"type": "REG_SZ", "data": ""},
        "Number": {"type": "REG_DWORD", "data": 5},
        "Mistyped": {"type": "REG_SZ", "data": 5},
        "NoType": {"data": "x"}
    })");
    // An empty text and a missing value are different results. The list "a", "", "b" joins to
    // "a\n\nb", keeping its empty entry, and "multi" finds nothing because case counts.
    const struct {
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        {"", "/opt/KelvoAI截图"}, {"Expand", "$HOME/x"},
        {"Multi", "a\n\nb"},      {"Empty", ""},
        {"Number", std::nullopt}, {"Mistyped", std::nullopt},
        {"NoType", std::nullopt}, {"Missing", std::nullopt},
        {"multi", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reg::read_string(roots_, reg::Hive::current_user, kKey, c.name), c.text);
    }
    EXPECT_EQ(reg::read_string(roots_, reg::Hive::local_machine, kKey, ""), std::nullopt);
}

TEST_F(Registry, UnreadableKeysAreMissing) {
    key(reg::Hive::local_machine, "A\\NotJson", "{");
    key(reg::Hive::local_machine, "A\\Array", R"([1])");
    // An ordinary literal, since a raw string would write the four characters \xFF instead of the
    // byte.
    key(reg::Hive::local_machine, "A\\BadUtf8",
        "{\"x\": {\"type\": \"REG_SZ\", \"data\": \"\xFF\"}}");
    for (const char* k : {"A\\NotJson", "A\\Array", "A\\BadUtf8", "A\\Missing"})
        EXPECT_EQ(reg::read_string(roots_, reg::Hive::local_machine, k, "x"), std::nullopt) << k;
    // A folder sits exactly where the key's file would be, so the path exists but holds no JSON.
    fs::create_directories(root_ / "machine" / "A" / "Folder.key");
    EXPECT_EQ(reg::read_string(roots_, reg::Hive::local_machine, "A\\Folder", "x"), std::nullopt);
}

TEST_F(Registry, KeyPathsStayInsideTheHive) {
    EXPECT_EQ(reg::key_file("/h", "SOFTWARE\\a b\\KelvoAI截图"),
              fs::path("/h/SOFTWARE/a b/KelvoAI截图.key"));
    // Splitting at backslashes leaves an empty part in "A\\\\B", "\\A" and "A\\"; those are
    // refused like dot parts and a forward slash, not normalised.
    for (const char* bad : {"", "A\\\\B", "A\\..\\B", "..", "A\\.", "A/B", "\\A", "A\\"})
        EXPECT_EQ(reg::key_file("/h", bad), std::nullopt) << bad;
    // With an empty root the result would be relative to the working directory.
    EXPECT_EQ(reg::key_file("", "A"), std::nullopt);
}

}  // namespace
