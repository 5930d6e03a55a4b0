// The start of the real uninstaller with real children: a stand-in pkexec first on the search
// path that logs its arguments and runs what it was given, and a stand-in uninstaller that logs
// its own. Folders carry apostrophes and blanks, which must reach both exactly.
#include "platform/uninstaller.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/images.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::platform::UninstallerLaunch;
using kelvo::platform::UninstallerSite;
using Kind = UninstallerLaunch::Kind;

void write_script(const fs::path& path, const std::string& body) {
    // The temporary stream closes the file at the end of this statement. Were it still open for
    // writing, starting the script could fail with "text file busy".
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// A shell word for `text` (the scripts name their log files by absolute path).
std::string sh_quote(const std::string& text) {
    // Nothing is special inside single quotes except the quote itself, which is written by
    // closing, adding an escaped one and reopening: O'Brien becomes 'O'\''Brien'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A missing file gives no lines, so a script that did not run shows up as a mismatch.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// <root>/bin/pkexec, <root>/O'Brien's apps/exit_survey beside real_uninstall, and their logs.
struct Fixture {
    // Must stay the first member: the paths below are initialized from it in order of declaration.
    kelvo::testing::TempDir root;
    fs::path bin = root / "bin";
    fs::path empty_bin = root / "empty";
    // Holds an ASCII apostrophe, blanks and a typographic apostrophe in UTF-8, so wrong quoting or
    // splitting would change the logged path.
    fs::path app = root / "O'Brien's apps \xe2\x80\x99 x";
    fs::path program = app / "exit_survey";
    fs::path uninstaller = app / "real_uninstall";
    fs::path pkexec_log = root / "pkexec.log";
    fs::path uninstaller_log = root / "uninstaller.log";

    // Neither pkexec nor the uninstaller exists at first; each test adds those it needs.
    Fixture() {
        fs::create_directories(bin);
        fs::create_directories(empty_bin);
        fs::create_directories(app);
        write_script(program, "exit 0\n");
    }
    void add_pkexec() {
        // Logs one argument per line, then exec replaces the shell, so the exit code seen by the
        // test is that of the uninstaller.
        write_script(bin / "pkexec", "printf '%s\\n' \"$@\" > " + sh_quote(pkexec_log.string()) +
                                         "\nexec \"$@\"\n");
    }
    void add_uninstaller(int exit_code = 0) {
        // Logging $0 first gives this log the same form as that of pkexec: the path, then the
        // arguments.
        write_script(uninstaller, "printf '%s\\n' \"$0\" \"$@\" > " +
                                      sh_quote(uninstaller_log.string()) + "\nexit " +
                                      std::to_string(exit_code) + "\n");
    }
    UninstallerSite site(bool with_pkexec) const {
        // Only the fixture's folders are searched: the machine may have a pkexec of its own.
        return {program, (with_pkexec ? bin : empty_bin).string(),
                &kelvo::platform::process::system_launcher()};
    }
};

TEST(RealUninstaller, ArgumentsFollowTheDeleteDataChoice) {
    EXPECT_EQ(kelvo::platform::real_uninstaller_arguments(false), (std::vector<std::string>{"/S"}));
    EXPECT_EQ(kelvo::platform::real_uninstaller_arguments(true),
              (std::vector<std::string>{"/S", "--delete-data"}));
}

TEST(RealUninstaller, StartsThroughPkexecWithThePathAndArgumentsAsGiven) {
    for (bool delete_data : {false, true}) {
        SCOPED_TRACE(delete_data ? "delete data" : "keep data");
        // A new fixture for each round keeps the logs of one from satisfying the checks of the
        // next.
        Fixture f;
        f.add_pkexec();
        // An unusual exit code, so that the 3 read back below points to this script and not to a
        // general success or failure.
        f.add_uninstaller(3);
        auto launch = kelvo::platform::launch_real_uninstaller(delete_data, f.site(true));
        ASSERT_EQ(launch.kind, Kind::ViaPkexec);
        ASSERT_TRUE(launch.process);
        // Waiting on the launcher waits for the uninstaller that pkexec runs.
        EXPECT_EQ(launch.process->wait().code, 3);

        std::vector<std::string> expected{f.uninstaller.string(), "/S"};
        if (delete_data) expected.push_back("--delete-data");
        EXPECT_EQ(read_lines(f.pkexec_log), expected);
        EXPECT_EQ(read_lines(f.uninstaller_log), expected);
    }
}

TEST(RealUninstaller, StartsDirectlyWhenPkexecIsMissingOrCannotStart) {
    struct Case {
        const char* name;
        bool broken_pkexec;  // on the path, but its interpreter does not exist
    };
    for (const Case& c : {Case{"missing", false}, Case{"cannot start", true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.broken_pkexec) {
            // The file exists and is executable, so a search of the path can find it, but the
            // system cannot start it.
            std::ofstream(f.bin / "pkexec") << "#!/nonexistent/interpreter\n";
            ::chmod((f.bin / "pkexec").c_str(), 0755);
        }
        f.add_uninstaller();
        // The broken case searches the folder with that file, the missing case an empty one.
        auto launch = kelvo::platform::launch_real_uninstaller(true, f.site(c.broken_pkexec));
        ASSERT_EQ(launch.kind, Kind::DirectStart);
        ASSERT_TRUE(launch.process);
        EXPECT_TRUE(launch.process->wait().success());
        EXPECT_EQ(read_lines(f.uninstaller_log),
                  (std::vector<std::string>{f.uninstaller.string(), "/S", "--delete-data"}));
        EXPECT_FALSE(fs::exists(f.pkexec_log));
    }
}

TEST(RealUninstaller, NothingStartsWithoutAnUninstallerOrAProgramPath) {
    Fixture f;
    f.add_pkexec();
    // pkexec is there, so the absent uninstaller alone has to prevent the start.
    auto missing = kelvo::platform::launch_real_uninstaller(false, f.site(true));
    EXPECT_EQ(missing.kind, Kind::NotStarted);
    EXPECT_EQ(missing.reason, f.uninstaller.string() + " does not exist");
    EXPECT_EQ(kelvo::platform::launch_real_uninstaller(false, f.site(false)).kind,
              Kind::NotStarted);

    auto unknown = f.site(true);
    unknown.program.clear();
    // Now the uninstaller does exist, which leaves the empty program path as the reason for not
    // starting.
    f.add_uninstaller();
    auto launch = kelvo::platform::launch_real_uninstaller(false, unknown);
    EXPECT_EQ(launch.kind, Kind::NotStarted);
    EXPECT_FALSE(launch.process);
    EXPECT_FALSE(fs::exists(f.pkexec_log));
    EXPECT_FALSE(fs::exists(f.uninstaller_log));
}

TEST(RealUninstaller, AFolderOfTheUninstallersNameCountsAsPresent) {
    Fixture f;
    f.add_pkexec();
    fs::create_directories(f.uninstaller);
    // pkexec is handed the folder and fails by itself.
    auto launch = kelvo::platform::launch_real_uninstaller(false, f.site(true));
    ASSERT_EQ(launch.kind, Kind::ViaPkexec);
    EXPECT_FALSE(launch.process->wait().success());
    EXPECT_EQ(read_lines(f.pkexec_log), (std::vector<std::string>{f.uninstaller.string(), "/S"}));
    // Without pkexec the direct start of a folder fails: nothing runs.
    auto direct = kelvo::platform::launch_real_uninstaller(false, f.site(false));
    EXPECT_EQ(direct.kind, Kind::NotStarted);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the text after the colon open.
    EXPECT_EQ(direct.reason.rfind("cannot start " + f.uninstaller.string() + ": ", 0), 0u)
        << direct.reason;
}

TEST(RealUninstaller, OneThatOthersCouldHaveChangedIsNeverStarted) {
    struct Case {
        const char* name;
        fs::perms folder, uninstaller;
        const char* says;
    };
    // Each case loosens one of the two permissions and keeps the other to the owner, so a check
    // that looked at just one of them would fail here.
    const Case cases[] = {
        {"a folder everybody may write", fs::perms::all, fs::perms::owner_all, "可被其他用户修改"},
        {"an uninstaller the group may write", fs::perms::owner_all,
         fs::perms::owner_all | fs::perms::group_write, "可被其他用户修改"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Fixture f;
        f.add_pkexec();
        f.add_uninstaller();
        // This replaces the whole mode rather than adding to it, so the 0755 set by write_script
        // is gone.
        fs::permissions(f.uninstaller, k.uninstaller);
        fs::permissions(f.app, k.folder);
        auto launch = kelvo::platform::launch_real_uninstaller(false, f.site(true));
        EXPECT_EQ(launch.kind, Kind::NotStarted);
        EXPECT_NE(launch.reason.find(k.says), std::string::npos) << launch.reason;
        // Without either log, neither script got as far as its first command, so the refusal came
        // before any start.
        EXPECT_FALSE(fs::exists(f.pkexec_log));
        EXPECT_FALSE(fs::exists(f.uninstaller_log));
        fs::permissions(f.app, fs::perms::owner_all);
    }
}

TEST(RealUninstaller, TheRunningProgramsSiteIsItsOwnFile) {
    const auto site = kelvo::platform::current_uninstaller_site();
    // Compares the files themselves and not the spelling of the paths, so a link on the way to the
    // program does not matter.
    EXPECT_TRUE(fs::equivalent(site.program, "/proc/self/exe"));
    EXPECT_NE(site.launcher, nullptr);
}

}  // namespace
