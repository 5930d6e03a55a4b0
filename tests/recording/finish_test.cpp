// Finishing a recording and the video probes: the trim arithmetic, the concat list, the cover
// time points and runs over a scripted FFmpeg, and whole finishes with Debian's FFmpeg on
// segments it made from test sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "fakes/fake_loopback.hpp"
#include "fakes/fake_processes.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/wait.hpp"
#include "platform/image_files.hpp"
#include "recording/test_folder.hpp"
#include "utils/recording/recording.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = nv_screenshot_lib::utils::recording::recording;
namespace proc = kelvo::platform::process;
using kelvo::fakes::FakeLauncher;
using kelvo::fakes::FakeRun;
using kelvo::testing::Folder;
using Args = std::vector<std::string>;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// A finish hands its temporary files to a clean-up thread of its own; a test ends only once it
// is done, or the test's folder would be removed under it.
bool cleaned_up(const kelvo::fakes::LogCapture& log) {
    return kelvo::fakes::wait_for([&] { return log.has("INFO [录屏] 异步文件清理完成"); },
                                  std::chrono::seconds(20));
}

// A recorder of the segments in `work` that was stopped while paused (no tail is cut), finishing
// with `ffmpeg`.
rec::ScreenRecorder recorder_in(const fs::path& work, const fs::path& ffmpeg = kFfmpeg) {
    rec::ScreenRecorder r;
    r.output_path = work.string() + "/segment_000.mp4";
    r.ffmpeg_path = ffmpeg;
    r.launcher = &proc::system_launcher();
    r.is_paused = true;
    return r;
}

TEST(FinishArithmetic, TrimsByHeadTailAndPause) {
    struct Case {
        double joined, tail;
        float head;
        bool paused;
        bool cut_head, cut_tail;
        double start, length, duration;
    };
    const std::vector<Case> cases = {
        {20, 2.5, 3.5f, false, true, true, 3.5, 14, 14},
        {10, 1.2, 0.0f, false, false, true, 0, 8.8, 8.8},
        {10, 0.0, 0.0f, true, false, false, 0, 0, 10},
        {10, 0.0, 1.5f, true, true, false, 1.5, 0, 8.5},
        {10, 12, 1.5f, false, true, false, 1.5, 0, 8.5},  // the tail would take everything
        // A head as long as the video, or longer than what the tail leaves, is not cut.
        {3, 0.5, 3.5f, false, false, true, 0, 2.5, 2.5},
        {3, 0.0, 3.5f, true, false, false, 0, 0, 3},
        {0, 0.3, 1.5f, false, false, false, 0, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.joined << " " << k.tail << " " << k.head);
        const auto p = rec::plan_trim(k.joined, k.tail, k.head, k.paused);
        EXPECT_EQ(p.head, k.cut_head);
        EXPECT_EQ(p.tail, k.cut_tail);
        if (p.head) {
            EXPECT_DOUBLE_EQ(p.start, k.start);
        }
        if (p.tail) {
            EXPECT_NEAR(p.length, k.length, 1e-9);
        }
        EXPECT_NEAR(p.duration, k.duration, 1e-6);
        EXPECT_GE(p.duration, 0);
    }
    EXPECT_EQ(rec::plain_number(3.0), "3");
    EXPECT_EQ(rec::plain_number(2.5), "2.5");
    EXPECT_EQ(rec::plain_number(0.1), "0.1");
    EXPECT_EQ(rec::plain_number(0.00001), "0.00001");
    EXPECT_EQ(rec::plain_number(3.4f), "3.4");
    EXPECT_EQ(rec::fixed_number(12.3, 2), "12.30");
    EXPECT_EQ(rec::fixed_number(8.8, 2), "8.80");
}

TEST(FinishArithmetic, ConcatListLinesQuoteThePath) {
    EXPECT_EQ(*rec::concat_list_line("/home/a/segment_000.mp4"),
              "file '/home/a/segment_000.mp4'\n");
    EXPECT_EQ(*rec::concat_list_line("/home/o'neil/x y\\z/segment_001.mp4"),
              "file '/home/o'\\''neil/x y\\z/segment_001.mp4'\n");
    EXPECT_FALSE(rec::concat_list_line("/a\nfile '/etc/passwd'").ok());
}

