// The feedback record: its exact text, the timestamp's fraction and offset rules, the quoted
// form of the reasons, and appends to a real file.
#include "feedback_record.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fakes/profile.hpp"

namespace {

namespace fakes = kelvo::fakes;

namespace fs = std::filesystem;
using exit_survey::LocalTime;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FeedbackRecord, TimestampsWriteTheFewestFractionDigitsAndTheOffsetInMinutes) {
    struct Case {
        long nanos;
        long offset;
        const char* expected;
    };
    const Case cases[] = {
        {0, 8 * 3600, "2026-12-16T09:05:03+08:00"},
        {0, 0, "2026-12-16T09:05:03+00:00"},
        {123000000, 0, "2026-12-16T09:05:03.123+00:00"},
        {100000, 0, "2026-12-16T09:05:03.000100+00:00"},
        {123456000, 0, "2026-12-16T09:05:03.123456+00:00"},
        {123456789, 0, "2026-12-16T09:05:03.123456789+00:00"},
        {1, 0, "2026-12-16T09:05:03.000000001+00:00"},
        {0, -(3 * 3600 + 30 * 60), "2026-12-16T09:05:03-03:30"},
        // Offsets with seconds (old local mean times) round to the nearest minute.
        {0, 19 * 60 + 32, "2026-12-16T09:05:03+00:20"},
        {0, -(19 * 60 + 29), "2026-12-16T09:05:03-00:19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        LocalTime t{2026, 12, 16, 9, 5, 3, c.nanos, c.offset};
        EXPECT_EQ(exit_survey::rfc3339(t), c.expected);
    }
}

TEST(FeedbackRecord, LocalTimeTakesTheClockAndTheZone) {
    struct ZoneBack {
        ~ZoneBack() { ::tzset(); }
    } zone_back;
    fakes::Profile profile("exit-survey-tz");
    profile.set("TZ", "Asia/Shanghai");
    ::tzset();
    using namespace std::chrono;
    const auto when =
        sys_days{year{2026} / 12 / 16} + hours{1} + minutes{5} + seconds{3} + milliseconds{40};
    EXPECT_EQ(exit_survey::rfc3339(exit_survey::local_time(when)), "2026-12-16T09:05:03.040+08:00");
    profile.set("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(exit_survey::rfc3339(exit_survey::local_time(when)), "2026-12-16T01:05:03.040+00:00");
}

TEST(FeedbackRecord, ReasonsAreListedInQuotedForm) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"用户选择跳过反馈", "\"用户选择跳过反馈\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
        {std::string("nul\0x", 5), "\"nul\\0x\""},
        {"bell\x07", "\"bell\\u{7}\""},
        {"e\xcc\x81", "\"e\\u{301}\""},     // a combining acute accent
        {"\xe2\x80\x8b", "\"\\u{200b}\""},  // zero-width space
        {"bug 较多 ✓ ü", "\"bug 较多 ✓ ü\""},
        {"bad\xff", "\"bad\\xff\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(exit_survey::reason_list({c.text}), "[" + c.expected + "]");
    }
    EXPECT_EQ(exit_survey::reason_list({}), "[]");
    EXPECT_EQ(exit_survey::reason_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
}

TEST(FeedbackRecord, ARecordIsFiveLabelledLinesAndTwoEmptyOnes) {
    LocalTime t{2026, 12, 16, 9, 5, 3, 0, 8 * 3600};
    EXPECT_EQ(exit_survey::feedback_record({{"用户选择跳过反馈"}, "", "", ""}, t),
              "[2026-12-16T09:05:03+08:00] 卸载反馈:\n"
              "原因: [\"用户选择跳过反馈\"]\n"
              "详细说明: \n"
              "联系方式类型: \n"
              "联系方式: \n\n\n");
    // Values go in as received; a line feed makes the record longer.
    EXPECT_EQ(exit_survey::feedback_record({{}, "two\nlines", "邮箱", "a@b.c"}, t),
              "[2026-12-16T09:05:03+08:00] 卸载反馈:\n"
              "原因: []\n"
              "详细说明: two\nlines\n"
              "联系方式类型: 邮箱\n"
              "联系方式: a@b.c\n\n\n");
}

TEST(FeedbackRecord, RecordsAreAppendedAndTheFileIsNeverRewritten) {
    fakes::Profile profile("exit-survey-record");
    const auto when = std::chrono::system_clock::now();
    const fs::path file = profile.root / "uninstall_feedback.txt";
    ASSERT_TRUE(exit_survey::append_feedback_record(profile.root, {{"a"}, "", "", ""}, when));
    const std::string first = read_all(file);
    EXPECT_EQ(first,
              exit_survey::feedback_record({{"a"}, "", "", ""}, exit_survey::local_time(when)));
    ASSERT_TRUE(exit_survey::append_feedback_record(profile.root, {{"b"}, "", "", ""}, when));
    EXPECT_EQ(read_all(file), first + exit_survey::feedback_record({{"b"}, "", "", ""},
                                                                   exit_survey::local_time(when)));

    // A folder where the file cannot be made: no record, and nothing else happens.
    EXPECT_FALSE(
        exit_survey::append_feedback_record(profile.root / "missing", {{"c"}, "", "", ""}, when));
}

// Whatever stands at the record's name instead of a regular file is refused at once, and left
// as it was: a link is not followed (it could lead into any file of the user's), a FIFO is not
// waited on, a folder is not written into.
TEST(FeedbackRecord, OnlyARegularFileReceivesTheRecord) {
    fakes::Profile profile("exit-survey-planted");
    const auto when = std::chrono::system_clock::now();
    const fs::path file = profile.root / "uninstall_feedback.txt";
    const fs::path victim = profile.root / "victim.txt";
    const struct {
        const char* what;
        std::function<void()> plant;
        std::function<void()> unchanged;
    } cases[] = {
        {"a link to a file",
         [&] {
             std::ofstream(victim) << "precious\n";
             fs::create_symlink(victim, file);
         },
         [&] { EXPECT_EQ(read_all(victim), "precious\n"); }},
        {"a dangling link", [&] { fs::create_symlink(profile.root / "made.txt", file); },
         [&] { EXPECT_FALSE(fs::exists(profile.root / "made.txt")); }},
        {"a FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         [&] { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file))); }},
        {"a folder", [&] { fs::create_directory(file); }, [&] { EXPECT_TRUE(fs::is_empty(file)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(exit_survey::append_feedback_record(profile.root, {{"a"}, "", "", ""}, when));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        c.unchanged();
        std::error_code ec;
        fs::remove(file, ec);
        fs::remove(victim, ec);
    }

    // A FIFO that someone reads: opened at once, and refused all the same (nothing is written).
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(exit_survey::append_feedback_record(profile.root, {{"a"}, "", "", ""}, when));
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

TEST(FeedbackRecord, TheRecordLivesInTheHomeFolderElseTheCurrentOne) {
    fakes::Profile profile("exit-survey-home");
    EXPECT_EQ(exit_survey::feedback_folder(), profile.root);
}

}  // namespace
