// The progress file's format, the relay's decisions, the exit status text and the hand-over
// file's bytes.
#include "progress.hpp"
#include "commands.hpp"
#include "install_worker.hpp"

#include <gtest/gtest.h>

namespace {

using namespace setup_wizard;

TEST(Progress, FileContents) {
    // A pair needs a numeric first line and a second line, which may be empty: "5\n\n" is accepted
    // and "75\n" is not. The percent must fit 32 bits, so 4294967295 passes and 4294967296 fails.
    const struct {
        const char* name;
        std::string text;
        std::optional<InstallProgress> pair;
    } cases[] = {
        {"two lines with CR LF", "42\r\n正在安装\r\n", InstallProgress{42, "正在安装"}},
        {"blanks around", "  +42 \t\n  复制文件  \n", InstallProgress{42, "复制文件"}},
        {"ideographic spaces around the message", "7\n\u3000消息\u3000",
         InstallProgress{7, "消息"}},
        {"empty message", "5\n\n", InstallProgress{5, ""}},
        {"further lines ignored", "5\na\nb\n", InstallProgress{5, "a"}},
        {"largest percent", "4294967295\nm", InstallProgress{4294967295u, "m"}},
        {"carriage return inside stays", "5\na\rb\n", InstallProgress{5, "a\rb"}},
        {"one line", "75\n", std::nullopt},
        {"one line without break", "75", std::nullopt},
        {"empty", "", std::nullopt},
        {"minus", "-1\nm", std::nullopt},
        {"percent sign", "5%\nm", std::nullopt},
        {"decimal point", "5.0\nm", std::nullopt},
        {"beyond 32 bits", "4294967296\nm", std::nullopt},
        {"two plus signs", "++5\nm", std::nullopt},
        {"empty first line", "\nm", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_progress(c.text), c.pair);
    }
    // A final line break ends the last line and opens no empty one, while an empty line in the
    // middle is kept.
    EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(fw::Json(InstallProgress{45, "安装中"}).dump(), "[45,\"安装中\"]");
}

TEST(Progress, RelayDecisions) {
    // A fall from 20 to 15 is skipped, but 100 after 150 is relayed. With an equal percent the
    // message decides: a new one is relayed.
    const struct {
        InstallProgress last, read;
        RelayStep step;
    } cases[] = {
        {{20, "a"}, {15, "b"}, RelayStep::skip_backwards},
        {{150, "a"}, {100, "b"}, RelayStep::relay},
        {{100, "a"}, {100, "a"}, RelayStep::skip_same},
        {{30, "a"}, {30, "b"}, RelayStep::relay},
        {{0, ""}, {0, ""}, RelayStep::skip_same},
        {{0, ""}, {5, ""}, RelayStep::relay},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relay_step(c.last, c.read), c.step) << c.last.percent << " -> " << c.read.percent;
}

TEST(Progress, ExitStatusText) {
    EXPECT_EQ(exit_code_text(2), "exit code: 2");
    // Small codes are printed in decimal, this large one in hexadecimal. A status of {-1, 9} is
    // reported by its signal.
    EXPECT_EQ(exit_code_text(0xC0000005u), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text({2, 0}), "exit code: 2");
    EXPECT_EQ(exit_status_text({-1, 9}), "signal: 9");
}

TEST(InstallPathFile, Bytes) {
    EXPECT_EQ(install_path_file_content("D:\\Apps\\KelvoAI", false), "D:\\Apps\\KelvoAI\r\n0");
    // The path is written in GBK, two bytes for each of these characters. U+1F600 has no place
    // there and becomes the decimal reference 128512. The flag follows CR LF with no line break
    // after it.
    EXPECT_EQ(install_path_file_content("/opt/安装", true), "/opt/\xB0\xB2\xD7\xB0\r\n1");
    EXPECT_EQ(install_path_file_content("/x\xF0\x9F\x98\x80", true), "/x&#128512;\r\n1");
    EXPECT_EQ(install_path_file_content("", false), "\r\n0");
}

}  // namespace