TEST(VideoProbes, StreamEndsFromThePacketListing) {
    const std::string head =
        "#tb 0: 1/15360\n#media_type 0: video\n#codec_id 0: h264\n"
        "#tb 1: 1/44100\n#media_type 1: audio\n#codec_id 1: aac\n";
    struct Case {
        const char* what;
        std::string listing;
        std::optional<double> video, audio;
    };
    const std::vector<Case> cases = {
        // B-frames: the latest picture is not the last packet.
        {"both",
         head + "0, -1024, 0, 512, 854, 0x8c731e0c\n1, -1024, -1024, 1024, 6, 0x1\n"
                "0, 80886, 82422, 512, 19, 0x20a703b8, F=0x0\n"
                "0, 81398, 81398, 512, 28, 0x806c091d, F=0x0\n"
                "1, 88200, 88200, 1024, 6, 0x2, S=1, 10\n",
         82934.0 / 15360, 89224.0 / 44100},
        {"pictures only",
         "#tb 0: 1/30\n#media_type 0: video\n0, 0, 0, 1, 9, 0x1\n0, 1, 89, 1, 9, 0x1\n", 3.0,
         std::nullopt},
        // A packet without a time ends nothing; a stream without packets has no end.
        {"untimed and empty",
         head + "1, 0, -9223372036854775808, 1024, 6, 0x1\n1, 0, 44100, 1024, 6, 0x1\n",
         std::nullopt, 45124.0 / 44100},
        {"not a listing", "Invalid data found when processing input\n", std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto ends = rec::stream_ends_from_listing(k.listing);
        ASSERT_EQ(ends.video.has_value(), k.video.has_value());
        ASSERT_EQ(ends.audio.has_value(), k.audio.has_value());
        if (k.video) {
            EXPECT_NEAR(*ends.video, *k.video, 1e-9);
        }
        if (k.audio) {
            EXPECT_NEAR(*ends.audio, *k.audio, 1e-9);
        }
    }
}

TEST(VideoProbes, CoverTimePoints) {
    auto fixed = [](double d) {
        std::vector<std::string> out;
        for (double t : rec::cover_time_points(d)) out.push_back(rec::fixed_number(t, 2));
        return out;
    };
    EXPECT_EQ(fixed(12), (Args{"0.00", "1.00", "2.00", "3.00", "4.00", "5.00", "6.00", "7.00",
                               "8.00", "9.00", "10.00", "11.00"}));
    const auto d125 = fixed(12.5);
    EXPECT_EQ(Args(d125.begin(), d125.begin() + 4), (Args{"1.00", "1.95", "2.91", "3.86"}));
    EXPECT_EQ(d125.back(), "11.50");
    const auto half = fixed(0.5);
    EXPECT_EQ(Args(half.begin(), half.begin() + 3), (Args{"0.00", "0.04", "0.08"}));
    EXPECT_EQ(half.back(), "0.46");
    EXPECT_EQ(fixed(0), Args(12, "0.00"));
}

TEST(VideoProbes, DurationsFromTheDurationLine) {
    Folder f("kelvo-probe-");
    std::string err;
    FakeLauncher launcher([&](const proc::Command& c) {
        FakeRun r;
        if (c.args != Args{"-version"}) r.err = err;
        return r;
    });
    const fs::path ffmpeg = f.script("ffmpeg", "exit 0");
    err = "Input #0, mov,mp4\n  Duration: 01:02:03.50, start: 0.000000, bitrate: 5 kb/s\n";
    auto d = rec::get_video_duration(launcher, ffmpeg, "v.mp4");
    ASSERT_TRUE(d.ok());
    EXPECT_DOUBLE_EQ(*d, 3723.5);
    EXPECT_EQ(launcher.commands().back().args, (Args{"-i", "v.mp4", "-hide_banner"}));
    // No length is an error, with what FFmpeg said last.
    err = "missing.mp4: No such file or directory\n";
    d = rec::get_video_duration(launcher, ffmpeg, "missing.mp4");
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.error().find("No such file or directory"), std::string::npos);
    // And the real one on a file that is not there.
    d = rec::get_video_duration(proc::system_launcher(), kFfmpeg, (f.path() / "none.mp4").string());
    EXPECT_FALSE(d.ok());
    // FFmpeg missing altogether.
    d = rec::get_video_duration(proc::system_launcher(), "", "v.mp4");
    ASSERT_FALSE(d.ok());
    EXPECT_NE(d.error().find("cannot start"), std::string::npos);
}

