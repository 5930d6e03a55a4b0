// FFmpeg's place in the program without a display: which executable runs, the argument lists
// adapted to the installed version, the microphone list, the archive install against a loopback
// server, and the readers of FFmpeg's standard error.
#include "utils/recording/ffmpeg.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_processes.hpp"
#include "fakes/http_server.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/zip_writer.hpp"
#include "platform/installed.hpp"
#include "test_folder.hpp"
#include "utils/recording/recording.hpp"

namespace {

namespace fs = std::filesystem;
namespace ff = nv_screenshot_lib::utils::recording::ffmpeg;
namespace rec = nv_screenshot_lib::utils::recording::recording;
namespace proc = kelvo::platform::process;
using kelvo::fakes::FakeLauncher;
using kelvo::fakes::FakeRun;
using kelvo::fakes::ZipEntry;
using kelvo::testing::Folder;

// An option counts as output-side when it stands after the last -i. There -thread_queue_size is
// dropped together with its value for major versions below 6, while the ones in front of an -i
// stay, since they belong to that input.
TEST(FfmpegArguments, OutputSideThreadQueueSizeIsLeftOutBeforeSix) {
    using L = std::vector<std::string>;
    // The option occurs three times: before the screen input, before the microphone input, and
    // once after both.
    const L record = {"-f",
                      "x11grab",
                      "-thread_queue_size",
                      "1024",
                      "-framerate",
                      "30",
                      "-i",
                      ":0.0+10,20",
                      "-f",
                      "pulse",
                      "-thread_queue_size",
                      "512",
                      "-i",
                      "kelvo_microphone",
                      "-thread_queue_size",
                      "1024",
                      "-c:v",
                      "libx264",
                      "-b:v",
                      "6000k",
                      "-y",
                      "segment_000.mp4"};
    // Only the third pair is gone; the order of the remaining arguments is unchanged, which
    // matters because FFmpeg applies options to the file that follows them.
    const L record_adapted = {"-f",
                              "x11grab",
                              "-thread_queue_size",
                              "1024",
                              "-framerate",
                              "30",
                              "-i",
                              ":0.0+10,20",
                              "-f",
                              "pulse",
                              "-thread_queue_size",
                              "512",
                              "-i",
                              "kelvo_microphone",
                              "-c:v",
                              "libx264",
                              "-b:v",
                              "6000k",
                              "-y",
                              "segment_000.mp4"};
    struct Case {
        L built;
        // Empty when no number could be read from the version output.
        std::optional<ff::Version> version;
        L adapted;
    };
    // Versions 5.1 and 4.4 lose the pair, 6.0 is the first to keep it. The last three lists must
    // come back unchanged even for 5.1: without an -i there is no output side to find, and an
    // option in last place has no value that could be removed with it.
    const std::vector<Case> cases = {
        {record, ff::Version{5, 1}, record_adapted},
        {record, ff::Version{4, 4}, record_adapted},
        {record, ff::Version{6, 0}, record},
        {record, ff::Version{7, 1}, record},
        {record, std::nullopt, record},  // a build without a number: taken as current
        // Input-side only: nothing to change.
        {{"-thread_queue_size", "8", "-i", "a.mp4", "out.mp4"},
         ff::Version{5, 1},
         {"-thread_queue_size", "8", "-i", "a.mp4", "out.mp4"}},
        // No input at all (-version, -hide_banner runs).
        {{"-thread_queue_size", "8", "-version"},
         ff::Version{5, 1},
         {"-thread_queue_size", "8", "-version"}},
        // A dangling option at the end stays for FFmpeg to refuse.
        {{"-i", "a", "b.mp4", "-thread_queue_size"},
         ff::Version{5, 1},
         {"-i", "a", "b.mp4", "-thread_queue_size"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.version ? std::to_string(k.version->major) : "unknown");
        EXPECT_EQ(ff::adapt_arguments(k.built, k.version), k.adapted);
    }
}

// The number is read after "ffmpeg version ", with an optional small n in front. A missing minor
// part counts as 0, so "6" is 6.0, and what follows the two numbers is ignored. A build named
// N-113004 has no version number, and 113004 must not be taken for one.
TEST(FfmpegArguments, VersionsFromTheVersionOutput) {
    struct Case {
        std::string text;
        std::optional<std::pair<int, int>> version;
    };
    const std::vector<Case> cases = {
        {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2025", std::pair{5, 1}},
        {"ffmpeg version 7.1 Copyright", std::pair{7, 1}},
        {"ffmpeg version n6.1.1-static https://example", std::pair{6, 1}},
        {"ffmpeg version 6 Copyright", std::pair{6, 0}},
        {"ffmpeg version N-113004-g0d6dfa9 Copyright", std::nullopt},
        {"something else", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto v = ff::parse_version(k.text);
        // Asserted before the comparison, which reads both optionals.
        ASSERT_EQ(v.has_value(), k.version.has_value());
        if (v) {
            EXPECT_EQ(std::pair(v->major, v->minor), *k.version);
        }
    }
}

// The answer goes by rank: a sidecar that answers, then a program on PATH that answers, then the
// sidecar's path if something exists there, and last an empty path.
TEST(FfmpegLocation, SidecarThenPathThenNothing) {
    Folder f;
    const fs::path sidecar = f.path() / "Sidecars" / "ffmpeg";
    const fs::path on_path = f.script("bin/ffmpeg", "exit 0");
    FakeLauncher launcher;
    // Which program answers -version with 0.
    std::set<fs::path> answering;
    // The script reads the set by reference, so assigning a new set changes the next probe's
    // result. The output is the same either way; the exit code alone decides.
    launcher.set_script([&](const proc::Command& c) {
        FakeRun r;
        r.exit_code = answering.count(c.program) ? 0 : 1;
        r.out = "ffmpeg version 5.1.9 Copyright\n";
        return r;
    });
    const std::string path_list = (f.path() / "bin").string();

    // No sidecar: PATH's answers.
    answering = {on_path};
    // The sidecar's path names nothing yet, so the search goes on to PATH.
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), on_path);
    // A sidecar that answers wins.
    f.script("Sidecars/ffmpeg", "exit 0");
    answering = {on_path, sidecar};
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), sidecar);
    // A broken sidecar gives way to PATH ...
    answering = {on_path};
    // The file is replaced and not just declared broken: an unchanged file is not probed again, so
    // its earlier good answer would still count.
    fs::remove(sidecar);
    f.script("Sidecars/ffmpeg", "exit 1 # damaged");
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), on_path);
    // ... and with nothing answering its path stays the answer (the install replaces it).
    answering = {};
    // The program on PATH is rewritten for the same reason, as it has already answered once.
    fs::remove(on_path);
    f.script("bin/ffmpeg", "exit 1 # other");
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), sidecar);
    fs::remove(sidecar);
    // With the sidecar gone and PATH's program failing there is no path left to give.
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), fs::path());

    // Not a regular executable: never run at all.
    fs::create_directories(sidecar);  // a folder
    const auto before = launcher.commands().size();
    // Mode 0644 leaves out the execute bit, so this file is no candidate although the fake
    // launcher could run it.
    f.script("other/ffmpeg", "exit 0", 0644);
    // Even a folder in the sidecar's place keeps that path as the answer.
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, (f.path() / "other").string()), sidecar);
    for (std::size_t i = before; i < launcher.commands().size(); ++i)
        EXPECT_NE(launcher.commands()[i].program.parent_path(), f.path() / "other");

    // Every probe is "-version" alone, and an unchanged file is probed once.
    fs::remove_all(sidecar);
    f.script("Sidecars/ffmpeg", "exit 0 # new");
    answering = {sidecar};
    // Counted after the new file is in place, so the two calls below may add one command between
    // them: the first probes, the second uses the remembered result.
    const auto n = launcher.commands().size();
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), sidecar);
    EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list), sidecar);
    EXPECT_EQ(launcher.commands().size(), n + 1);
    EXPECT_EQ(launcher.commands().back().args, std::vector<std::string>{"-version"});
}

