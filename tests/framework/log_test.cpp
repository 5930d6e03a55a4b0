// The logger: line format, level filter, file placement and size rule, whole lines under threads.
#include "fw/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using base::log::Level;

// Reads the bytes unchanged, so line ends and sizes can be compared exactly. A file that cannot be
// opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final line end starts no further line: "a\nb\n" gives two entries. Text after the last line
// end still counts as a line, so a cut-off record would show up.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets TZ for one test; localtime_r only rereads it after tzset().
class ScopedTimeZone {
  public:
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned. TZ belongs to the whole process, so no other thread should be using local time
    // during the change.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        // A variable that was unset must be removed again, since an empty TZ is not the same as
        // none.
        if (old_) {
            ::setenv("TZ", old_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Holds nothing if TZ was not set before.
    std::optional<std::string> old_;
};

// Gives each test its own temporary folder. The logger is one per process, so TearDown resets it
// to keep one test's configuration from reaching the next.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "kelvo-log-test-XXXXXX").string();
        // mkdtemp replaces the X characters in the string's own buffer, so templ holds the real
        // folder name only after this call.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        // The reset comes first because the configured callbacks may refer to locals of the test
        // body, which are gone by now. It also ends logging before the folder is removed.
        fw::log::reset();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the teardown.
        fs::remove_all(dir_, ec);
    }

    // A logger writing to <dir>/logs/app.log and nowhere else.
    fw::log::Config file_config() const {
        // The folder is only named here, not created; tests that need something in it before init
        // make it themselves.
        fw::log::Config c;
        c.to_stdout = false;
        c.folder = dir_ / "logs";
        c.file_name = "app.log";
        return c;
    }

    fs::path dir_;
};

TEST_F(LogTest, LineFormatWithFixedClock) {
    // POSIX zone strings count hours west of UTC, so their sign is reversed: "<+0530>-5:30" is
    // ahead of UTC, and 18:29:59 becomes 23:59:59. "<-10>10" is ten hours behind, which takes
    // 09:04:07 back to 23:04:07 the day before.
    struct Case {
        const char* tz;
        std::time_t t;
        Level level;
        const char* message;
        const char* line;
    };
    // 1741165447 is 2025-03-05 09:04:07 UTC; 1741199399 is 18:29:59 UTC that day, one second
    // before midnight at UTC+05:30.
    const Case cases[] = {
        {"UTC0", 1741165447, Level::Info, "开始初始化下载资源...",
         "[2025-03-05 09:04:07] [INFO] 开始初始化下载资源..."},
        {"UTC0", 1741165447, Level::Warn, "w", "[2025-03-05 09:04:07] [WARN] w"},
        {"UTC0", 1741165447, Level::Error, "", "[2025-03-05 09:04:07] [ERROR] "},
        {"UTC0", 0, Level::Info, "epoch", "[1970-01-01 00:00:00] [INFO] epoch"},
        {"<+0530>-5:30", 1741199399, Level::Info, "before", "[2025-03-05 23:59:59] [INFO] before"},
        {"<+0530>-5:30", 1741199400, Level::Info, "after", "[2025-03-06 00:00:00] [INFO] after"},
        {"<-10>10", 1741165447, Level::Info, "west", "[2025-03-04 23:04:07] [INFO] west"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ScopedTimeZone tz(c.tz);
        std::vector<std::string> sunk;
        auto config = file_config();
        // The clock copies the time out of the case, so the stamp depends on the case and TZ
        // alone.
        config.now = [t = c.t] { return t; };
        config.extra_sink = [&](const base::log::Record&, std::string_view line) {
            sunk.emplace_back(line);
        };
        // Every case logs to the same path, and init appends to a small existing file. Removing it
        // first leaves exactly one line to compare.
        fs::remove(dir_ / "logs" / "app.log");
        ASSERT_TRUE(fw::log::init(config).ok());
        base::log::write(c.level, "nv_screenshot_lib::setup::init_resource", c.message);
        // The file gets the line with a line end, while the extra sink below gets it without one.
        // The target passed to write appears in neither.
        EXPECT_EQ(read_file(dir_ / "logs" / "app.log"), std::string(c.line) + "\n");
        EXPECT_EQ(sunk, std::vector<std::string>{c.line});
    }
}

TEST_F(LogTest, RealClockLineShapeAndStdoutBeforeFile) {
    auto config = file_config();
    config.to_stdout = true;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(fw::log::init(config).ok());
    base::log::info("nv_screenshot_lib", "started {} of {}", 1, 2);
    base::log::warn("nv_screenshot_lib", "careful");
    // Captured output can be fetched once and capturing ends here, so both records are written
    // before this.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, read_file(fw::log::file_path()));
    const auto lines = split_lines(out);
    ASSERT_EQ(lines.size(), 2u);
    // The clock is real in this test, so only the shape of the stamp can be checked, not its
    // value.
    const std::regex shape(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[(INFO|WARN)\] .*)");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("] [INFO] started 1 of 2")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("] [WARN] careful")) << lines[1];
    EXPECT_EQ(lines[0].find("nv_screenshot_lib"), std::string::npos) << "target is not printed";
}