TEST(VideoProbes, CoversFallBackAndFillFromTheLastSecond) {
    Folder f("kelvo-probe-");
    const fs::path ffmpeg = f.script("ffmpeg", "exit 0");
    // The main run of the fourth point fails; the last three points write nothing.
    FakeLauncher launcher([&](const proc::Command& c) {
        FakeRun r;
        if (c.args == Args{"-version"}) return r;
        const std::string target = c.args.back();
        const std::string name = fs::path(target).filename();
        const bool main = c.args[9] == "-q:v" && c.args[10] == "2" && c.args[1] == "-ss";
        if (main && name == "cover_003.png") {
            r.exit_code = 1;
            return r;
        }
        if (main && name >= "cover_009.png") return r;
        std::ofstream(target) << "png";
        return r;
    });
    kelvo::fakes::LogCapture log;
    ASSERT_TRUE(rec::extract_cover_images(launcher, ffmpeg, "v.mp4", f.path(), 24, "covers").ok());
    EXPECT_TRUE(log.has("WARN [extract_cover_images] 提取第4张封面图失败"));
    EXPECT_TRUE(log.has("INFO [extract_cover_images] 成功生成 9 张封面图"));
    EXPECT_TRUE(log.has("WARN [extract_cover_images] 生成的封面图数量不足，使用最后一帧补充"));
    std::vector<Args> runs;
    for (const auto& c : launcher.commands())
        if (c.args != Args{"-version"}) runs.push_back(c.args);
    ASSERT_EQ(runs.size(), 12u + 1u + 3u);
    auto run_for = [&](const std::string& cover, const std::string& quality) {
        for (const auto& a : runs)
            if (a.back() == (f.path() / "covers" / cover).string() && a[1] == "-ss" &&
                a[10] == quality)
                return a;
        return Args{};
    };
    EXPECT_EQ(run_for("cover_000.png", "2"),
              (Args{"-y", "-ss", "1.00", "-i", "v.mp4", "-vframes", "1", "-vf",
                    "scale=228:-1,crop=min(228\\,iw):min(176\\,ih):(iw-min(228\\,iw))/"
                    "2:(ih-min(176\\,ih))/2",
                    "-q:v", "2", (f.path() / "covers/cover_000.png").string()}));
    EXPECT_EQ(runs[0][8].size(), 83u);
    EXPECT_EQ(run_for("cover_003.png", "5"),
              (Args{"-y", "-ss", "7.00", "-i", "v.mp4", "-vframes", "1", "-vf", "scale=228:-1",
                    "-q:v", "5", (f.path() / "covers/cover_003.png").string()}));
    EXPECT_EQ(run_for("cover_011.png", "2")[2], "23.00");
    // The filling runs come last, for the missing indices.
    for (std::size_t i = 13; i < 16; ++i) {
        EXPECT_EQ(Args(runs[i].begin(), runs[i].begin() + 4), (Args{"-y", "-sseof", "-1", "-i"}));
        EXPECT_EQ(fs::path(runs[i].back()).filename(), fmt::format("cover_{:03}.png", i - 4));
    }
    // FFmpeg missing: the folder is made, then the first run's start error.
    auto s = rec::extract_cover_images(proc::system_launcher(), "", "v.mp4", f.path(), 3, "other");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(fs::is_directory(f.path() / "other"));
}

