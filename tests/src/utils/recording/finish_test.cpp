// Finishing a recording and the video probes: the cut by the segments' times, the sound laid
// under the kept pictures, the journal, the concat list, the cover time points and runs over a
// scripted FFmpeg, whole finishes with Debian's FFmpeg on segments written with the recorder's
// own arguments from test sources, the failures that keep the segments, and the recordings a
// program that died left unfinished.
#include <gtest/gtest.h>

#include <chrono>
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
#include "test_folder.hpp"
#include "utils/recording/pulse.hpp"
#include "utils/recording/recording.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = nv_screenshot_lib::utils::recording::recording;
namespace pulse = nv_screenshot_lib::utils::recording::pulse;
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

constexpr std::int64_t kT0 = 1'734'470'000'000'000;  // a wall-clock time, in microseconds

TEST(FinishArithmetic, TheCutKeepsWhatWasGrabbedBetweenTheStartAndEachPauseOrStop) {
    using Spans = std::vector<rec::SegmentSpan>;
    using Frames = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    constexpr auto none = std::nullopt;
    struct Case {
        const char* what;
        Spans segments;
        std::optional<std::int64_t> live_us;
        Frames frames;
        std::uint64_t head, kept;
    };
    const std::vector<Case> cases = {
        // The first frame grabbed at or after the start is kept, and every one up to the stop.
        {"head and tail", {{90, kT0, kT0 + 2'000'000}}, kT0 + 500'000, {{15, 61}}, 15, 46},
        {"a start between two frames", {{90, kT0, none}}, kT0 + 500'001, {{16, 90}}, 16, 74},
        {"no times", {{90, kT0, none}}, none, {{0, 90}}, 0, 90},
        {"a start before the first frame", {{90, kT0, none}}, kT0 - 300'000, {{0, 90}}, 0, 90},
        // Each segment ends at its pause.
        {"three segments",
         {{60, kT0, kT0 + 1'500'000},
          {30, kT0 + 5'000'000, none},
          {45, kT0 + 9'000'000, kT0 + 10'000'000}},
         kT0 + 100'000,
         {{3, 46}, {0, 30}, {0, 31}},
         3,
         104},
        {"an end after the last frame", {{30, kT0, kT0 + 9'000'000}}, none, {{0, 30}}, 0, 30},
        // At least one frame of each segment stays.
        {"an end before the segment's first frame",
         {{30, kT0, none}, {30, kT0 + 2'000'000, kT0 + 1'900'000}},
         none,
         {{0, 30}, {0, 1}},
         0,
         31},
        {"a start after the first segment", {{30, kT0, none}}, kT0 + 5'000'000, {{29, 30}}, 29, 1},
        {"a start after the pause", {{30, kT0, kT0 + 200'000}}, kT0 + 500'000, {{15, 16}}, 15, 1},
        {"nothing", {}, kT0, {}, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto plan = rec::plan_cut(k.segments, k.live_us);
        EXPECT_EQ(plan.frames, k.frames);
        EXPECT_EQ(plan.head, k.head);
        EXPECT_EQ(plan.kept, k.kept);
    }
    // Seconds of whole microseconds, rounded down: the cut frame is the first one kept.
    rec::CutPlan p;
    p.head = 15;
    p.kept = 46;
    EXPECT_EQ(rec::fixed_number(p.start_seconds(), 6), "0.500000");
    EXPECT_EQ(rec::fixed_number(p.length_seconds(), 6), "1.533333");
    p.head = 1;
    EXPECT_EQ(rec::fixed_number(p.start_seconds(), 6), "0.033333");

    EXPECT_EQ(rec::plain_number(3.0), "3");
    EXPECT_EQ(rec::plain_number(2.5), "2.5");
    EXPECT_EQ(rec::plain_number(0.1), "0.1");
    EXPECT_EQ(rec::plain_number(0.00001), "0.00001");
    EXPECT_EQ(rec::plain_number(3.4f), "3.4");
    EXPECT_EQ(rec::fixed_number(12.3, 2), "12.30");
    EXPECT_EQ(rec::fixed_number(8.8, 2), "8.80");
}

// A WAV whose frame i holds (i, i + 0.5), with stretches beside it.
void write_counting_wav(const fs::path& wav, std::uint64_t frames,
                        const std::vector<pulse::Stretch>& stretches) {
    auto w = pulse::WavWriter::create(wav);
    ASSERT_TRUE(w.ok()) << w.error();
    std::vector<float> samples;
    for (std::uint64_t i = 0; i < frames; ++i) {
        samples.push_back(static_cast<float>(i));
        samples.push_back(static_cast<float>(i) + 0.5f);
    }
    ASSERT_TRUE((*w)->write_samples(
                        {reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 4})
                    .ok());
    ASSERT_TRUE((*w)->close().ok());
    ASSERT_TRUE(pulse::write_stretches(wav, stretches).ok());
}

TEST(FinishArithmetic, TheSoundUnderEachKeptFrameIsWhatWasHeardThen) {
    Folder f("kelvo-finish-");
    const fs::path wav = f.path() / "microphone_record.wav";
    // Frames 0-5999 heard from kT0 on; 6000-9999 from kT0 + 1 s on (44,100 frames later).
    const std::vector<pulse::Stretch> stretches = {{0, kT0}, {6000, kT0 + 1'000'000}};
    write_counting_wav(wav, 10'000, stretches);
    const rec::SoundTrack track{wav, stretches};
    struct Case {
        const char* what;
        std::vector<rec::SegmentSpan> segments;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;
    };
    const std::vector<Case> cases = {
        {"from the first frame", {{60, kT0, std::nullopt}}, {{0, 60}}},
        {"from the fourth frame", {{60, kT0, std::nullopt}}, {{3, 60}}},
        {"two segments",
         {{30, kT0, std::nullopt}, {30, kT0 + 900'000, std::nullopt}},
         {{2, 30}, {0, 20}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        rec::CutPlan plan;
        plan.frames = k.frames;
        // What each output frame should hold: the file frame heard at its time, or silence.
        std::vector<float> expected;
        for (std::size_t s = 0; s < k.segments.size(); ++s) {
            const auto [from, to] = k.frames[s];
            // Wall time of the segment's kept frames, in sound frames after kT0.
            const std::int64_t base = (k.segments[s].first_us - kT0) * 441 / 10'000 +
                                      static_cast<std::int64_t>(from) * 1470;
            for (std::int64_t j = 0; j < static_cast<std::int64_t>((to - from) * 1470); ++j) {
                const std::int64_t at = base + j;
                float left = 0, right = 0;
                if (at >= 0 && at < 6000) {
                    left = static_cast<float>(at);
                    right = left + 0.5f;
                } else if (at >= 44'100 && at < 44'100 + 4000) {
                    left = static_cast<float>(6000 + at - 44'100);
                    right = left + 0.5f;
                }
                expected.push_back(left);
                expected.push_back(right);
            }
        }
        std::vector<float> laid;
        rec::lay_sound(track, k.segments, plan, [&](std::span<const float> piece) {
            laid.insert(laid.end(), piece.begin(), piece.end());
            return true;
        });
        ASSERT_EQ(laid.size(), expected.size());
        for (std::size_t i = 0; i < laid.size(); ++i)
            ASSERT_EQ(laid[i], expected[i]) << "sample " << i;
    }
    // A false answer ends it.
    int pieces = 0;
    rec::CutPlan plan;
    plan.frames = {{0, 60}};
    rec::lay_sound(track, {{60, kT0, std::nullopt}}, plan,
                   [&](std::span<const float>) { return ++pieces < 1; });
    EXPECT_EQ(pieces, 1);
}

TEST(FinishArithmetic, TheJournalReadsBackWhatWasWritten) {
    Folder f("kelvo-finish-");
    rec::Journal j;
    j.format = "gif";
    j.microphone = true;
    j.paused_at_stop = true;
    j.timeline.live_us = kT0;
    j.timeline.segments = {{"segment_000.mp4", kT0 + 35'000, kT0 + 1, kT0 + 2'000'000},
                           {"segment_001.mp4", std::nullopt, kT0 + 9'000'000, std::nullopt},
                           {"segment_002.mp4", std::nullopt, std::nullopt, std::nullopt}};
    ASSERT_TRUE(rec::write_journal(f.path(), j).ok());
    auto back = rec::read_journal(f.path());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->format, "gif");
    EXPECT_TRUE(back->microphone);
    EXPECT_FALSE(back->speaker);
    EXPECT_TRUE(back->paused_at_stop);
    EXPECT_EQ(back->timeline.live_us, kT0);
    EXPECT_FALSE(back->timeline.stop_us);
    ASSERT_EQ(back->timeline.segments.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->timeline.segments[i].file, j.timeline.segments[i].file);
        EXPECT_EQ(back->timeline.segments[i].first_us, j.timeline.segments[i].first_us);
        EXPECT_EQ(back->timeline.segments[i].released_us, j.timeline.segments[i].released_us);
        EXPECT_EQ(back->timeline.segments[i].end_us, j.timeline.segments[i].end_us);
    }
    EXPECT_FALSE(fs::exists(f.path() / "recording.json.part"));
    std::ofstream(f.path() / "recording.json") << "{not json";
    EXPECT_FALSE(rec::read_journal(f.path()).ok());
    EXPECT_FALSE(rec::read_journal(f.path() / "none").ok());
    EXPECT_FALSE(rec::write_journal(f.path() / "none", j).ok());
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

// The colour of every frame of a video, as 'r', 'g', 'b' (the strongest channel of the frame
// shrunk to one pixel) or '?'.
std::string frame_colours(const fs::path& video) {
    proc::Command c;
    c.program = kFfmpeg;
    c.args = {"-v", "error",    "-i",       video.string(), "-vf", "scale=1:1",
              "-f", "rawvideo", "-pix_fmt", "rgb24",        "-"};
    c.out = proc::Stdio::pipe;
    c.err = proc::Stdio::pipe;
    auto out = proc::run(proc::system_launcher(), c);
    EXPECT_TRUE(out.ok() && out->exit.success());
    std::string colours;
    for (std::size_t i = 0; out.ok() && i + 2 < out->out.size(); i += 3) {
        const auto r = static_cast<unsigned char>(out->out[i]),
                   g = static_cast<unsigned char>(out->out[i + 1]),
                   b = static_cast<unsigned char>(out->out[i + 2]);
        colours.push_back(r > 128 && g < 128 && b < 128   ? 'r'
                          : g > 128 && r < 128 && b < 128 ? 'g'
                          : b > 128 && r < 128 && g < 128 ? 'b'
                                                          : '?');
    }
    return colours;
}

// A segment written with the recorder's own output arguments (fragmented H.264 at 30 frames a
// second) from a plain colour instead of the screen.
void make_recorder_segment(const fs::path& path, const std::string& colour, double seconds,
                           bool resumed) {
    Args args = rec::segment_arguments({0, 0, 320, 240}, ":7", "1080P", path.string(), resumed);
    // The screen input group (18 arguments after "-y") and the still picture (5) become the
    // colour.
    ASSERT_EQ(args.at(4), "x11grab");
    ASSERT_EQ(args.at(22), "-i");
    args.erase(args.begin() + 1, args.begin() + 24);
    args.insert(args.begin() + 1, {"-f", "lavfi", "-i",
                                   fmt::format("color=c={}:s=320x240:r=30:d={}", colour,
                                               rec::plain_number(seconds))});
    auto out = rec::run_ffmpeg(proc::system_launcher(), kFfmpeg, args, true);
    ASSERT_TRUE(out.ok()) << out.error();
    ASSERT_TRUE(out->exit.success()) << out->err;
}

// A tone in a sound capture's WAV: `seconds` of `hz`, heard from `wall_us` on (one stretch each).
struct Tone {
    double hz, seconds;
    std::int64_t wall_us;
};
void write_tones(const fs::path& wav, const std::vector<Tone>& tones) {
    auto w = pulse::WavWriter::create(wav);
    ASSERT_TRUE(w.ok()) << w.error();
    std::vector<pulse::Stretch> stretches;
    std::uint64_t written = 0;
    for (const auto& t : tones) {
        stretches.push_back({written, t.wall_us});
        const auto frames = static_cast<std::uint64_t>(t.seconds * 44100);
        std::vector<float> samples;
        for (std::uint64_t i = 0; i < frames; ++i) {
            const auto v = static_cast<float>(0.5 * std::sin(2 * M_PI * t.hz * i / 44100.0));
            samples.push_back(v);
            samples.push_back(v);
        }
        ASSERT_TRUE((*w)->write_samples({reinterpret_cast<const std::uint8_t*>(samples.data()),
                                         samples.size() * 4})
                        .ok());
        written += frames;
    }
    // Left as a killed capture leaves it: without the sizes in the header.
    ASSERT_TRUE(pulse::write_stretches(wav, stretches).ok());
}

// Two segments of a recording (red 2 s from kT0, lime green 1.5 s from kT0 + 5 s), started 0.5 s
// after the first frame, paused 1.8 s after it and stopped 1 s into the second: 40 + 31 frames.
struct TwoSegments {
    Folder folder{"kelvo-finish-"};
    fs::path work = folder.path() / "o'neil's data" / "1718000000000";
    rec::Journal journal;
    TwoSegments() {
        fs::create_directories(work);
        make_recorder_segment(work / "segment_000.mp4", "red", 2.0, false);
        make_recorder_segment(work / "segment_001.mp4", "lime", 1.5, true);
        journal.format = "mp4";
        journal.timeline.live_us = kT0 + 500'000;
        journal.timeline.stop_us = kT0 + 6'000'000;
        journal.timeline.segments = {
            {"segment_000.mp4", kT0, kT0 - 30'000, kT0 + 1'800'000},
            {"segment_001.mp4", kT0 + 5'000'000, kT0 + 4'970'000, kT0 + 6'000'000}};
    }
};
constexpr double kTwoSegmentsSeconds = 71.0 / 30;

TEST(FinishRecording, TwoSegmentsWithBothSoundsBecomeOneFrameExactVideo) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    TwoSegments t;
    // The microphone: 440 Hz under the first segment, 1 kHz under the second; the speaker 2 kHz
    // throughout, its file's header never completed.
    write_tones(t.work / "microphone_record.wav",
                {{440, 3.0, kT0 - 500'000}, {1000, 2.5, kT0 + 4'500'000}});
    write_tones(t.work / "speaker_record.wav", {{2000, 8.0, kT0 - 500'000}});
    t.journal.microphone = true;
    t.journal.speaker = true;
    ASSERT_TRUE(rec::write_journal(t.work, t.journal).ok());
    // Not the recorder's: never joined, never deleted.
    for (auto stray : {"Segment_002.mp4", "segment_1.MP4", "segment_x.mp4"})
        std::ofstream(t.work / stray) << "not a video";

    kelvo::fakes::LogCapture log;
    std::vector<double> shares;
    auto done = rec::finish_folder(proc::system_launcher(), kFfmpeg, t.work, t.journal,
                                   [&](double share) { shares.push_back(share); });
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(done->format, "mp4");
    EXPECT_EQ(done->output_dir, t.work.string());
    EXPECT_NEAR(done->duration, kTwoSegmentsSeconds, 1e-6);
    EXPECT_EQ(done->width, 320u);
    EXPECT_EQ(done->height, 240u);
    EXPECT_TRUE(log.has("INFO [录屏] 找到 2 个视频片段文件"));
    EXPECT_TRUE(log.has("INFO 需要裁剪开头: 从 0.500000 秒开始"));
    // The progress only grows, and ends done.
    ASSERT_FALSE(shares.empty());
    EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
    EXPECT_EQ(shares.back(), 1.0);

    // Every kept frame, no other: 40 of the first segment, 31 of the second.
    const fs::path video = t.work / "record.mp4";
    EXPECT_EQ(frame_colours(video), std::string(40, 'r') + std::string(31, 'g'));
    auto ends = rec::get_stream_ends(proc::system_launcher(), kFfmpeg, video.string());
    ASSERT_TRUE(ends.ok()) << ends.error();
    ASSERT_TRUE(ends->video && ends->audio);
    EXPECT_NEAR(*ends->video, kTwoSegmentsSeconds, 0.001);
    EXPECT_NEAR(*ends->audio, *ends->video, 0.05);
    // The microphone's tones lie under their segments, the speaker under both.
    const auto first = sound_of(video, 0.2, 1.0), second = sound_of(video, 1.45, 0.85);
    ASSERT_GT(second.size(), 30000u);
    EXPECT_GT(tone_power(first, 44100, 440), 100 * tone_power(first, 44100, 1000));
    EXPECT_GT(tone_power(second, 44100, 1000), 100 * tone_power(second, 44100, 440));
    for (const auto* part : {&first, &second})
        EXPECT_GT(tone_power(*part, 44100, 2000), 100 * tone_power(*part, 44100, 3000));

    std::vector<std::string> covers;
    for (auto& e : fs::directory_iterator(t.work / "covers")) {
        covers.push_back(e.path().filename());
        auto size = kelvo::platform::read_image_file(e.path());
        ASSERT_TRUE(size.ok());
        EXPECT_EQ(size->width, 228u);
        EXPECT_EQ(size->height, 171u);  // 240 scaled by 228/320, under 176: not cut
    }
    EXPECT_EQ(covers.size(), 12u);
    EXPECT_FALSE(fs::exists(t.work / "temp_file_list.txt"));
    // The clean-up runs on by itself: everything of the recording but the video and covers.
    EXPECT_TRUE(cleaned_up(log));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(t.work)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Segment_002.mp4", "covers", "record.mp4",
                                              "segment_1.MP4", "segment_x.mp4"}));
}

// Cuts a fragmented MP4 after its `keep`-th fragment (a moof box and the mdat after it), leaving
// 100 bytes of the next one.
void cut_after_fragments(const fs::path& file, int keep) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::size_t at = 0;
    int fragments = 0;
    while (at + 8 <= bytes.size()) {
        const auto size = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) << 24 |
                                                   static_cast<unsigned char>(bytes[at + 1]) << 16 |
                                                   static_cast<unsigned char>(bytes[at + 2]) << 8 |
                                                   static_cast<unsigned char>(bytes[at + 3]));
        ASSERT_GE(size, 8u);
        const std::string type = bytes.substr(at + 4, 4);
        at += size;
        if (type == "mdat" && ++fragments == keep) break;
    }
    ASSERT_EQ(fragments, keep);
    ASSERT_LT(at + 100, bytes.size());
    fs::resize_file(file, at + 100);
}

// A segment FFmpeg was killed in keeps what it wrote up to its last fragment; one it never wrote
// (killed at its start) is left out, and the segments after it stay.
TEST(FinishRecording, ASegmentReadDuringTheRecordingIsReadAgainOnlyWhenItChanged) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    struct Case {
        const char* what;
        double rewritten;  // seconds of red the first segment has at the finish; 0: as read
        bool read_again;
        std::size_t red;  // its frames kept
    };
    const std::vector<Case> cases = {
        {"as it was read", 0, false, 40},
        {"rewritten shorter after it was read", 1.0, true, 15},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TwoSegments t;
        const fs::path first = t.work / "segment_000.mp4";
        t.journal.read_ahead.push_back(
            rec::read_segment_ahead(proc::system_launcher(), kFfmpeg, first));
        ASSERT_TRUE(t.journal.read_ahead.back().ends.ok());
        if (k.rewritten > 0) {
            const auto before = fs::last_write_time(first);
            make_recorder_segment(first, "red", k.rewritten, false);
            fs::last_write_time(first, before + std::chrono::seconds(1));
        }
        const fs::path runs = t.folder.path() / "runs.txt";
        const fs::path wrapper = t.folder.script(
            "ffmpeg", "echo \"$*\" >> '" + runs.string() + "'\nexec /usr/bin/ffmpeg \"$@\"");
        auto done = rec::finish_folder(proc::system_launcher(), wrapper, t.work, t.journal);
        ASSERT_TRUE(done.ok()) << done.error();
        std::ifstream in(runs);
        bool first_read = false;
        for (std::string line; std::getline(in, line);)
            if (line.find("framecrc") != std::string::npos &&
                line.find("segment_000.mp4") != std::string::npos)
                first_read = true;
        EXPECT_EQ(first_read, k.read_again);
        EXPECT_EQ(frame_colours(t.work / "record.mp4"),
                  std::string(k.red, 'r') + std::string(31, 'g'));
    }
}

TEST(FinishRecording, AKilledSegmentKeepsItsFragmentsAndAnUnreadableOneIsLeftOut) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    make_recorder_segment(work / "segment_000.mp4", "red", 1.0, false);
    std::ofstream(work / "segment_001.mp4") << "killed before its start";
    make_recorder_segment(work / "segment_002.mp4", "blue", 3.0, true);
    // The last segment as a kill leaves it: its first two fragments (a second each) whole, the
    // start of the third.
    cut_after_fragments(work / "segment_002.mp4", 2);
    kelvo::fakes::LogCapture log;
    rec::Journal j;
    j.format = "mp4";
    j.paused_at_stop = true;
    auto done = rec::finish_folder(proc::system_launcher(), kFfmpeg, work, j);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(
        log.has("WARN [录屏] 跳过无法读取的视频片段: " + (work / "segment_001.mp4").string()));
    EXPECT_EQ(frame_colours(work / "record.mp4"), std::string(30, 'r') + std::string(60, 'b'));
    EXPECT_NEAR(done->duration, 3.0, 0.001);
    EXPECT_TRUE(cleaned_up(log));
}

TEST(FinishRecording, SegmentsJoinInTheOrderOfTheirNumbers) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    // Text order would put 1000 before 999.
    make_recorder_segment(work / "segment_999.mp4", "red", 1.0, false);
    make_recorder_segment(work / "segment_1000.mp4", "blue", 2.0, true);
    // A list a page planted in the recording folder (which pages may write), naming a longer
    // clip of the user's outside it: never read.
    make_recorder_segment(f.path() / "outside.mp4", "green", 5.0, false);
    const std::string planted = "file '" + (f.path() / "outside.mp4").string() + "'\n";
    std::ofstream(work / "temp_file_list.txt") << planted;
    // The concat list as FFmpeg read it, on its standard input: a copy is taken by a wrapper,
    // with the arguments of that run.
    const fs::path wrapper = f.script(
        "wrap", "case \" $* \" in *\" -f concat \"*) echo \"$*\" > " +
                    (f.path() / "args.txt").string() + "; tee " + (f.path() / "list.txt").string() +
                    " | /usr/bin/ffmpeg \"$@\"; exit $?;; esac\nexec /usr/bin/ffmpeg \"$@\"");
    kelvo::fakes::LogCapture log;
    rec::Journal j;
    j.paused_at_stop = true;
    auto done = rec::finish_folder(proc::system_launcher(), wrapper, work, j);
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
    // The planted list is as it was, and the joined video is the two segments in their order.
    std::ifstream kept(work / "temp_file_list.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), planted);
    EXPECT_EQ(frame_colours(work / "record.mp4"), std::string(30, 'r') + std::string(60, 'b'));
    EXPECT_TRUE(cleaned_up(log));
}

TEST(FinishRecording, FailedStepsAreErrorsWithTheReasonAndKeepTheRecording) {
    if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no FFmpeg";
    struct Case {
        const char* what;
        std::string script;  // runs before the real FFmpeg, with its arguments
        std::string error;   // how the error starts
    };
    const std::vector<Case> cases = {
        {"the join fails",
         "case \"$*\" in *concat*) echo 'temp_file_list.txt: Invalid data found when processing "
         "input' >&2; exit 1;; esac",
         "[录屏] 创建合并视频文件失败: temp_file_list.txt: Invalid data found when processing "
         "input"},
        {"the disk is full",
         "case \"$*\" in *+faststart*) echo 'av_interleaved_write_frame(): No space left on "
         "device' >&2; exit 1;; esac",
         "录屏文件写入失败: av_interleaved_write_frame(): No space left on device"},
        // FFmpeg says it succeeded but the file is short.
        {"the file is short",
         "case \"$*\" in *+faststart*) prev=; in=; for a; do [ \"$prev\" = -i ] && [ -z \"$in\" ] "
         "&& in=$a; prev=$a; last=$a; done; exec /usr/bin/ffmpeg -v error -y -i \"$in\" -t 0.5 "
         "-c copy \"$last\";; esac",
         "录屏文件校验失败: 画面长度 "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TwoSegments t;
        write_tones(t.work / "microphone_record.wav", {{440, 8.0, kT0 - 500'000}});
        t.journal.microphone = true;
        ASSERT_TRUE(rec::write_journal(t.work, t.journal).ok());
        const fs::path wrapper =
            t.folder.script("ffmpeg", k.script + "\nexec /usr/bin/ffmpeg \"$@\"");
        kelvo::fakes::LogCapture log;
        auto done = rec::finish_folder(proc::system_launcher(), wrapper, t.work, t.journal);
        ASSERT_FALSE(done.ok());
        EXPECT_TRUE(done.error().starts_with(k.error)) << done.error();
        for (auto kept : {"segment_000.mp4", "segment_001.mp4", "microphone_record.wav",
                          "microphone_record.stretches", "recording.json"})
            EXPECT_TRUE(fs::exists(t.work / kept)) << kept;
        EXPECT_FALSE(fs::exists(t.work / "temp_file_list.txt"));
        EXPECT_FALSE(fs::exists(t.work / "sound_0.pipe"));
        EXPECT_FALSE(log.has("INFO [录屏] 异步文件清理完成"));
    }
}

TEST(FinishRecording, TheStopWaitsForTheLastSegmentAndKeepsItsFailure) {
    Folder f("kelvo-finish-");
    const fs::path work = f.path() / "w";
    fs::create_directories(work);
    rec::ScreenRecorder r;
    r.output_path = (work / "segment_000.mp4").string();
    r.ffmpeg_path = kFfmpeg;
    r.launcher = &proc::system_launcher();
    auto none = rec::stop_recording(r);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "Recording failed: no segment files found");

    // FFmpeg ends the last segment with a failure: the finish fails with FFmpeg's last error and
    // nothing is removed.
    std::ofstream(work / "segment_000.mp4") << "x";
    FakeLauncher launcher([](const proc::Command&) {
        FakeRun run;
        run.quits_on_q = true;
        run.exit_code = 1;
        run.err = "[x11grab @ 0x1] Cannot open display :7, error 1.\n";
        return run;
    });
    proc::Command c;
    c.program = "ffmpeg";
    c.in = proc::Stdio::pipe;
    c.err = proc::Stdio::pipe;
    auto child = launcher.spawn(c);
    ASSERT_TRUE(child.ok());
    rec::SegmentRun run;
    run.path = (work / "segment_000.mp4").string();
    run.released_us = kT0;
    run.stdin_pipe = (*child)->take_stdin();
    std::thread(rec::ffmpeg_output_reader_thread, (*child)->take_stderr(), run.clock).detach();
    run.process = std::move(*child);
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return !run.clock->error().empty(); }));
    rec::ScreenRecorder recording;
    recording.output_path = r.output_path;
    recording.ffmpeg_path = kFfmpeg;
    recording.current = std::move(run);
    recording.segments = {{"segment_000.mp4", std::nullopt, kT0, std::nullopt}};
    recording.launcher = &launcher;
    kelvo::fakes::LogCapture log;
    auto failed = rec::stop_recording(recording);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "FFmpeg exit status: ExitStatus(ExitStatus(1)): [x11grab @ 0x1] Cannot open display "
              ":7, error 1.");
    EXPECT_TRUE(log.contains("ERROR [录屏] 录制失败: FFmpeg exit status: "));
    EXPECT_TRUE(fs::exists(work / "segment_000.mp4"));
    // The journal holds the times the finish knew.
    auto j = rec::read_journal(work);
    ASSERT_TRUE(j.ok()) << j.error();
    ASSERT_TRUE(j->timeline.stop_us);
    ASSERT_EQ(j->timeline.segments.size(), 1u);
    EXPECT_EQ(j->timeline.segments[0].released_us, kT0);
}

TEST(FinishRecording, UnfinishedRecordingsOfEarlierRunsAreFound) {
    Folder f("kelvo-finish-");
    const fs::path recordings = f.path() / "ScreenRecordings";
    struct Entry {
        std::string name;
        std::vector<std::string> files;
    };
    const std::vector<Entry> folders = {
        {"1718000000000", {"segment_000.mp4", "recording.json"}},         // found, its journal read
        {"1718000000500", {"segment_000.mp4", "microphone_record.wav"}},  // found, no journal
        {"1718000001000", {"segment_000.mp4", "record.mp4"}},             // finished
        {"1718000002000", {"covers"}},                                    // no segments
        {"1718000003000", {"segment_000.mp4", "unfinished.txt"}},         // marked
        {"notes", {"segment_000.mp4"}},                                   // not a recording's
        {"1900000000000", {"segment_000.mp4"}},                           // of this run
    };
    for (const auto& d : folders) {
        fs::create_directories(recordings / d.name);
        for (const auto& file : d.files) std::ofstream(recordings / d.name / file) << "x";
    }
    rec::Journal j;
    j.format = "gif";
    j.speaker = true;
    ASSERT_TRUE(rec::write_journal(recordings / "1718000000000", j).ok());
    const auto found = rec::find_unfinished_recordings(recordings, 1800000000000);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].folder, recordings / "1718000000000");
    EXPECT_EQ(found[0].journal.format, "gif");
    EXPECT_TRUE(found[0].journal.speaker);
    EXPECT_FALSE(found[0].journal.paused_at_stop);
    EXPECT_EQ(found[1].folder, recordings / "1718000000500");
    EXPECT_TRUE(found[1].journal.microphone);
    EXPECT_FALSE(found[1].journal.speaker);
    EXPECT_TRUE(found[1].journal.paused_at_stop);  // no cut without a journal
    // Marked, it is not found again.
    rec::mark_unfinishable(recordings / "1718000000500", "no space");
    EXPECT_EQ(rec::find_unfinished_recordings(recordings, 1800000000000).size(), 1u);
    EXPECT_TRUE(rec::find_unfinished_recordings(f.path() / "none", 1800000000000).empty());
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
