// Per-user folders: XDG variables and their defaults, the user-dirs file, the private temporary
// folder and its refusals.
#include "fw/paths.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Doubles as the name of the program's folder below each base folder, so it appears in the
// expected paths.
constexpr const char* kId = "com.kelvoscreenshot.app";

// Sets (or, with nullopt, removes) environment variables and restores them afterwards.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    // A copy would restore the same variables a second time when it ended, possibly over values
    // set in between.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // An empty optional means that the variable did not exist before, so it is removed again.
    // Setting it to "" would leave a different environment behind.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first change of a name saves the old value. SetUp sets HOME and several tests
        // set it again; saving at each call would restore the fixture's value instead of the one
        // from outside.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // The value is copied into a string at once, because the setenv below may invalidate
            // the pointer that getenv returned.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

  private:
    // Variable name to the value it had before its first change; nullopt if it was not set.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Uses lstat, so a link is reported as itself and not as its target. The mask keeps the special
// bits along with the nine permission bits, which lets a test tell 01777 from 0777.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Gives each test an empty folder of its own and an environment in which HOME points into it and
// the variables that would redirect the lookups are unset. Tests then set just the ones they are
// about.
class PathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template lives in a writable
        // string. The system's temporary folder is asked for here, before TMPDIR is removed below.
        std::string templ = (fs::temp_directory_path() / "kelvo-paths-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        home_ = dir_ / "home";
        fs::create_directories(home_);
        env_.set("HOME", home_.string());
        // Without this, the values of the session that runs the tests would decide the results.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
            env_.set(v, std::nullopt);
        }
    }
    void TearDown() override {
        std::error_code ec;
        // A test that stops early may leave folders without owner rights. Both cleanup steps take
        // an error code, so a failure here does not throw out of TearDown.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    fs::path home_;
    // Restores the environment when the fixture object is destroyed, which is after TearDown.
    ScopedEnv env_;
};

TEST_F(PathsTest, BaseFoldersFollowXdgVariables) {
    // For the two variables, nullopt removes them and "" sets them to nothing. The environment
    // differs between the two, the expected folders do not.
    struct Case {
        const char* name;
        std::optional<std::string> config_home;
        std::optional<std::string> data_home;
        fs::path app_data;
        fs::path local_data;
    };
    // The test creates nothing under this path: the expected results are plain joined paths.
    const fs::path h = "/h";
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, h / ".config" / kId, h / ".local/share" / kId},
        {"set", "/cfg", "/data", fs::path("/cfg") / kId, fs::path("/data") / kId},
        // Relative and empty values are invalid and ignored.
        {"relative", "cfg", "data", h / ".config" / kId, h / ".local/share" / kId},
        {"empty", "", "", h / ".config" / kId, h / ".local/share" / kId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("HOME", "/h");
        env_.set("XDG_CONFIG_HOME", c.config_home);
        env_.set("XDG_DATA_HOME", c.data_home);
        // Built inside the loop, after the variables are set, so the row's values hold whether the
        // resolver reads them now or at each call.
        const fw::PathResolver paths(kId);
        EXPECT_EQ(paths.app_data_dir(), c.app_data);
        EXPECT_EQ(paths.app_local_data_dir(), c.local_data);
        EXPECT_EQ(paths.app_log_dir(), c.local_data / "logs");
    }
}

TEST_F(PathsTest, HomeFallsBackToPasswordDatabase) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // Unset, empty and relative values of HOME all have to give way to the home folder in the
    // user's password entry.
    for (std::optional<std::string> home :
         {std::optional<std::string>(), std::optional(std::string()),
          std::optional(std::string("relative"))}) {
        env_.set("HOME", home);
        EXPECT_EQ(fw::PathResolver(kId).home_dir(), fs::path(pw->pw_dir));
    }
    // An absolute value wins over the password entry, although the test never creates that folder.
    env_.set("HOME", "/some/home");
    EXPECT_EQ(fw::PathResolver(kId).home_dir(), fs::path("/some/home"));
}