// A hole among the covers is filled where it is: the good covers are not written again.
TEST(VideoProbes, CoversFillExactlyTheMissingIndices) {
    struct Case {
        const char* what;
        std::string silent;   // its main run succeeds but writes nothing
        std::string deleted;  // gone once the last main run has ended
        std::string filled;
    };
    const Case cases[] = {
        {"a run that wrote nothing", "cover_004.png", "", "cover_004.png"},
        {"a cover deleted after the runs", "", "cover_002.png", "cover_002.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Folder f("kelvo-probe-");
        const fs::path ffmpeg = f.script("ffmpeg", "exit 0");
        const fs::path covers = f.path() / "covers";
        std::mutex m;
        int main_runs = 0;
        FakeLauncher launcher([&](const proc::Command& cmd) {
            FakeRun r;
            if (cmd.args == Args{"-version"}) return r;
            const std::string target = cmd.args.back();
            const bool fill = cmd.args[1] == "-sseof";
            if (fs::path(target).filename() != c.silent || fill)
                std::ofstream(target) << (fill ? "last frame" : "seek");
            std::lock_guard l(m);
            if (!fill && ++main_runs == 12 && !c.deleted.empty()) fs::remove(covers / c.deleted);
            return r;
        });
        ASSERT_TRUE(
            rec::extract_cover_images(launcher, ffmpeg, "v.mp4", f.path(), 24, "covers").ok());
        std::vector<std::string> fills;
        for (const auto& cmd : launcher.commands())
            if (cmd.args.size() > 1 && cmd.args[1] == "-sseof")
                fills.push_back(fs::path(cmd.args.back()).filename());
        EXPECT_EQ(fills, std::vector<std::string>{c.filled});
        for (std::size_t k = 0; k < 12; ++k) {
            const std::string name = fmt::format("cover_{:03}.png", k);
            std::ifstream in(covers / name);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, name == c.filled ? "last frame" : "seek") << name;
        }
    }
}

// Debian's FFmpeg makes a segment of test sources: a picture that moves, a tone (440 Hz unless
// told), as long as the picture unless told.
void make_segment(const fs::path& path, double seconds, bool audio = true, double sound_seconds = 0,
                  int hz = 440) {
    Args args = {"-y", "-f", "lavfi", "-i",
                 "testsrc=size=320x240:rate=30:duration=" + rec::plain_number(seconds)};
    if (audio)
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     fmt::format("sine=frequency={}:sample_rate=44100:duration={}", hz,
                                 rec::plain_number(sound_seconds > 0 ? sound_seconds : seconds)),
                     "-ac", "2", "-c:a", "aac"});
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
    auto out = rec::run_ffmpeg(proc::system_launcher(), kFfmpeg, args, true);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->exit.success()) << out->err;
}