TEST_F(LogTest, DebugAndTraceFormatNothing) {
    std::atomic<int> formatted{0};
    std::atomic<int> sunk{0};
    auto config = file_config();
    // Counts the calls and leaves the formatting to the default. A count of zero then shows that a
    // filtered record is dropped before any line is built, not merely left unwritten.
    config.format = [&](const base::log::Record& r, const std::tm& tm) {
        ++formatted;
        return fw::log::default_line_format(r, tm);
    };
    config.extra_sink = [&](const base::log::Record&, std::string_view) { ++sunk; };
    ASSERT_TRUE(fw::log::init(config).ok());
    EXPECT_FALSE(base::log::enabled(Level::Debug));
    EXPECT_FALSE(base::log::enabled(Level::Trace));
    EXPECT_TRUE(base::log::enabled(Level::Info));
    base::log::debug("t", "ffmpeg progress {}", 1);
    base::log::trace("t", "detail");
    // Calls write directly, to show that the level filter also holds without the debug and trace
    // helpers.
    base::log::write(Level::Debug, "t", "direct");
    EXPECT_EQ(formatted.load(), 0);
    EXPECT_EQ(sunk.load(), 0);
    // The file exists already, since init creates it, but holds nothing.
    EXPECT_EQ(fs::file_size(fw::log::file_path()), 0u);
}

TEST_F(LogTest, MultiLineMessageIsWrittenAsItIs) {
    auto config = file_config();
    config.now = [] { return std::time_t{0}; };
    const ScopedTimeZone tz("UTC0");
    ASSERT_TRUE(fw::log::init(config).ok());
    base::log::error("t", "first\nsecond\n");
    // The logger adds its own line end even if the message has one, hence two at the end. The
    // second line of the message gets no stamp, so one record may span several lines of the file.
    EXPECT_EQ(read_file(fw::log::file_path()), "[1970-01-01 00:00:00] [ERROR] first\nsecond\n\n");
}

// The size rule applies once, when the file is opened.
TEST_F(LogTest, OversizedFileIsBegunAnewAtInit) {
    struct Case {
        std::uintmax_t existing;  // bytes already in the file; max = none
        bool begun_anew;
    };
    // The limit itself is still allowed: 40000 bytes are kept and appended to, while 40001 cause a
    // new start.
    const Case cases[] = {{40001, true}, {40000, false}, {10, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.existing);
        // Ends the logger of the previous case before its file is rewritten underneath it.
        fw::log::reset();
        const fs::path file = dir_ / "logs" / "app.log";
        fs::create_directories(file.parent_path());
        const std::string old_content(c.existing, 'o');
        // The stream is a temporary, closed at the end of this statement, so the full size is on
        // disk when init looks at it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << old_content;

        ASSERT_TRUE(fw::log::init(file_config()).ok());
        EXPECT_EQ(fw::log::file_path(), file);
        base::log::info("t", "new line");
        const std::string content = read_file(file);
        ASSERT_TRUE(content.ends_with("] [INFO] new line\n"));
        // The filler contains no bracket, so the first one opens the new record's stamp and
        // whatever precedes it is old content.
        const std::string kept = content.substr(0, content.find('['));
        EXPECT_EQ(kept, c.begun_anew ? "" : old_content);

        // The file then grows past the limit while the logger runs.
        for (int i = 0; i < 50; ++i) base::log::info("t", "{}", std::string(1000, 'x'));
        // Fifty messages of 1000 characters make at least 50000 bytes, even from an empty file. A
        // size check on each write would have begun the file anew and left it smaller.
        EXPECT_GT(fs::file_size(file), 40001u);
    }
}