TEST_F(PathsTest, UserFoldersFromUserDirsFile) {
    struct Case {
        const char* name;
        const char* file;  // content of user-dirs.dirs; nullptr = no file
        // The order matters for the rows below, which fill these by position: documents, desktop,
        // downloads, pictures, videos. The lines in the file text come in another order.
        fs::path documents, desktop, downloads, pictures, videos;
    };
    const fs::path h = "/home/u";
    // In the third row, "$HOME/" for the desktop and "$HOME" for the videos both yield the home
    // folder itself, the downloads line is absent and gives the default, and the escaped quotes
    // become part of the name: My "Pics". Invalid lines count as absent, so each affects its own
    // folder alone.
    const Case cases[] = {
        {"no file", nullptr, h / "Documents", h / "Desktop", h / "Downloads", h / "Pictures",
         h / "Videos"},
        {"localised names",
         "# written by the user-dirs tool\n"
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
         "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
         h / "Dokumente", h / "Schreibtisch", h / "Downloads", h / "Bilder", h / "Videos"},
        {"absolute, blanks, escapes, switched off",
         "  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n"
         "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/\"\n"
         "XDG_VIDEOS_DIR=\"$HOME\"\n",
         "/srv/docs", h, h / "Downloads", h / "My \"Pics\"", h},
        {"invalid values fall back",
         "XDG_DOCUMENTS_DIR=\"Docs\"\n"     // relative without $HOME
         "XDG_DESKTOP_DIR=$HOME/Desk\n"     // unquoted
         "XDG_DOWNLOAD_DIR=\"$HOME/Down\n"  // unterminated
         "#XDG_PICTURES_DIR=\"$HOME/Commented\"\n"
         "XDG_VIDEOS_DIRX=\"$HOME/Other\"\n"  // another key
         "XDG_VIDEOS_DIR\n",
         h / "Documents", h / "Desktop", h / "Downloads", h / "Pictures", h / "Videos"},
        {"last assignment wins",
         "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", h / "Second",
         h / "Desktop", h / "Downloads", h / "Pictures", h / "Videos"},
        {"$HOMEX is no home reference", "XDG_DOCUMENTS_DIR=\"$HOMEX/d\"\n", h / "Documents",
         h / "Desktop", h / "Downloads", h / "Pictures", h / "Videos"},
    };
    const fs::path config = dir_ / "config";
    env_.set("HOME", h.string());
    env_.set("XDG_CONFIG_HOME", config.string());  // the file lives in the config home
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a config folder. Otherwise the "no file" row, or any row after
        // another, could be answered from a file that an earlier one wrote.
        fs::remove_all(config);
        if (c.file) {
            fs::create_directories(config);
            // The unnamed stream is destroyed at the end of the statement, so the text is on disk
            // before the resolver looks for it.
            std::ofstream(config / "user-dirs.dirs") << c.file;
        }
        const fw::PathResolver paths(kId);
        EXPECT_EQ(paths.document_dir(), c.documents);
        EXPECT_EQ(paths.desktop_dir(), c.desktop);
        EXPECT_EQ(paths.download_dir(), c.downloads);
        EXPECT_EQ(paths.picture_dir(), c.pictures);
        EXPECT_EQ(paths.video_dir(), c.videos);
    }
}

TEST_F(PathsTest, ExecutablePathIsThisProgram) {
    const fw::PathResolver paths(kId);
    const fs::path exe = paths.executable_path();
    ASSERT_TRUE(exe.is_absolute()) << exe;
    // equivalent() compares the files themselves and not their names, so the check holds however
    // the path is spelled.
    EXPECT_TRUE(fs::equivalent(exe, "/proc/self/exe"));
    EXPECT_EQ(paths.executable_dir(), exe.parent_path());
}

TEST_F(PathsTest, TempFolderInOwnRuntimeFolder) {
    const fs::path run = dir_ / "run";
    fs::create_directory(run);
    // Owned by the test's user with mode 0700, the runtime folder is one that the program may use.
    fs::permissions(run, fs::perms::owner_all);
    env_.set("XDG_RUNTIME_DIR", run.string());
    // This folder is never created. If the lookup went to TMPDIR in spite of the runtime folder,
    // the call could not succeed with the expected path.
    env_.set("TMPDIR", (dir_ / "unused").string());
    const auto got = fw::PathResolver(kId).temp_dir();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, run / kId);
    EXPECT_TRUE(fs::is_directory(*got));
    EXPECT_EQ(mode_of(*got), 0700u);
    // A second call finds and accepts the folder it made.
    const auto again = fw::private_temp_dir(kId);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *got);
}