// Both files exist and would answer, so the choice depends on the two checks alone. A sidecar
// refused by its check is not returned as a last resort, unlike one that merely fails to answer:
// with both refused the path is empty.
TEST(FfmpegLocation, OnlyTrustedCandidatesAreProbedOrRun) {
    Folder f;
    const fs::path sidecar = f.script("Sidecars/ffmpeg", "exit 0");
    const fs::path on_path = f.script("bin/ffmpeg", "exit 0");
    FakeLauncher launcher([](const proc::Command&) {
        FakeRun r;
        r.out = "ffmpeg version 5.1.9 Copyright\n";
        return r;
    });
    const std::string path_list = (f.path() / "bin").string();
    struct Case {
        const char* name;
        bool sidecar_trusted, path_trusted;
        fs::path chosen;
    };
    const Case cases[] = {
        {"both trusted: the sidecar", true, true, sidecar},
        {"a changed sidecar gives way to PATH", false, true, on_path},
        {"a page-writable PATH entry is passed over", true, false, sidecar},
        {"neither: nothing runs", false, false, fs::path()},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ff::Trust trust;
        // The two checks speak in opposite ways: this one returns an ok status to accept, while
        // the one for PATH returns an empty optional to accept and a text as the reason to refuse.
        trust.sidecar = [&](const fs::path&) -> base::Status {
            if (k.sidecar_trusted) return {};
            return base::err("changed since it was installed");
        };
        trust.on_path = [&](const fs::path&) -> std::optional<std::string> {
            if (k.path_trusted) return std::nullopt;
            return "lies where pages may write";
        };
        // The launcher keeps its commands over all cases, so each case looks only at those added
        // since this count.
        const auto before = launcher.commands().size();
        EXPECT_EQ(ff::locate_ffmpeg(launcher, sidecar, path_list, trust), k.chosen);
        // A refused candidate is not even asked for its version.
        for (std::size_t i = before; i < launcher.commands().size(); ++i) {
            const auto& program = launcher.commands()[i].program;
            EXPECT_TRUE(program == sidecar ? k.sidecar_trusted : k.path_trusted) << program;
        }
    }
}