TEST_F(LogTest, FolderIsCreatedWithParents) {
    auto config = file_config();
    // None of these three folders exists yet, so creating only the last one would fail.
    config.folder = dir_ / "a" / "b" / "logs";
    ASSERT_TRUE(fw::log::init(config).ok());
    EXPECT_EQ(fw::log::file_path(), dir_ / "a" / "b" / "logs" / "app.log");
    EXPECT_TRUE(fs::is_regular_file(fw::log::file_path()));
}

// A log file that cannot be opened does not stop the program: its records reach standard
// output alone, and standard error says why. A FIFO in its place neither blocks nor is used.
TEST_F(LogTest, AnUnusableFolderOrFileLeavesStandardOutputAlone) {
    std::ofstream(dir_ / "plain-file") << "x";
    fs::create_directories(dir_ / "logs" / "app.log");  // a folder where the file should be
    fs::create_directories(dir_ / "fifo");
    ASSERT_EQ(::mkfifo((dir_ / "fifo" / "app.log").c_str(), 0600), 0);
    struct Case {
        fs::path folder;
        std::string message_part;
    };
    // The first two cases fail while making the folder, because a regular file stands in the path
    // or in the folder's own place. In the other two the folder is usable, but the log file's name
    // is taken by a folder and by a FIFO.
    const Case cases[] = {
        {dir_ / "plain-file" / "logs", "cannot create the log folder"},
        {dir_ / "plain-file", "cannot create the log folder"},
        {dir_ / "logs", "cannot open the log file"},
        {dir_ / "fifo", "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        fw::log::reset();
        std::vector<std::string> sunk;
        auto config = file_config();
        config.folder = c.folder;
        config.extra_sink = [&](const base::log::Record&, std::string_view l) {
            sunk.emplace_back(l);
        };
        ::testing::internal::CaptureStderr();
        const auto status = fw::log::init(config);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Failure to open the file is reported on standard error and not through the status, so
        // callers cannot detect it from the result of init.
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_NE(said.find(c.message_part), std::string::npos) << said;
        EXPECT_NE(said.find("standard output only"), std::string::npos) << said;
        // An empty path is how the logger tells that no file is in use.
        EXPECT_EQ(fw::log::file_path(), fs::path());
        base::log::error("t", "still logged");
        // The extra sink works independently of the file and still receives the record.
        EXPECT_EQ(sunk.size(), 1u);
    }
    auto config = file_config();
    // An empty file name is a mistake in the configuration, not a condition of the disk, and here
    // init does return an error.
    config.file_name = "";
    EXPECT_FALSE(fw::log::init(config).ok());
}

// Links are never followed: a link in place of the file or of its folder is not written
// through, and the size rule never cuts the file it points to.
TEST_F(LogTest, LinksToOtherFilesAreNeitherCutNorWrittenThrough) {
    const fs::path victim = dir_ / "victim.txt";
    // At 100000 bytes the target is well over the size limit, so following the link would cut it
    // as well as append to it.
    const std::string precious(100000, 'v');
    std::ofstream(victim, std::ios::binary) << precious;
    fs::create_directories(dir_ / "logs");
    fs::create_symlink(victim, dir_ / "logs" / "app.log");
    fs::create_directories(dir_ / "dangling");
    // The target does not exist, so an open that followed the link would create it; the check
    // after the loop looks for that.
    fs::create_symlink(dir_ / "nowhere.txt", dir_ / "dangling" / "app.log");
    fs::create_directories(dir_ / "elsewhere");
    // Here the log file's name is free and the folder is the link, so examining only the last
    // component of the path would miss it.
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "linked-folder");
    for (const fs::path& folder : {dir_ / "logs", dir_ / "dangling", dir_ / "linked-folder"}) {
        SCOPED_TRACE(folder.string());
        fw::log::reset();
        auto config = file_config();
        config.folder = folder;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(fw::log::init(config).ok());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
        base::log::error("t", "must not land anywhere");
        EXPECT_EQ(fw::log::file_path(), fs::path());
    }
    // The targets are checked after all three cases have logged, so a write through any of the
    // links would show.
    EXPECT_EQ(read_file(victim), precious);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.txt"));
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(LogTest, ResetDiscardsRecords) {
    std::vector<std::string> sunk;
    auto config = file_config();
    config.extra_sink = [&](const base::log::Record&, std::string_view l) { sunk.emplace_back(l); };
    ASSERT_TRUE(fw::log::init(config).ok());
    const fs::path file = fw::log::file_path();
    fw::log::reset();
    // Logging without a configured logger is allowed and the record is lost. The file stays on
    // disk, still empty, although file_path() no longer names it.
    base::log::error("t", "after reset");
    EXPECT_TRUE(sunk.empty());
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(fw::log::file_path(), fs::path());
}

// Long lines from many threads at once: every output holds only whole lines, each exactly once.
TEST_F(LogTest, ThreadsProduceOnlyWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    // Long padding makes each record large, so that writes split into pieces would have room to
    // interleave.
    const std::string padding(3000, 'p');
    auto config = file_config();
    config.to_stdout = true;
    // The sink runs on the logging threads, and the vector needs its own lock unless the logger is
    // known to call sinks one at a time.
    std::mutex sunk_mutex;
    std::vector<std::string> sunk;
    config.extra_sink = [&](const base::log::Record&, std::string_view line) {
        std::lock_guard lock(sunk_mutex);
        sunk.emplace_back(line);
    };
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(fw::log::init(config).ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop variable changes while the threads run. The
        // padding is shared by reference, which holds because the threads are joined before it
        // goes out of scope.
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                base::log::info("t", "thread {} line {} {}", t, i, padding);
        });
    }
    // Joining first ensures that no record is still being written when the capture ends and the
    // file is read.
    for (auto& th : threads) th.join();
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::regex head(R"(\[[-0-9: ]{19}\] \[INFO\] thread (\d+) line (\d+))");
    const auto check = [&](const std::vector<std::string>& lines, const char* what) {
        SCOPED_TRACE(what);
        // 8 threads of 300 lines give 2400. A failed ASSERT leaves only this lambda, so the
        // remaining outputs are still checked.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
        std::set<std::pair<int, int>> seen;
        for (const auto& line : lines) {
            // The padding has no spaces, so the last space separates it from the head. Comparing
            // it whole catches a torn or mixed line, and the regular expression then runs on the
            // short head alone.
            const auto space = line.rfind(' ');
            ASSERT_NE(space, std::string::npos);
            ASSERT_EQ(line.substr(space + 1), padding) << line.substr(0, 80);
            const std::string prefix = line.substr(0, space);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(prefix, m, head)) << prefix.substr(0, 80);
            seen.emplace(std::stoi(m[1]), std::stoi(m[2]));
        }
        // The set drops repeated pairs of thread and line. Equal sizes therefore mean that no
        // record was written twice, and with the count above, that none is missing.
        EXPECT_EQ(seen.size(), lines.size());
    };
    check(split_lines(out), "stdout");
    check(split_lines(read_file(fw::log::file_path())), "file");
    check(sunk, "extra sink");
}

}  // namespace