TEST(FinishRecording, SegmentsOfAFolderWithAnApostropheBecomeOneTrimmedVideo) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "o'neil's data" / "1718000000000";
    fs::create_directories(work);
    make_segment(work / "segment_000.mp4", 2.0);
    make_segment(work / "segment_001.mp4", 1.5);
    // Not the recorder's: never joined, never deleted.
    for (auto stray : {"Segment_002.mp4", "segment_1.MP4", "segment_x.mp4"})
        std::ofstream(work / stray) << "not a video";

    kelvo::fakes::LogCapture log;
    rec::ScreenRecorder r = recorder_in(work);
    r.format = "mp4";
    r.microphone = "kelvo_microphone";
    r.actual_start_time = 0.5;  // the head
    auto done = rec::stop_recording(r);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done->format, "mp4");
    EXPECT_EQ(done->output_dir, work.string());
    EXPECT_NEAR(done->duration, 3.0, 0.1);
    EXPECT_EQ(done->width, 320u);
    EXPECT_EQ(done->height, 240u);
    auto real =
        rec::get_video_duration(proc::system_launcher(), kFfmpeg, (work / "record.mp4").string());
    ASSERT_TRUE(real.ok());
    EXPECT_NEAR(*real, done->duration, 0.2);
    EXPECT_TRUE(log.has("INFO [录屏] 找到 2 个视频片段文件"));
    EXPECT_TRUE(log.has("INFO [录屏] 录制处于暂停状态，跳过尾部裁剪"));
    EXPECT_TRUE(log.has("INFO 需要裁剪开头: 从 0.5 秒开始"));

    std::vector<std::string> covers;
    for (auto& e : fs::directory_iterator(work / "covers")) {
        covers.push_back(e.path().filename());
        auto size = kelvo::platform::read_image_file(e.path());
        ASSERT_TRUE(size.ok());
        EXPECT_EQ(size->width, 228u);
        EXPECT_EQ(size->height, 171u);  // 240 scaled by 228/320, under 176: not cut
    }
    EXPECT_EQ(covers.size(), 12u);
    EXPECT_FALSE(fs::exists(work / "temp_file_list.txt"));
    // The clean-up runs on by itself: the joined segments and the joined file go.
    EXPECT_TRUE(kelvo::fakes::wait_for([&] {
        return !fs::exists(work / "segment_000.mp4") && !fs::exists(work / "segment_001.mp4") &&
               !fs::exists(work / "temp_merged.mp4");
    }));
    for (auto stray : {"Segment_002.mp4", "segment_1.MP4", "segment_x.mp4", "record.mp4"})
        EXPECT_TRUE(fs::exists(work / stray)) << stray;
    EXPECT_TRUE(cleaned_up(log));
}

// The tail is what the last segment recorded after the user ended the recording. The finish
// runs once the editor's page has loaded, seconds after that end: those seconds are cut. FFmpeg
// grabs nothing once it has read "q": on a busy machine encoding what it holds and writing the
// index takes seconds, and none of that is cut.
TEST(FinishRecording, TheTailIsWhatWasRecordedAfterTheUserEndedTheRecording) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    const struct {
        const char* what;
        std::chrono::seconds ended_ago;
        bool slow_exit;  // a process that takes 2 s to end after the quit
        double min_tail, max_tail;
    } cases[] = {
        {"ended 3 s before the finish", std::chrono::seconds(3), false, 3.0, 5.0},
        {"FFmpeg ends 2 s after the quit", std::chrono::seconds(0), true, 0.0, 0.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Folder f("kelvo-finish-");
        const fs::path work = f.path() / "w";
        fs::create_directories(work);
        make_segment(work / "segment_000.mp4", 6.0, false);
        kelvo::fakes::LogCapture log;
        rec::ScreenRecorder r = recorder_in(work);
        r.is_paused = false;
        if (k.slow_exit) {
            proc::Command c;
            c.program = "/bin/sh";
            c.args = {"-c", "read quit; sleep 2"};
            c.in = proc::Stdio::pipe;
            auto child = r.launcher->spawn(c);
            ASSERT_TRUE(child.ok()) << child.error();
            r.ffmpeg_stdin = (*child)->take_stdin();
            r.ffmpeg_process = std::move(*child);
        }
        r.stop_requested = std::chrono::steady_clock::now() - k.ended_ago;
        auto done = rec::stop_recording(r);
        ASSERT_TRUE(done.ok()) << done.error();
        double tail = -1;
        for (const auto& line : log.lines()) {
            constexpr std::string_view kTail = "INFO [录屏] 需要裁剪尾部长度: ";
            if (line.starts_with(kTail)) tail = std::stod(line.substr(kTail.size()));
        }
        EXPECT_GE(tail, k.min_tail);
        EXPECT_LE(tail, k.max_tail);
        EXPECT_NEAR(done->duration, 6.0 - tail, 0.15);
        EXPECT_TRUE(cleaned_up(log));
    }
}