// Runs real processes: an exit code other than 0 and a file that does not exist both count as no
// answer.
TEST(FfmpegLocation, RealExecutablesAnswerOrNot) {
    Folder f;
    auto& system = proc::system_launcher();
    EXPECT_TRUE(ff::answers_version(system, f.script("good", "exit 0")));
    EXPECT_FALSE(ff::answers_version(system, f.script("bad", "exit 3")));
    EXPECT_FALSE(ff::answers_version(system, f.path() / "missing"));
    // Checked only where /usr/bin has an ffmpeg, so the test also passes on machines without one.
    if (auto real = proc::find_program("ffmpeg", "/usr/bin")) {
        EXPECT_TRUE(ff::answers_version(system, *real));
    }
}

// Entries marked as monitors are dropped, but the index stays the position in the full list: the
// three that remain are 1, 2 and 4, not 0, 1 and 2. Renumbering them would make an index point at
// another source.
TEST(Microphones, SourcesThatAreNoMonitorsWithTheirPositions) {
    kelvo::platform::audio::SourceList list;
    list.sources = {{"kelvo_speaker.monitor", "Monitor of Speakers", true},
                    {"kelvo_silence", "Null Input", false},
                    {"alsa_input.usb-Mic", "USB Mic", false},
                    {"alsa_output.hdmi.monitor", "Monitor of HDMI", true},
                    {"alsa_input.usb-Mic", "USB Mic (again)", false}};
    // The default is matched by name, so both entries with this name are marked as default.
    list.default_source = "alsa_input.usb-Mic";
    const auto devices = ff::microphones_from(list);
    ASSERT_EQ(devices.size(), 3u);
    // Comparing the dumped text fixes the order of the keys as well. The last piece uses the
    // delimiter j because its text contains a bracket followed by a quote, which would end a plain
    // raw string early.
    EXPECT_EQ(
        fw::Json(devices).dump(),
        R"([{"index":1,"name":"kelvo_silence","is_default":false,"description":"Null Input"},)"
        R"({"index":2,"name":"alsa_input.usb-Mic","is_default":true,"description":"USB Mic"},)"
        R"({"index":4,"name":"alsa_input.usb-Mic","is_default":true,)"
        R"j("description":"USB Mic (again)"}])j");
    EXPECT_TRUE(ff::microphones_from({}).empty());
}

TEST(FfmpegArchive, FileNamesFromTheAddress) {
    struct Case {
        std::string address;
        std::optional<std::string> name;
    };
    // The name is what follows the last slash or backslash, with the query cut off first, so the
    // ../../x in the token plays no part. An empty last part, .. and a name with a line feed are
    // refused, because the name is meant for a file in a folder.
    const std::vector<Case> cases = {
        {"https://static.example/zu-vurerodudu-sidecar/ffmpeg-linux_x64.zip",
         "ffmpeg-linux_x64.zip"},
        {"http://127.0.0.1:9/a\\b\\ffmpeg.zip", "ffmpeg.zip"},
        {"http://127.0.0.1:9/ffmpeg.zip?token=../../x", "ffmpeg.zip"},
        {"http://127.0.0.1:9/dir/", std::nullopt},
        {"http://127.0.0.1:9/..", std::nullopt},
        {"http://127.0.0.1:9/bad%0aname\n", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.address);
        auto n = ff::archive_file_name(k.address);
        if (!k.name) {
            ASSERT_FALSE(n.ok());
            EXPECT_EQ(n.error(), "Failed to get filename");
        } else {
            ASSERT_TRUE(n.ok());
            EXPECT_EQ(*n, *k.name);
        }
    }
}

