// The record of installed programs: a file passes its check only while it is what was recorded,
// and only while it is this user's alone.
#include "platform/installed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/images.hpp"

namespace {

namespace fs = std::filesystem;
namespace installed = kelvo::platform::installed;

TEST(InstalledPrograms, AFileIsTrustedOnlyAsItWasRecorded) {
    kelvo::testing::TempDir root;
    fs::create_directories(root / "ollama");
    // The stream is a temporary, so the file is written and closed before the mode is set. The
    // explicit 0755 overrides the umask, so each file starts without write permission for the
    // group or others.
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(root / name, std::ios::trunc) << text;
        ::chmod((root / name).c_str(), 0755);
    };
    write("ffmpeg", "#!/bin/sh\nexit 0\n");
    write("ollama/ollama-lib", "server");
    ASSERT_TRUE(installed::record(root.path(), {"ffmpeg", "ollama/ollama-lib"}));
    EXPECT_TRUE(installed::verify(root.path(), "ffmpeg"));
    // The prefix selects by folder and the names come back whole, so "ffmpeg", recorded in the
    // same call, is not in the list.
    EXPECT_EQ(installed::recorded(root.path(), "ollama/"),
              std::vector<std::string>{"ollama/ollama-lib"});

    struct Case {
        const char* name;
        std::function<void()> change;
        const char* says;
    };
    // Each case alters the file in one way and gives a part of the error expected. Going from
    // "exit 0" to "exit 1" keeps the length at 17 bytes, so comparing sizes alone would miss it.
    const Case cases[] = {
        {"the same length, other bytes", [&] { write("ffmpeg", "#!/bin/sh\nexit 1\n"); },
         "changed since it was installed"},
        {"replaced by a link to the same bytes",
         [&] {
             fs::copy_file(root / "ffmpeg", root / "copy");
             fs::remove(root / "ffmpeg");
             fs::create_symlink(root / "copy", root / "ffmpeg");
         },
         "Too many levels of symbolic links"},
        {"writable by the group", [&] { ::chmod((root / "ffmpeg").c_str(), 0775); },
         "may be written by other users"},
        {"gone", [&] { fs::remove(root / "ffmpeg"); }, "No such file"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The previous case may have left a link here, and writing through it would fill the copy
        // instead of replacing the link. Removing a name that does not exist is no error.
        fs::remove(root / "ffmpeg");
        fs::remove(root / "copy");
        write("ffmpeg", "#!/bin/sh\nexit 0\n");
        // A new file with the recorded bytes passes, so the failure below comes from the change
        // alone.
        ASSERT_TRUE(installed::verify(root.path(), "ffmpeg"));
        k.change();
        auto s = installed::verify(root.path(), "ffmpeg");
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error().find(k.says), std::string::npos) << s.error();
    }
    // Never recorded: not installed by the program, whatever it holds.
    write("ffprobe", "#!/bin/sh\nexit 0\n");
    // The bytes and mode equal those of the recorded "ffmpeg"; only the name is unknown.
    EXPECT_FALSE(installed::verify(root.path(), "ffprobe"));
    // A folder forgotten: its files are no longer the program's.
    ASSERT_TRUE(installed::forget(root.path(), "ollama/"));
    EXPECT_FALSE(installed::verify(root.path(), "ollama/ollama-lib"));
    EXPECT_TRUE(installed::recorded(root.path(), "ollama/").empty());
}

}  // namespace