TEST_F(PathsTest, TempFolderFallsBackWithoutUsableRuntimeFolder) {
    const fs::path tmp = dir_ / "tmp";
    fs::create_directory(tmp);
    std::ofstream(dir_ / "file") << "x";
    // The shared temporary folder serves several users, so the name carries the effective user id:
    // for id 1000 it ends in ".app-1000". In the runtime folder the bare identifier is enough.
    const fs::path expected = tmp / (std::string(kId) + "-" + std::to_string(::geteuid()));
    struct Case {
        const char* name;
        std::optional<std::string> runtime;
    };
    // None of these values names an existing folder by an absolute path, so each has to lead to
    // the same place below TMPDIR.
    const Case cases[] = {
        {"unset", std::nullopt},
        {"missing", (dir_ / "no-such-run").string()},
        {"relative", "run"},
        {"a file", (dir_ / "file").string()},
    };
    env_.set("TMPDIR", tmp.string());
    // The folder stays from row to row: the first row creates it, and the later ones have to
    // accept it as it is.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("XDG_RUNTIME_DIR", c.runtime);
        const auto got = fw::private_temp_dir(kId);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, expected);
        EXPECT_EQ(mode_of(expected), 0700u);
    }
}

TEST_F(PathsTest, TempFolderModeIsTightened) {
    const fs::path tmp = dir_ / "tmp";
    fs::create_directory(tmp);
    env_.set("TMPDIR", tmp.string());
    const fs::path target = tmp / (std::string(kId) + "-" + std::to_string(::geteuid()));
    // Modes under which nobody else could have written into it.
    for (mode_t mode : {0755, 0711, 0000, 0500, 0555}) {
        // The trace prints the mode as a decimal number, so 0755 shows up as 493 in a failure
        // message.
        SCOPED_TRACE(mode);
        fs::create_directory(target);
        // Written before the mode changes, since under 0500 or 0000 an ordinary owner could no
        // longer create a file in the folder.
        std::ofstream(target / "kept") << "x";
        // chmod sets exactly these bits, while a mode given at creation would be cut down by the
        // umask.
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const auto got = fw::private_temp_dir(kId);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, target);
        EXPECT_EQ(mode_of(target), 0700u);
        // Checked after the mode is back at 0700; without search permission the file could not
        // even be looked up.
        EXPECT_TRUE(fs::exists(target / "kept")) << "contents are left alone";
        fs::remove_all(target);
    }
    // A restrictive umask does not leave a new folder unusable.
    const mode_t old_mask = ::umask(0777);
    // With this umask a newly made folder starts at mode 0000, so 0700 has to be set afterwards.
    // The old mask is put back before any assertion can leave the test, because it applies to the
    // whole process.
    const auto got = fw::private_temp_dir(kId);
    ::umask(old_mask);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(mode_of(target), 0700u);
}