// Power of one frequency in mono s16 samples.
double tone_power(const std::vector<std::int16_t>& samples, double rate, double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (auto x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The sound of a video between two times, as mono s16 at 44.1 kHz.
std::vector<std::int16_t> sound_of(const fs::path& video, double from, double length) {
    proc::Command c;
    c.program = kFfmpeg;
    c.args = {"-v",    "error",
              "-ss",   rec::plain_number(from),
              "-t",    rec::plain_number(length),
              "-i",    video.string(),
              "-vn",   "-ac",
              "1",     "-ar",
              "44100", "-f",
              "s16le", "-"};
    c.out = proc::Stdio::pipe;
    c.err = proc::Stdio::pipe;
    auto out = proc::run(proc::system_launcher(), c);
    EXPECT_TRUE(out.ok() && out->exit.success());
    std::vector<std::int16_t> samples(out.ok() ? out->out.size() / 2 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), out->out.data(), samples.size() * 2);
    return samples;
}

// A sound source can hand out its sound seconds at a time, so a segment's sound can run past its
// pictures: the join ends that segment with its pictures, the next segment's sound starts with
// its own pictures, and the length is the pictures'.
TEST(FinishRecording, SoundPastTheSegmentsPicturesIsCutAtTheJoin) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    struct Case {
        const char* what;
        double first_sound;  // the first segment has 2 s of pictures
        bool second;         // a second segment of 2 s, at 1 kHz
        double length;
    };
    const std::vector<Case> cases = {
        {"sound 2 s past the first of two", 4.0, true, 4.0},
        {"sound as long as the pictures", 2.0, true, 4.0},
        {"one segment, its sound 1.5 s past", 3.5, false, 2.0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Folder f("kelvo-finish-");
        const fs::path work = f.path() / "w";
        fs::create_directories(work);
        make_segment(work / "segment_000.mp4", 2.0, true, k.first_sound);
        if (k.second) make_segment(work / "segment_001.mp4", 2.0, true, 0, 1000);
        kelvo::fakes::LogCapture log;
        rec::ScreenRecorder r = recorder_in(work);
        r.format = "mp4";
        r.microphone = "kelvo_microphone";
        r.actual_start_time = 0.5;
        auto done = rec::stop_recording(r);
        ASSERT_TRUE(done.ok()) << done.error();
        EXPECT_NEAR(done->duration, k.length - 0.5, 0.1);
        const fs::path video = work / "record.mp4";
        auto real = rec::get_video_duration(proc::system_launcher(), kFfmpeg, video.string());
        ASSERT_TRUE(real.ok());
        EXPECT_NEAR(*real, done->duration, 0.15);
        auto ends = rec::get_stream_ends(proc::system_launcher(), kFfmpeg, video.string());
        ASSERT_TRUE(ends.ok()) << ends.error();
        ASSERT_TRUE(ends->video && ends->audio);
        EXPECT_NEAR(*ends->audio, *ends->video, 0.1);
        if (k.second) {
            // The second segment's pictures start at 1.5 s of the result: so does its tone.
            const auto before = sound_of(video, 0.3, 1.0), after = sound_of(video, 1.7, 1.0);
            ASSERT_GT(after.size(), 40000u);
            EXPECT_GT(tone_power(before, 44100, 440), 100 * tone_power(before, 44100, 1000));
            EXPECT_GT(tone_power(after, 44100, 1000), 100 * tone_power(after, 44100, 440));
        }
        EXPECT_TRUE(cleaned_up(log));
    }
}

// A segment written with the recorder's own output arguments from a test picture at `rate`
// frames a second: x11grab's rate is what FFmpeg guessed from its first frames' clock times,
// 30000/1001 as often as 30 on a busy machine.
void make_recorder_segment(const fs::path& path, const std::string& rate, double seconds,
                           bool resumed) {
    Args args = rec::segment_arguments({0, 0, 320, 240}, ":7", "", "1080P", path.string(), resumed);
    // The screen input group (18 arguments after "-y") becomes the test picture.
    ASSERT_EQ(args.at(2), "x11grab");
    args.erase(args.begin() + 1, args.begin() + 19);
    args.insert(args.begin() + 1, {"-f", "lavfi", "-i",
                                   fmt::format("testsrc=size=320x240:rate={}:duration={}", rate,
                                               rec::plain_number(seconds))});
    auto out = rec::run_ffmpeg(proc::system_launcher(), kFfmpeg, args, true);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->exit.success()) << out->err;
}