// Lower-case hex, two digits for each of the 32 bytes; without the 02 a byte below 16 would lose
// its leading zero and the text would be shorter than 64.
std::string sha256_hex(const std::string& data) {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string out;
    for (unsigned char c : sum) out += fmt::format("{:02x}", c);
    return out;
}

// The download hands back an open file and its size. No name appears in the folder, so neither a
// failed nor a finished download leaves anything to remove.
TEST(FfmpegArchive, DownloadChecksTheDigestAndLeavesNothingOnFailure) {
    Folder f;
    kelvo::fakes::HttpServer server;
    const std::string body = kelvo::fakes::make_zip({{"top/bin/ffmpeg", "x", ZipEntry::deflate}});
    server.answer("/ok.zip", {200, body});
    server.answer("/empty.zip", {200, ""});
    struct Case {
        std::string path;
        std::string digest;
        std::optional<std::string> error;
    };
    // An empty digest is a mismatch and does not switch the check off. A path the server does not
    // know fails as a download before any digest is compared. The empty body passes with its own
    // digest, since this step does not look at whether the bytes are a ZIP archive.
    const std::vector<Case> cases = {
        {"/ok.zip", sha256_hex(body), std::nullopt},
        {"/ok.zip", sha256_hex(body).substr(0, 63) + "0",
         "The FFmpeg archive's SHA-256 digest does not match"},
        {"/ok.zip", "", "The FFmpeg archive's SHA-256 digest does not match"},
        {"/missing.zip", sha256_hex(body), "Failed to download ffmpeg"},
        {"/empty.zip", sha256_hex(""), std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path + " " + k.digest);
        // Emptied for each case, so the listing below shows only what this download left behind.
        fs::remove_all(f.path());
        fs::create_directories(f.path());
        auto r = ff::download_ffmpeg_archive(server.url(k.path), f.path(), k.digest);
        // The download never has a name in the folder, whatever its end.
        EXPECT_TRUE(f.listing().empty());
        if (k.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *k.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            // The open file holds what was verified, read from its start.
            std::string held(r->size, '\0');
            // Read from the descriptor's current position without seeking first; if the download
            // left it at the end after writing, this would return 0 bytes.
            ASSERT_EQ(::read(r->file.get(), held.data(), held.size()),
                      static_cast<ssize_t>(held.size()));
            EXPECT_EQ(held, k.path == "/ok.zip" ? body : "");
        }
    }
    // A folder that cannot be written: the create step's text.
    auto r = ff::download_ffmpeg_archive(server.url("/ok.zip"), f.path() / "no-such-folder",
                                         sha256_hex(body));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to create file for ffmpeg download");
}