// Whatever holds the name, the program gets a private folder of its own: the next name, the
// same at every call (all starts of the user must meet in one folder), and the holder is left
// as it was.
TEST_F(PathsTest, TempFolderTakesTheNextNameWhenTheFirstIsNotOurs) {
    const fs::path tmp = dir_ / "tmp";
    fs::create_directory(tmp);
    env_.set("TMPDIR", tmp.string());
    const fs::path target = tmp / (std::string(kId) + "-" + std::to_string(::geteuid()));
    // The row of names starts at the target without a suffix and goes on with ".1", ".2" and so
    // forth.
    const fs::path next = target.string() + ".1";
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directory(elsewhere);
    // Open to everyone, so that code which followed the planted link would succeed here and be
    // caught by the checks on mode and contents.
    fs::permissions(elsewhere, fs::perms::all);

    // plant puts something under the first name, and unchanged checks after two calls that it is
    // still as it was.
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::function<void()> unchanged;
    };
    // The lambdas hold references to the paths above, so they must not outlive this test's body.
    const std::vector<Case> cases = {
        {"a link to a folder", [&] { fs::create_directory_symlink(elsewhere, target); },
         [&] {
             EXPECT_TRUE(fs::is_symlink(target));
             EXPECT_EQ(mode_of(elsewhere), 0777u) << "the link's target is not touched";
             EXPECT_TRUE(fs::is_empty(elsewhere));
         }},
        {"a dangling link", [&] { fs::create_symlink(dir_ / "dangling", target); },
         [&] { EXPECT_FALSE(fs::exists(dir_ / "dangling")); }},
        {"a file", [&] { std::ofstream(target) << "x"; },
         [&] { EXPECT_TRUE(fs::is_regular_file(target)); }},
        {"our folder, open to everyone's writes",
         [&] {
             fs::create_directory(target);
             std::ofstream(target / "planted") << "x";
             // A failed assertion in here returns from the lambda and not from the test, which
             // then carries on with the row. chmod is needed because the umask would take write
             // bits away at creation.
             ASSERT_EQ(::chmod(target.c_str(), 01777), 0);
         },
         [&] { EXPECT_EQ(mode_of(target), 01777u) << "not narrowed, not used"; }},
        {"our folder, open to the group's writes",
         [&] {
             fs::create_directory(target);
             ASSERT_EQ(::chmod(target.c_str(), 0770), 0);
         },
         [&] { EXPECT_EQ(mode_of(target), 0770u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        const auto got = fw::private_temp_dir(kId);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, next);
        EXPECT_EQ(mode_of(next), 0700u);
        // The second call meets the same holder and, in addition, the folder that the first call
        // made. It has to take that one and not move on to ".2".
        const auto again = fw::private_temp_dir(kId);
        ASSERT_TRUE(again.ok()) << again.error();
        EXPECT_EQ(*again, next) << "every call meets in the same folder";
        c.unchanged();
        // On a link, remove_all deletes the link and not what it points to, so the folder
        // "elsewhere" survives for later rows.
        fs::remove_all(target);
        // With this name gone as well, each row proves that the folder is created anew and not
        // merely found.
        fs::remove_all(next);
    }

    // Every name of the row taken: a folder of a random name, kept for the run.
    std::vector<fs::path> planted{target};
    // Together with the bare name this makes sixteen taken names, the last one ending in ".15".
    for (int n = 1; n <= 15; ++n) planted.push_back(target.string() + "." + std::to_string(n));
    for (const auto& p : planted) std::ofstream(p) << "x";
    const auto drawn = fw::private_temp_dir(kId);
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    EXPECT_EQ(drawn->parent_path(), tmp);
    // The drawn name has the form of the others, target name plus a dot and something more, so the
    // next check has to rule out that it is one of the planted ones.
    EXPECT_TRUE(drawn->filename().string().starts_with(target.filename().string() + "."));
    EXPECT_EQ(std::count(planted.begin(), planted.end(), *drawn), 0);
    EXPECT_EQ(mode_of(*drawn), 0700u);
    // A random name cannot be worked out again from the identifier and the user id, so getting the
    // same path twice shows that the first draw is kept.
    const auto kept = fw::private_temp_dir(kId);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(*kept, *drawn);
    for (const auto& p : planted) EXPECT_TRUE(fs::is_regular_file(p)) << p;

    // Only root can hand a folder to another user for this case.
    if (::geteuid() == 0) {
        // Clears the whole row, so that a foreign folder under the first name is the sole
        // obstacle. The expected result is then ".1" and no longer the folder drawn above.
        for (const auto& p : planted) fs::remove(p);
        fs::create_directory(target);
        // The id just has to differ from that of root, who runs this branch.
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        ::chmod(target.c_str(), 0777);
        const auto got = fw::private_temp_dir(kId);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, next);
        EXPECT_EQ(mode_of(target), 0777u) << "a foreign folder is not changed";
    }
}

TEST_F(PathsTest, ForeignRuntimeFolderIsNotUsed) {
    // Giving a folder to another user takes root's rights; for other users the test is reported as
    // skipped, not as passed.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path run = dir_ / "run";
    const fs::path tmp = dir_ / "tmp";
    fs::create_directory(run);
    fs::create_directory(tmp);
    ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    env_.set("XDG_RUNTIME_DIR", run.string());
    env_.set("TMPDIR", tmp.string());
    const auto got = fw::private_temp_dir(kId);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->parent_path(), tmp);
    // Besides choosing another place, the call must not leave a folder behind in the foreign one.
    EXPECT_FALSE(fs::exists(run / kId));
}

// SetUp has removed XDG_RUNTIME_DIR, so TMPDIR is the place that each row has to make do with.
TEST_F(PathsTest, TempFolderErrors) {
    std::ofstream(dir_ / "file") << "x";
    struct Case {
        const char* name;
        std::string identifier;
        std::string tmpdir;
        const char* message_part;
    };
    // The last three rows name an existing folder in TMPDIR, so their error can come from the
    // identifier alone. Joined to a path, "../x" and ".." would lead out of the folder, and an
    // empty name would mean the folder itself.
    const Case cases[] = {
        {"missing TMPDIR", kId, (dir_ / "missing").string(), "cannot create"},
        {"TMPDIR is a file", kId, (dir_ / "file").string(), "cannot create"},
        {"separator in name", "../x", dir_.string(), "invalid folder name"},
        {"empty name", "", dir_.string(), "invalid folder name"},
        {"dot-dot name", "..", dir_.string(), "invalid folder name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.set("TMPDIR", c.tmpdir);
        const auto got = fw::private_temp_dir(c.identifier);
        // Has to stop the row on success, since the next step reads the error text.
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().find(c.message_part), std::string::npos) << got.error();
    }
}

}  // namespace