TEST(FinishRecording, SegmentsGrabbedAtGuessedRatesJoinToTheirSummedLength) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    make_recorder_segment(work / "segment_000.mp4", "30", 3.0, false);
    make_recorder_segment(work / "segment_001.mp4", "30000/1001", 2.0, true);
    make_recorder_segment(work / "segment_002.mp4", "30", 1.0, true);
    kelvo::fakes::LogCapture log;
    rec::ScreenRecorder r = recorder_in(work);
    auto done = rec::stop_recording(r);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_NEAR(done->duration, 6.0, 0.15);
    auto real =
        rec::get_video_duration(proc::system_launcher(), kFfmpeg, (work / "record.mp4").string());
    ASSERT_TRUE(real.ok());
    EXPECT_NEAR(*real, 6.0, 0.15);
    EXPECT_TRUE(cleaned_up(log));
}

TEST(FinishRecording, SegmentsJoinInTheOrderOfTheirNumbers) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    // Text order would put 1000 before 999; lengths tell them apart in the joined video.
    make_segment(work / "segment_999.mp4", 1.0, false);
    make_segment(work / "segment_1000.mp4", 2.0, false);
    // A list a page planted in the recording folder (which pages may write), naming a longer
    // clip of the user's outside it: never read.
    make_segment(f.path() / "outside.mp4", 5.0, false);
    const std::string planted = "file '" + (f.path() / "outside.mp4").string() + "'\n";
    std::ofstream(work / "temp_file_list.txt") << planted;
    // The concat list as FFmpeg read it, on its standard input: a copy is taken by a wrapper,
    // with the arguments of that run.
    const fs::path wrapper = f.script(
        "wrap", "case \" $* \" in *\" -f concat \"*) echo \"$*\" > " +
                    (f.path() / "args.txt").string() + "; tee " + (f.path() / "list.txt").string() +
                    " | /usr/bin/ffmpeg \"$@\"; exit $?;; esac\nexec /usr/bin/ffmpeg \"$@\"");
    kelvo::fakes::LogCapture log;
    rec::ScreenRecorder r = recorder_in(work, wrapper);
    auto done = rec::stop_recording(r);
    ASSERT_TRUE(done.ok()) << done.error();
    std::ifstream list(f.path() / "list.txt");
    std::string text((std::istreambuf_iterator<char>(list)), {});
    const std::string canonical = fs::canonical(work).string();
    EXPECT_EQ(text, "file '" + canonical + "/segment_999.mp4'\nfile '" + canonical +
                        "/segment_1000.mp4'\n");
    std::ifstream args(f.path() / "args.txt");
    std::string line((std::istreambuf_iterator<char>(args)), {});
    EXPECT_NE(line.find("-safe 0 -i /dev/stdin -c copy"), std::string::npos) << line;
    EXPECT_EQ(line.find("temp_file_list.txt"), std::string::npos) << line;
    // The planted list is as it was, and the joined video is the two segments' 3 seconds.
    std::ifstream kept(work / "temp_file_list.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), planted);
    EXPECT_NEAR(done->duration, 3.0, 0.1);
    EXPECT_EQ(done->width, 320u);
    EXPECT_TRUE(cleaned_up(log));
}