TEST(FfmpegArchive, UnpackMovesTheExecutablesAndRemovesTheRest) {
    Folder f;
    const fs::path sidecars = f.path() / "Sidecars";
    // The real launcher, because the unpacking has to be done by real programs and the unpacked
    // scripts are really run for their version.
    auto& launcher = proc::system_launcher();
    // The archive is handed over open, as the verified download gives it.
    auto open_archive = [](const fs::path& p) {
        return kelvo::platform::FileDescriptor(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    };
    // Packs the entries, opens the archive and unpacks it through the descriptor. The archive is
    // removed before returning, so later listings show only what the unpacking left; the folder is
    // created here because the cases below delete everything.
    auto install = [&](const std::vector<ZipEntry>& entries) {
        fs::create_directories(sidecars);
        const fs::path archive = f.path() / "ffmpeg.zip";
        kelvo::fakes::write_zip(archive, entries);
        auto fd = open_archive(archive);
        auto s = ff::extract_ffmpeg_archive(launcher, fd.get(), sidecars);
        fs::remove(archive);
        return s;
    };
    // A shell script that exits with 0 for whatever it is asked, which is enough to pass as a
    // working ffmpeg.
    const std::string answers = "#!/bin/sh\nexit 0\n";
    // A stale unpack folder of an earlier run is not reused.
    fs::create_directories(sidecars / "ffmpeg_release_temp" / "aaa-stale" / "bin");
    // Each entry uses another compression method, so all three have to be readable.
    auto s = install({{"ffmpeg-7.1/bin/ffmpeg", answers, ZipEntry::zstd, 0100755},
                      {"ffmpeg-7.1/bin/ffprobe", answers, ZipEntry::bzip2, 0100755},
                      {"ffmpeg-7.1/doc/README", "docs", ZipEntry::deflate, 0100644}});
    ASSERT_TRUE(s.ok()) << s.error();
    // Both programs were moved up out of bin, while the doc folder and the temporary folder are
    // gone. The hidden JSON file is new and stays.
    EXPECT_EQ(f.listing(), (std::vector<std::string>{"Sidecars", "Sidecars/.installed.json",
                                                     "Sidecars/ffmpeg", "Sidecars/ffprobe"}));
    EXPECT_TRUE(ff::answers_version(launcher, sidecars / "ffmpeg"));
    // Installed as unpacked: both pass their check, until one is changed.
    EXPECT_TRUE(kelvo::platform::installed::verify(sidecars, "ffmpeg").ok());
    EXPECT_TRUE(kelvo::platform::installed::verify(sidecars, "ffprobe").ok());
    // Appending changes the content but keeps name and mode, so the check must notice the content
    // itself.
    std::ofstream(sidecars / "ffprobe", std::ios::app) << "# changed\n";
    EXPECT_FALSE(kelvo::platform::installed::verify(sidecars, "ffprobe").ok());

    struct Case {
        std::vector<ZipEntry> entries;
        std::string error;
    };
    // The first two unpack well but fail when asked for their version: one exits with 1, the other
    // has no execute bit. The next two are refused while unpacking: a path that climbs out of the
    // folder and a symbolic link (mode 0120777) in the program's place. An archive without entries
    // has no inner folder at all.
    const std::vector<Case> cases = {
        {{{"top/bin/ffmpeg", "#!/bin/sh\nexit 1\n", ZipEntry::deflate, 0100755}},
         "FFmpeg 安装失败"},
        {{{"top/bin/ffmpeg", answers, ZipEntry::deflate, 0100644}}, "FFmpeg 安装失败"},
        {{{"top/bin/ffmpeg", answers, ZipEntry::deflate, 0100755},
          {"../../escape.txt", "out", ZipEntry::deflate}},
         "Failed to unpack ffmpeg"},
        {{{"top/bin/ffmpeg", "/bin/true", ZipEntry::stored, 0120777}}, "Failed to unpack ffmpeg"},
        {{}, "Failed to get inner folder"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.error);
        fs::remove_all(f.path());
        s = install(k.entries);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), k.error);
        // Nothing left, nothing half-made, nothing outside.
        EXPECT_EQ(f.listing(), std::vector<std::string>{"Sidecars"});
    }
    fs::remove_all(f.path());
    // Without bin/ffmpeg the move fails, and the message names the missing path; only that part is
    // compared.
    s = install({{"top/doc/README", "no program"}});
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("top/bin/ffmpeg: No such file or directory"), std::string::npos);

    fs::create_directories(sidecars);
    // What a server might send in place of the archive: it can be opened, but it is not a ZIP
    // file.
    std::ofstream(f.path() / "page.zip") << "<html>Not Found</html>";
    auto page = open_archive(f.path() / "page.zip");
    s = ff::extract_ffmpeg_archive(launcher, page.get(), sidecars);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Failed to read ZIP archive");
    // Opening a folder for reading succeeds on Linux, so the descriptor itself is valid and the
    // refusal has to come from the unpacking.
    auto folder = open_archive(f.path());
    s = ff::extract_ffmpeg_archive(launcher, folder.get(), sidecars);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Failed to open archive file");
}