TEST(FinishRecording, FailuresKeepTheSegments) {
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    rec::ScreenRecorder r = recorder_in(work);
    auto none = rec::stop_recording(r);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Recording failed: no segment files found");

    // FFmpeg ends the last segment with a failure: the finish fails and nothing is removed.
    std::ofstream(work / "segment_000.mp4") << "x";
    FakeLauncher launcher([](const proc::Command&) {
        FakeRun run;
        run.quits_on_q = true;
        run.exit_code = 1;
        return run;
    });
    proc::Command c;
    c.program = "ffmpeg";
    c.in = proc::Stdio::pipe;
    auto child = launcher.spawn(c);
    ASSERT_TRUE(child.ok());
    r.ffmpeg_stdin = (*child)->take_stdin();
    r.ffmpeg_process = std::move(*child);
    r.is_paused = false;
    r.launcher = &launcher;
    kelvo::fakes::LogCapture log;
    auto failed = rec::stop_recording(r);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "FFmpeg exit status: ExitStatus(ExitStatus(1))");
    EXPECT_TRUE(log.has("ERROR [录屏] 录制失败: FFmpeg exit status: ExitStatus(ExitStatus(1))"));
    EXPECT_TRUE(fs::exists(work / "segment_000.mp4"));

    // A join that FFmpeg ends with a failure fails and keeps them all.
    if (!fs::exists(kFfmpeg)) return;
    make_segment(work / "segment_000.mp4", 1.0, false);
    make_segment(work / "segment_001.mp4", 1.0, false);
    r.ffmpeg_path = f.script("ffmpeg",
                             "case \"$*\" in *concat*) exit 1;; esac\n"
                             "exec /usr/bin/ffmpeg \"$@\"");
    r.launcher = &proc::system_launcher();
    r.is_paused = true;
    auto broken = rec::stop_recording(r);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), "[录屏] 创建合并视频文件失败");
    EXPECT_TRUE(fs::exists(work / "segment_000.mp4") && fs::exists(work / "segment_001.mp4"));
    EXPECT_FALSE(fs::exists(work / "temp_file_list.txt"));
}

TEST(FinishRecording, ASegmentFfmpegCouldNotFinishIsLeftOut) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    make_segment(work / "segment_000.mp4", 1.0, false);
    std::ofstream(work / "segment_001.mp4") << "killed before its end";  // no index
    make_segment(work / "segment_002.mp4", 2.0, false);
    kelvo::fakes::LogCapture log;
    rec::ScreenRecorder r = recorder_in(work);
    auto done = rec::stop_recording(r);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_NEAR(done->duration, 3.0, 0.1);  // the later segment was not dropped
    EXPECT_TRUE(
        log.has("WARN [录屏] 跳过无法读取的视频片段: " + (work / "segment_001.mp4").string()));
    EXPECT_TRUE(cleaned_up(log));
}

TEST(VideoProbes, DimensionsOfTwoVideosAtOnce) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-probe-");
    make_segment(f.path() / "a.mp4", 1.0, false);
    {
        auto out = rec::run_ffmpeg(proc::system_launcher(), kFfmpeg,
                                   {"-y", "-f", "lavfi", "-i", "testsrc=size=176x144:duration=1",
                                    "-pix_fmt", "yuv420p", (f.path() / "b.mp4").string()},
                                   true);
        ASSERT_TRUE(out.ok() && out->exit.success());
    }
    for (int round = 0; round < 3; ++round) {
        auto a = std::async(std::launch::async, [&] {
            return rec::get_video_dimensions(proc::system_launcher(), kFfmpeg,
                                             (f.path() / "a.mp4").string());
        });
        auto b = rec::get_video_dimensions(proc::system_launcher(), kFfmpeg,
                                           (f.path() / "b.mp4").string());
        auto first = a.get();
        ASSERT_TRUE(first.ok()) << first.error();
        ASSERT_TRUE(b.ok()) << b.error();
        EXPECT_EQ(*first, (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
        EXPECT_EQ(*b, (std::pair<std::uint32_t, std::uint32_t>{176, 144}));
    }
    auto missing = rec::get_video_dimensions(proc::system_launcher(), kFfmpeg,
                                             (f.path() / "none.mp4").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "视频文件不存在");
    std::ofstream(f.path() / "junk.mp4") << "junk";
    auto junk = rec::get_video_dimensions(proc::system_launcher(), kFfmpeg,
                                          (f.path() / "junk.mp4").string());
    ASSERT_FALSE(junk.ok());
    EXPECT_TRUE(junk.error().starts_with("提取第一帧失败: "));
}

}  // namespace