// Errors are looked for first, then warnings, then progress, so a progress line that contains
// "error" is an error. "Invalid" counts as an error too. The search minds the case: "Error" and
// "error" match, but ERROR IN CAPITALS is ordinary output.
TEST(FfmpegReaders, LinesClassifiedByTheirTexts) {
    using base::log::Level;
    struct Case {
        std::string line;
        Level level;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"frame=  10 fps=0.0 q=0.0 size= 0kB time=00:00:00.33 error", Level::Error,
         "[录屏] FFmpeg错误: frame=  10 fps=0.0 q=0.0 size= 0kB time=00:00:00.33 error"},
        {"Invalid argument", Level::Error, "[录屏] FFmpeg错误: Invalid argument"},
        {"[x11grab] Error opening display", Level::Error,
         "[录屏] FFmpeg错误: [x11grab] Error opening display"},
        {"Warning: too many packets", Level::Warn, "[录屏] FFmpeg警告: Warning: too many packets"},
        {"a warning", Level::Warn, "[录屏] FFmpeg警告: a warning"},
        {"ERROR IN CAPITALS", Level::Debug, "[录屏] FFmpeg输出: ERROR IN CAPITALS"},
        {"frame=  30 fps= 30", Level::Debug, "[录屏] FFmpeg进度: frame=  30 fps= 30"},
        {"size=  12kB time=00:00:01.00", Level::Debug,
         "[录屏] FFmpeg进度: size=  12kB time=00:00:01.00"},
        {"Input #0, x11grab", Level::Debug, "[录屏] FFmpeg输出: Input #0, x11grab"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        auto r = rec::classify_ffmpeg_line(k.line);
        EXPECT_EQ(r.level, k.level);
        EXPECT_EQ(r.message, k.message);
    }
}

// A carriage return ends a line just as a line feed does, so the two frame lines are separate
// progress lines. They are logged at debug level and the filter drops them.
TEST(FfmpegReaders, AFakeFfmpegsStandardErrorReachesTheLog) {
    kelvo::fakes::LogCapture log;  // info and above, as the program logs by default
    FakeLauncher launcher([](const proc::Command&) {
        FakeRun r;
        // The line that is not valid UTF-8 contains "warning" and still must not show up in the
        // log, nor may it stop the reader: the mp4 warning after it is expected. The last line has
        // no line feed and has to be read without hanging.
        r.err =
            "ffmpeg version 5.1.9\r\n"
            "frame=    1 fps=0.0\rframe=    2 fps=0.0\r\n"
            "[x11grab @ 0x55] Error: cannot open display\n"
            "\xff\xfe not text warning\n"
            "[mp4 @ 0x56] Warning: timestamps are unset\n"
            "no line feed at the end";
        return r;
    });
    proc::Command c;
    c.program = "ffmpeg";
    // Without a pipe there would be no stream for take_stderr to hand over.
    c.err = proc::Stdio::pipe;
    auto child = launcher.spawn(c);
    ASSERT_TRUE(child.ok());
    // Called directly on the test's own thread, so it has read to the end of the stream when it
    // returns and the log can be compared without waiting.
    rec::ffmpeg_output_reader_thread((*child)->take_stderr());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "ERROR [录屏] FFmpeg错误: [x11grab @ 0x55] Error: cannot open display",
                  "WARN [录屏] FFmpeg警告: [mp4 @ 0x56] Warning: timestamps are unset"}));
    // A resumed segment's reader logs at debug level only: nothing passes the info filter.
    child = launcher.spawn(c);
    ASSERT_TRUE(child.ok());
    rec::ffmpeg_stderr_logger_thread((*child)->take_stderr());
    // Still the two lines from the first reader.
    EXPECT_EQ(log.lines().size(), 2u);
}

// Only paths named in the job may go: the listed segments and the temporary file. The sound file
// is not named and stays, and the third path is the finished recording to keep.
TEST(FfmpegReaders, CleanupDeletesOnlyTheJobsFiles) {
    Folder f;
    for (auto name : {"segment_000.mp4", "segment_002.mp4", "temp_merged.mp4", "record.mp4",
                      "speaker_record.wav"})
        std::ofstream(f.path() / name) << "x";
    kelvo::fakes::LogCapture log;
    // segment_001.mp4 was never created; a missing file is passed over without a log line, and the
    // files after it are still deleted.
    rec::cleanup_files_thread(
        {{f.path() / "segment_000.mp4", f.path() / "segment_001.mp4", f.path() / "segment_002.mp4"},
         f.path() / "temp_merged.mp4",
         f.path() / "record.mp4"});
    EXPECT_EQ(f.listing(), (std::vector<std::string>{"record.mp4", "speaker_record.wav"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO [录屏] 异步文件清理完成"});
    // The kept file is never deleted, even named as the temporary one.
    rec::cleanup_files_thread({{}, f.path() / "record.mp4", f.path() / "record.mp4"});
    // The same path was given as temporary and as kept, and keeping it comes first; otherwise the
    // finished recording would be lost.
    EXPECT_TRUE(fs::exists(f.path() / "record.mp4"));
}

}  // namespace
