// The recorder in-process: segment argument lists, the gated start of each segment's FFmpeg (held
// until the recording begins or resumes, then let go), pause and resume over fake and real
// children (quit, time-outs, kills, reaping), the stop, cancel's deletions, and the first frame's
// time read from FFmpeg.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/fake_loopback.hpp"
#include "fakes/fake_processes.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/wait.hpp"
#include "test_folder.hpp"
#include "utils/recording/recording.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = nv_screenshot_lib::utils::recording::recording;
namespace proc = kelvo::platform::process;
using kelvo::fakes::FakeLauncher;
using kelvo::fakes::FakeLoopback;
using kelvo::fakes::FakeRun;
using kelvo::testing::Folder;
using Args = std::vector<std::string>;

// Joins the lists in the order given, so an expected command line can be put together from named
// blocks. The order counts: the tests compare whole lists element by element, and FFmpeg applies
// an option to the input or output that follows it.
Args concat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The X11 input as a block of exactly 18 arguments; a slice taken further down relies on that
// count. The corner and size come as strings, so a negative corner such as "-1920" stands as its
// own argument after its option.
Args screen(const std::string& x, const std::string& y, const std::string& size) {
    return {"-thread_queue_size", "4096", "-f",           "x11grab", "-framerate", "30",
            "-draw_mouse",        "1",    "-grab_x",      x,         "-grab_y",    y,
            "-video_size",        size,   "-show_region", "0",       "-i",         ":7"};
}

// A second, generated input that follows the screen. It never reaches the segment's picture,
// because the map option below takes the video of input 0, the screen.
const Args kStill = {"-re", "-f", "lavfi", "-i", "nullsrc=s=16x16:r=1"};
// A constant 30 frames a second on the output, the same rate as the one asked of the screen grab.
const Args kRate = {"-fps_mode", "cfr", "-r", "30"};
// Expected for a first segment only; the resumed case below leaves this block out of its list.
const Args kTimestamps = {
    "-fflags", "+genpts", "-avoid_negative_ts", "make_zero", "-max_muxing_queue_size", "8192"};
// The filter rounds each side down to an even number, so 641x479 becomes 640x478. The yuv420p
// format below stores colour at half size both ways, which needs even sides.
const Args kPictures = {"-map", "0:v", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"};
// The encoder block. A key frame comes at least every 30 frames, one second at this rate, and with
// +frag_keyframe each one opens a new fragment, so a file whose writer is killed can still be read
// up to its last whole fragment. Segments carry no sound (-an); the recorder gives sound its own
// output paths.
const Args kVideoCodec = {"-c:v",
                          "libx264",
                          "-preset",
                          "veryfast",
                          "-profile:v",
                          "high",
                          "-level",
                          "4.0",
                          "-pix_fmt",
                          "yuv420p",
                          "-crf",
                          "18",
                          "-maxrate",
                          "10M",
                          "-bufsize",
                          "20M",
                          "-g",
                          "30",
                          "-bf",
                          "0",
                          "-movflags",
                          "+frag_keyframe+empty_moov",
                          "-flush_packets",
                          "1",
                          "-threads",
                          "4",
                          "-an"};

// Checks whole argument lists rather than single options, so an option that moves, goes missing or
// appears twice fails the test as well.
TEST(RecorderArguments, SegmentListsByGateClarityAndResume) {
    const rec::RecordingRegion full{0, 0, 1920, 1080};
    // One call of segment_arguments and the list it must give. An empty gate stands for a segment
    // that starts at once.
    struct Case {
        const char* what;
        bool resumed;
        std::string gate, clarity;
        Args expected;
    };
    // Between them the cases show what each parameter changes: a gate adds -progress with the
    // pipe's path and -stats_period right after -y, resuming drops the timestamp block, and the
    // clarity changes nothing but the bit rate.
    const std::vector<Case> cases = {
        {"the first segment, waiting", false, "/r/1/segment_000.gate", "1080P",
         concat({{"-y", "-progress", "/r/1/segment_000.gate", "-stats_period", "0.1"},
                 screen("0", "0", "1920x1080"),
                 kStill,
                 kRate,
                 kTimestamps,
                 kPictures,
                 kVideoCodec,
                 {"-b:v", "6000k", "/r/1/out.mp4"}})},
        {"started at once", false, "", "1080P",
         concat({{"-y"},
                 screen("0", "0", "1920x1080"),
                 kStill,
                 kRate,
                 kTimestamps,
                 kPictures,
                 kVideoCodec,
                 {"-b:v", "6000k", "/r/1/out.mp4"}})},
        // A resumed segment: no timestamp options.
        {"resumed", true, "/r/1/segment_001.gate", "720P",
         concat({{"-y", "-progress", "/r/1/segment_001.gate", "-stats_period", "0.1"},
                 screen("0", "0", "1920x1080"),
                 kStill,
                 kRate,
                 kPictures,
                 kVideoCodec,
                 {"-b:v", "4000k", "/r/1/out.mp4"}})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(rec::segment_arguments(full, ":7", k.clarity, "/r/1/out.mp4", k.resumed, k.gate),
                  k.expected);
    }

    // Corner and size as they are, signs included.
    const Args odd = rec::segment_arguments({-1920, -200, 641, 479}, ":7", "", "o.mp4", false);
    // With no gate passed, -y stands alone at the front, so the 18 elements from index 1 are the
    // screen input. The odd size 641x479 must go through unrounded here, since the scale filter
    // does the rounding later.
    EXPECT_EQ(Args(odd.begin() + 1, odd.begin() + 19), screen("-1920", "-200", "641x479"));

    // The clarity is matched exactly, capitals included: "720P" gives 4000k, while "720p" falls
    // back to 6000k like the empty string. "1080P" has the same value as the fallback.
    const std::vector<std::pair<std::string, std::string>> rates = {
        {"720P", "4000k"}, {"480P", "2000k"},  {"2K", "10000k"}, {"4K", "20000k"},
        {"720p", "6000k"}, {"1080P", "6000k"}, {"", "6000k"},    {"4k", "6000k"}};
    for (const auto& [clarity, rate] : rates) {
        SCOPED_TRACE(clarity);
        EXPECT_EQ(rec::video_bit_rate(clarity), rate);
    }
}

TEST(RecorderArguments, TheScreensQueueStaysOnTheScreenForEveryVersion) {
    // FFmpeg 5.1 takes -thread_queue_size only before the input it belongs to; the log line
    // shows the list that runs.
    for (const std::string version : {"5.1.9", "7.1"}) {
        SCOPED_TRACE(version);
        Folder f;
        // Answers the version probe with the version under test and gives any other command a
        // process that quits on "q", so the cancel at the end of each round has something that
        // ends when asked.
        FakeLauncher launcher([&](const proc::Command& c) {
            FakeRun r;
            if (c.args == Args{"-version"})
                r.out = "ffmpeg version " + version + " Copyright\n";
            else
                r.quits_on_q = true;
            return r;
        });
        const fs::path ffmpeg = f.script("ffmpeg", "exit 0 # " + version);
        FakeLoopback loopback;
        kelvo::fakes::LogCapture log;
        auto r = rec::start_recording({&launcher, &loopback, ffmpeg, ":7"}, 0, false, "mic",
                                      {0, 0, 64, 64}, f.path().string(), "", "mp4");
        ASSERT_TRUE(r.ok()) << r.error();
        // The version probe runs before the segment, so the last command is the segment's own
        // list.
        const Args sent = launcher.commands().back().args;
        const auto queue = std::find(sent.begin(), sent.end(), "-thread_queue_size");
        ASSERT_NE(queue, sent.end());
        // The option must sit directly before the "-f x11grab" it belongs to. Together with the
        // count of one below, this proves that the generated second input does not get one too.
        EXPECT_EQ(Args(queue, queue + 4), (Args{"-thread_queue_size", "4096", "-f", "x11grab"}));
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "-thread_queue_size"), 1);
        EXPECT_EQ(sent.back(), f.path().string() + "/segment_000.mp4");
        EXPECT_TRUE(log.has(fmt::format("INFO [录屏] 完整FFmpeg命令: {} {}", ffmpeg.string(),
                                        fmt::join(sent, " "))));
        (void)rec::cancel_recording(*r);
    }
}

// The number is what stands between "segment_" and ".mp4", both matched with their case. It
// decides which number the next segment gets, so a name that wrongly counted would shift the
// numbering.
TEST(RecorderSegments, NumbersOfSegmentFileNames) {
    // A leading plus is accepted, a minus is not. The largest 64-bit value still parses; one more
    // gives no number instead of wrapping round to 0.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"segment_000.mp4", 0},
        {"segment_002.mp4", 2},
        {"segment_1000.mp4", 1000},
        {"segment_+5.mp4", 5},
        {"segment_18446744073709551615.mp4", 18446744073709551615ull},
        {"segment_18446744073709551616.mp4", std::nullopt},
        {"segment_.mp4", std::nullopt},
        {"segment_+.mp4", std::nullopt},
        {"segment_-1.mp4", std::nullopt},
        {"segment_1a.mp4", std::nullopt},
        {"segment_x.mp4", std::nullopt},
        {"segment_1.MP4", std::nullopt},
        {"Segment_002.mp4", std::nullopt},
    };
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rec::segment_number(name), number);
    }
    // The padding is a minimum of three digits, not a limit: 7 becomes "007" and 1000 keeps its
    // four. From there on text order and number order part, as "segment_1000.mp4" sorts before
    // "segment_999.mp4".
    EXPECT_EQ(rec::segment_file_name(7), "segment_007.mp4");
    EXPECT_EQ(rec::segment_file_name(1000), "segment_1000.mp4");
}

// Reads the start time from the line in which FFmpeg lists an input and gives it in whole
// microseconds. Lines of any other shape must give nothing, since the reader sees FFmpeg's
// progress lines as well.
TEST(RecorderClock, TheFirstFrameTimeFromTheInputListing) {
    // The fraction is filled up or cut to six digits, never rounded: ".5" becomes 500000 and
    // ".1234567" becomes 123456. A start of 0 is a real time, a negative one is none, and "start:"
    // counts only after "Duration:".
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"  Duration: N/A, start: 1734470000.123456, bitrate: N/A", 1734470000123456},
        {"  Duration: N/A, start: 1734470000.5, bitrate: N/A", 1734470000500000},
        {"  Duration: N/A, start: 1734470000, bitrate: N/A", 1734470000000000},
        {"  Duration: N/A, start: 12.1234567, bitrate: N/A", 12123456},
        {"  Duration: 00:00:02.00, start: 0.000000, bitrate: 5 kb/s", 0},
        {"  Duration: N/A, start: -1.0, bitrate: N/A", std::nullopt},
        {"frame=   30 fps= 30 q=23.0 size=       0kB time=00:00:01.00", std::nullopt},
        {"start: 5.0, Duration: N/A", std::nullopt},
    };
    for (const auto& [line, us] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(rec::input_start_us(line), us);
    }
}

// A scripted FFmpeg: every segment process quits on "q" (or lives on, or ends at once) and
// writes the file it was asked to.
struct FakeFfmpeg {
    // Declared first because the program's script is created inside it; members are built in the
    // order they are declared.
    Folder folder{"kelvo-recorder-"};
    fs::path program = folder.script("ffmpeg", "exit 0");
    FakeLoopback loopback;
    bool ignores_q = false;
    // The switches are read at each launch, not when the object is made, so a test can change them
    // between two segments and affect only processes started afterwards.
    bool ends_at_once = false;
    // When set, launching a segment fails with this text. The version probe still works, because
    // it is answered before this is looked at.
    std::optional<std::string> start_error;
    // The callback captures this object's address, so a FakeFfmpeg must stay where it was built.
    // The recorder is handed pointers to the launcher and the loopback too, so the fake has to be
    // declared before the recorder and outlive it.
    FakeLauncher launcher{[this](const proc::Command& c) {
        FakeRun r;
        if (c.args == Args{"-version"}) {
            r.out = "ffmpeg version 7.1\n";
            return r;
        }
        r.start_error = start_error;
        // The one line on standard error from which the recorder's reader takes the first frame's
        // time; the tests expect it back as 1734470000250000 microseconds.
        r.err = "  Duration: N/A, start: 1734470000.250000, bitrate: N/A\n";
        const fs::path out = c.args.back();
        if (ends_at_once) return r;
        if (ignores_q) {
            r.runs_until_stopped = true;
        } else {
            r.quits_on_q = true;
            // The path is captured by value because the command is only borrowed for this call,
            // while the callback runs later. The file is written on quitting and not before, so
            // its presence proves that "q" arrived.
            r.on_quit = [out] { std::ofstream(out) << "video"; };
        }
        return r;
    }};
    // Not created here: the start has to make this folder itself, and a test checks that it does.
    fs::path work() const { return folder.path() / "1718000000000"; }
    base::Result<rec::ScreenRecorder> start(bool speaker = false, const std::string& mic = "") {
        return rec::start_recording({&launcher, &loopback, program, ":7"}, 0, speaker, mic,
                                    {10, 20, 640, 480}, work().string(), "1080P", "mp4");
    }
    // The segment files the processes were started for, in order (the version probe and the
    // reads of ended segments, which write to "-", left out).
    std::vector<std::string> outputs() const {
        std::vector<std::string> out;
        for (const auto& c : launcher.commands())
            if (c.args != Args{"-version"} && c.args.back() != "-")
                out.push_back(fs::path(c.args.back()).filename());
        return out;
    }
};

// The files of the segments that were let go, in order. A segment that is started but still
// waiting is in the recorder's current and not in this list.
std::vector<std::string> released(const rec::ScreenRecorder& r) {
    std::vector<std::string> out;
    for (const auto& s : r.segments) out.push_back(s.file);
    return out;
}

// Follows one recording through its whole life with fake processes: waiting, begun, two rounds of
// pause and resume, a jump in the numbering, and the stop. Each part builds on the state the one
// before left, so the order of the blocks matters.
TEST(RecorderSegments, EachSegmentWaitsUntilTheRecordingBeginsOrResumes) {
    FakeFfmpeg ff;
    kelvo::fakes::LogCapture log;
    auto r = ff.start(true, "kelvo_microphone");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_directory(ff.work()));  // made for the first segment
    EXPECT_EQ(r->output_path, ff.work().string() + "/segment_000.mp4");
    EXPECT_EQ(r->speaker_output_path, (ff.work() / "speaker_record.wav").string());
    EXPECT_EQ(r->microphone_output_path, (ff.work() / "microphone_record.wav").string());
    EXPECT_TRUE(log.has("INFO [录屏] FFmpeg进程已启动，进程ID: 424242"));
    // Both pipes are needed: "q" goes in through standard input, and the first frame's time comes
    // out on standard error.
    const auto launch = ff.launcher.commands().back();
    EXPECT_EQ(launch.in, proc::Stdio::pipe);
    EXPECT_EQ(launch.err, proc::Stdio::pipe);
    // Started, waiting on its pipe: nothing of it counts yet.
    ASSERT_TRUE(r->current.has_value());
    EXPECT_EQ(r->current->gate, ff.work() / "segment_000.gate");
    EXPECT_TRUE(fs::exists(ff.work() / "segment_000.gate"));
    EXPECT_TRUE(released(*r).empty());
    EXPECT_FALSE(r->live_us);

    // The live desktop is up: the recording begins, once.
    const auto before = rec::wall_clock_us();
    rec::set_actual_start_time(*r, 3.0f);
    ASSERT_TRUE(r->live_us);
    EXPECT_GE(*r->live_us, before);
    // An empty gate is how the recorder marks a segment as let go; a path in it means the segment
    // still waits.
    EXPECT_TRUE(r->current->gate.empty());
    EXPECT_EQ(released(*r), std::vector<std::string>{"segment_000.mp4"});
    ASSERT_TRUE(r->segments[0].released_us);
    // The order matters for the content: the segment is let go at or after the moment the
    // recording begins, so nothing from the countdown belongs to it.
    EXPECT_GE(*r->segments[0].released_us, *r->live_us);
    const auto live = *r->live_us;
    // A second call must not move the start time nor list the segment again.
    rec::set_actual_start_time(*r, 3.0f);
    EXPECT_EQ(*r->live_us, live);
    EXPECT_EQ(released(*r).size(), 1u);
    // Its reader notes the first frame's time.
    EXPECT_TRUE(kelvo::fakes::wait_for(
        [&] { return r->current->clock->first_frame() == 1734470000250000; }));

    // Resume while recording: nothing happens (the segment's readers may still say how they
    // started, on their own threads).
    log.clear();
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().size(), 1u);
    EXPECT_FALSE(log.contains("恢复")) << fmt::format("{}", fmt::join(log.lines(), "\n"));

    // In round 1 the pause ends segment 0 and starts segment 1, which waits: the number is 1 and
    // one file is released. The resume lets it go, which makes two. Round 2 repeats this one
    // number higher.
    for (std::uint64_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The time is noted on the reader's thread. Pausing before it arrived could end the
        // segment without one, and the check of first_us below would then depend on timing.
        ASSERT_TRUE(
            kelvo::fakes::wait_for([&] { return r->current->clock->first_frame().has_value(); }));
        ASSERT_TRUE(rec::pause_recording(*r).ok());
        EXPECT_TRUE(r->is_paused);
        EXPECT_TRUE(log.has("INFO [录屏] FFmpeg进程暂停，状态: exit code: 0"));
        // The segment that ended keeps its first frame's time; the next one waits.
        EXPECT_EQ(r->segments.back().first_us, 1734470000250000);
        ASSERT_TRUE(r->current.has_value());
        EXPECT_EQ(r->current->number, round);
        EXPECT_FALSE(r->current->gate.empty());
        EXPECT_EQ(released(*r).size(), round);
        ASSERT_TRUE(rec::resume_recording(*r).ok());
        EXPECT_FALSE(r->is_paused);
        EXPECT_TRUE(r->current->gate.empty());
        EXPECT_EQ(released(*r).size(), round + 1);
    }
    EXPECT_EQ(ff.outputs(),
              (std::vector<std::string>{"segment_000.mp4", "segment_001.mp4", "segment_002.mp4"}));
    EXPECT_EQ(released(*r), ff.outputs());
    // A resumed segment has the resumed list.
    const Args resumed = ff.launcher.commands().back().args;
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "-fflags"), 0);
    // The log must show the list that really ran, so the expected text is built with
    // segment_arguments from the same region, clarity, output and gate as the third segment.
    EXPECT_TRUE(log.has(
        "INFO [录屏] 完整FFmpeg恢复命令: " + ff.program.string() + " " +
        fmt::format("{}",
                    fmt::join(rec::segment_arguments({10, 20, 640, 480}, ":7", "1080P",
                                                     ff.work().string() + "/segment_002.mp4", true,
                                                     (ff.work() / "segment_002.gate").string()),
                              " "))));

    // Pause twice: the second does nothing.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    // Four by now: the three recorded segments and the one the pause has just started to wait. A
    // second pause must not add a fifth.
    const auto started = ff.outputs().size();
    log.clear();
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(ff.outputs().size(), started);
    // Still 2 although segment 3 is already running and waiting: the index moves on at the resume,
    // not at the pause that starts the process ahead.
    EXPECT_EQ(r->segment_index, 2u);

    // The number comes from the folder: the largest present, whatever the text order.
    ASSERT_TRUE(rec::resume_recording(*r).ok());  // 3
    // Of these, "x" has no number and "+5" counts as 5, so 999 is the largest. Going by text order
    // would pick "segment_x.mp4" instead.
    for (auto name : {"segment_999.mp4", "segment_x.mp4", "segment_+5.mp4"})
        std::ofstream(ff.work() / name) << "x";
    // The pause looks through the folder before it starts the next segment, so the index jumps
    // from 3 to 999 and the waiting one becomes 1000.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    EXPECT_EQ(r->segment_index, 999u);
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().back(), "segment_1000.mp4");
    EXPECT_EQ(released(*r).back(), "segment_1000.mp4");

    // The stop: the moment is noted as the segment's end; the finish has it quit.
    const auto stop_from = rec::wall_clock_us();
    // Only notes the moment; the process keeps running so that frames grabbed up to then can still
    // be written. The same moment goes into the running segment and into its entry in the list.
    rec::request_stop(*r);
    ASSERT_TRUE(r->stop_us);
    EXPECT_GE(*r->stop_us, stop_from);
    EXPECT_EQ(r->current->end_us, r->stop_us);
    EXPECT_EQ(r->segments.back().end_us, r->stop_us);
    // Without progress from FFmpeg it is asked at once.
    rec::quit_after(*r->current, *r->stop_us);
    EXPECT_TRUE(kelvo::fakes::wait_for([&] { return fs::exists(ff.work() / "segment_1000.mp4"); }));
    // Nothing after the stop starts anything.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().back(), "segment_1000.mp4");
    (void)rec::cancel_recording(*r);
}

// The process started ahead at a pause can be dead or missing by the time of the resume. Both
// cases are played through, each with its own effect on the numbering.
TEST(RecorderSegments, ResumeStartsAnewWhenTheWaitingSegmentIsGoneOrCouldNotStart) {
    FakeFfmpeg ff;
    auto r = ff.start();
    ASSERT_TRUE(r.ok()) << r.error();
    rec::set_actual_start_time(*r, 3.0f);

    // The waiting process ended by itself meanwhile: a new one of the same number.
    ff.ends_at_once = true;
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    ff.ends_at_once = false;
    kelvo::fakes::LogCapture log;
    // Waits until the process has really ended. Otherwise the resume could still find it alive and
    // let it go instead of replacing it.
    ASSERT_TRUE(kelvo::fakes::wait_for(
        [&] { return r->current && r->current->process->wait_for(std::chrono::milliseconds(0)); }));
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_TRUE(log.has("WARN [录屏] 预先启动的分段已结束，重新启动"));
    // Number 1 is launched twice but released once: the process that died while waiting never
    // recorded, so its replacement takes over the same file name.
    EXPECT_EQ(ff.outputs(),
              (std::vector<std::string>{"segment_000.mp4", "segment_001.mp4", "segment_001.mp4"}));
    EXPECT_EQ(released(*r), (std::vector<std::string>{"segment_000.mp4", "segment_001.mp4"}));

    // FFmpeg cannot be started at the pause nor at the resume: the resume fails, uses up its
    // number and stays paused; the next one records.
    ff.start_error = "No such file or directory";
    // The pause itself succeeds: the running segment has ended properly, and the failed launch
    // shows only as a missing current. The error comes out at the resume, which tries again.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    EXPECT_FALSE(r->current.has_value());
    auto failed = rec::resume_recording(*r);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(r->is_paused);
    // The failed resume has moved the index from 1 to 2 although nothing ran. The next attempt
    // therefore records as segment 3, and number 2 stays a gap.
    EXPECT_EQ(r->segment_index, 2u);
    ff.start_error.reset();
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().back(), "segment_003.mp4");
    EXPECT_EQ(released(*r).back(), "segment_003.mp4");
    // No pipe is left behind of the segments that ended or never ran.
    EXPECT_TRUE(kelvo::fakes::wait_for([&] {
        // Polled, so that pipes may also disappear a little after the calls return. Segment 3 is
        // the one in use and is left out of the check.
        for (auto& e : fs::directory_iterator(ff.work()))
            if (e.path().extension() == ".gate" && e.path().filename() != "segment_003.gate")
                return false;
        return true;
    }));
    (void)rec::cancel_recording(*r);
}

// Stop and pause differ in what becomes of the waiting segment: a stop ends it and removes its
// pipe, a pause keeps it. In neither case may the late start call release it.
TEST(RecorderSegments, AStopOrPauseBeforeTheRecordingBeganRecordsNothing) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "pause");
        FakeFfmpeg ff;
        auto r = ff.start();
        ASSERT_TRUE(r.ok()) << r.error();
        if (stop) {
            rec::request_stop(*r);
            EXPECT_FALSE(r->current.has_value());
            EXPECT_FALSE(fs::exists(ff.work() / "segment_000.gate"));
            // The desktop may report itself ready after the stop was asked for; that late call
            // must not bring a recording to life.
            rec::set_actual_start_time(*r, 3.0f);
            EXPECT_TRUE(released(*r).empty());
        } else {
            // Paused during the countdown: the waiting segment stays for the resume.
            ASSERT_TRUE(rec::pause_recording(*r).ok());
            rec::set_actual_start_time(*r, 3.0f);
            EXPECT_TRUE(released(*r).empty());
            ASSERT_TRUE(rec::resume_recording(*r).ok());
            EXPECT_EQ(released(*r), std::vector<std::string>{"segment_000.mp4"});
            // One launch in all: the resume lets go the process that has waited since the start
            // instead of starting another.
            EXPECT_EQ(ff.outputs().size(), 1u);
        }
        (void)rec::cancel_recording(*r);
    }
}

TEST(RecorderSegments, AStartThatCannotRunFfmpegLeavesNothingRunning) {
    FakeFfmpeg ff;
    ff.start_error = "No such file or directory";
    auto r = ff.start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot start " + ff.program.string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(ff.work() / "segment_000.gate"));
    // The folder cannot be made: FFmpeg is not started at all.
    ff.start_error.reset();
    // A plain file stands where a parent folder would have to be, so creating "file/sub" fails
    // whatever rights the test runs with.
    std::ofstream(ff.folder.path() / "file") << "x";
    const auto before = ff.launcher.commands().size();
    auto blocked =
        rec::start_recording({&ff.launcher, &ff.loopback, ff.program, ":7"}, 0, false, "",
                             {0, 0, 8, 8}, (ff.folder.path() / "file/sub").string(), "", "mp4");
    ASSERT_FALSE(blocked.ok());
    // The count includes version probes, so equality means that not even the probe was run.
    EXPECT_EQ(ff.launcher.commands().size(), before);
}

TEST(RecorderSegments, CancelEndsFfmpegAndDeletesOnlySegmentsAndTheJournal) {
    FakeFfmpeg ff;
    auto r = ff.start();
    ASSERT_TRUE(r.ok()) << r.error();
    rec::set_actual_start_time(*r, 3.0f);
    EXPECT_TRUE(fs::exists(ff.work() / "recording.json"));
    // The cancel goes by "segment_" at the front and ".mp4" at the end, which is wider than
    // segment_number: "segment_.mp4", "segment_-1.mp4" and "segment_1a.mp4" have no number and are
    // deleted all the same. "segment_1.MP4" stays because of its capitals.
    for (auto name : {"segment_.mp4", "segment_-1.mp4", "segment_1a.mp4", "segment_1.MP4",
                      "speaker_record.wav", "notes.txt"})
        std::ofstream(ff.work() / name) << "x";
    kelvo::fakes::LogCapture log;
    ASSERT_TRUE(rec::cancel_recording(*r).ok());
    EXPECT_TRUE(log.has("INFO [录屏] FFmpeg进程成功退出"));
    EXPECT_TRUE(log.has("INFO [录屏] 成功删除录制分段文件"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(ff.work())) left.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "segment_1.MP4", "speaker_record.wav"}));

    // Again (the exit rule running twice): nothing left to end, at once.
    log.clear();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(rec::cancel_recording(*r).ok());
    // With no process left there is nothing to wait for; a second cancel that ran through the quit
    // wait again would take far longer than this.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

    // The folder has gone: a warning, and success.
    fs::remove_all(ff.work());
    log.clear();
    ASSERT_TRUE(rec::cancel_recording(*r).ok());
    EXPECT_TRUE(log.contains("WARN [录屏] 读取输出目录失败: "));
}

// Gives the state letter of a process from /proc. The name before it stands in parentheses and may
// itself contain ")" or spaces, so the last ")" is searched and the letter read two places on: "7
// (a) b) S 1" gives 'S'. A zombie still has its entry and gives 'Z', so '-' means ended and
// reaped.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    const auto close = all.rfind(')');
    return close == std::string::npos ? '-' : all[close + 2];  // '-': gone
}

// A stand-in for FFmpeg in a shell script: waits on its -progress pipe (as FFmpeg waits for a
// reader of it), notes that it was let go, says the first frame's time, and quits on "q" after
// writing its output.
constexpr const char* kGatedScript =
    "[ \"$1\" = -version ] && { echo 'ffmpeg version 7.1'; exit 0; }\n"
    "gate=; prev=; for a; do [ \"$prev\" = -progress ] && gate=$a; prev=$a; out=$a; done\n"
    "touch \"$out.waiting\"\n"
    "[ -n \"$gate\" ] && echo progress=continue > \"$gate\"\n"
    "echo \"  Duration: N/A, start: $(date +%s.%6N), bitrate: N/A\" >&2\n"
    "echo grabbing > \"$out\"\n"
    "read line\n"
    "echo done >> \"$out\"\n";

// The same gate with a real process and a real pipe. The script picks the word after -progress as
// its gate and the last argument as its output. Opening a named pipe for writing blocks until
// someone opens it for reading, and that holds the script back.
TEST(RecorderSegments, ARealProcessGrabsOnlyOnceLetGo) {
    Folder f("kelvo-recorder-");
    const fs::path program = f.script("ffmpeg", kGatedScript);
    FakeLoopback loopback;
    const fs::path work = f.path() / "w";
    auto r = rec::start_recording({&proc::system_launcher(), &loopback, program, ":7"}, 0, false,
                                  "", {0, 0, 8, 8}, work.string(), "", "mp4");
    ASSERT_TRUE(r.ok()) << r.error();
    // The script makes the ".waiting" file just before it turns to its pipe. That file being there
    // while the segment file is not means the script has started and is being held.
    ASSERT_TRUE(
        kelvo::fakes::wait_for([&] { return fs::exists(work / "segment_000.mp4.waiting"); }));
    EXPECT_FALSE(fs::exists(work / "segment_000.mp4"));
    rec::set_actual_start_time(*r, 3.0f);
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return fs::exists(work / "segment_000.mp4"); }));
    // Its first frame comes after the recording began.
    ASSERT_TRUE(
        kelvo::fakes::wait_for([&] { return r->current->clock->first_frame().has_value(); }));
    // The two times are taken separately, one by the script's date command and one by the
    // recorder, so 10 ms of difference is allowed: with a start at 5,000,000 a first frame from
    // 4,990,000 on passes.
    EXPECT_GE(*r->current->clock->first_frame() + 10'000, *r->live_us);
    // The pipe goes once FFmpeg holds it.
    EXPECT_TRUE(kelvo::fakes::wait_for([&] { return !fs::exists(work / "segment_000.gate"); }));

    // At the pause the next one starts and waits.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    ASSERT_TRUE(
        kelvo::fakes::wait_for([&] { return fs::exists(work / "segment_001.mp4.waiting"); }));
    EXPECT_FALSE(fs::exists(work / "segment_001.mp4"));
    // Taken while the segment still waits. The resume lets this same process go on, and the check
    // at the end is that this very one has been reaped.
    const pid_t waiting = r->current->process->pid();
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    ASSERT_TRUE(kelvo::fakes::wait_for([&] { return fs::exists(work / "segment_001.mp4"); }));
    rec::request_stop(*r);
    rec::quit_after(*r->current, *r->stop_us);
    // The script adds its second line only after its read of standard input returns, so "done"
    // shows that the request to quit reached it and that it finished its output.
    EXPECT_TRUE(kelvo::fakes::wait_for([&] {
        std::ifstream in(work / "segment_001.mp4");
        std::string first, second;
        std::getline(in, first);
        std::getline(in, second);
        return second == "done";
    }));
    (void)rec::cancel_recording(*r);
    EXPECT_EQ(process_state(waiting), '-');
}

// A stand-in for FFmpeg that, once let go, reports 30 frames a second on its progress pipe and
// writes how many it had reported when "q" came; `stall_at` stops the count there.
fs::path counting_ffmpeg(const Folder& f, int stall_at) {
    // Needs bash for read with a fraction of a second. Each turn waits 0.1 s for "q" and adds 3
    // frames, which makes 30 a second. With stall_at 6 the count goes 3, 6 and then reports 6
    // again and again. The pipe stays open on descriptor 3 for the whole run, so its reader sees
    // no end between two reports.
    const fs::path p = f.path() / "ffmpeg";
    // The stream is a temporary and closes at the end of this statement. That has to happen before
    // the script is started: its text must be flushed, and Linux refuses to execute a file still
    // open for writing.
    std::ofstream(p) << "#!/bin/bash\n"
                        "[ \"$1\" = -version ] && { echo 'ffmpeg version 7.1'; exit 0; }\n"
                        "gate=; prev=; for a; do [ \"$prev\" = -progress ] && gate=$a; prev=$a; "
                        "out=$a; done\n"
                        "exec 3> \"$gate\"\n"
                        "echo \"  Duration: N/A, start: $(date +%s.%6N), bitrate: N/A\" >&2\n"
                        "n=0\n"
                        "while :; do\n"
                        "  if read -t 0.1 line; then echo $n > \"$out\"; exit 0; fi\n"
                        "  [ $n -lt "
                     << stall_at
                     << " ] && n=$((n + 3))\n"
                        "  echo frame=$n >&3\n"
                        "done\n";
    ::chmod(p.c_str(), 0755);
    return p;
}

// Frames reach FFmpeg's output later than they are grabbed, so asking it to quit right at the stop
// would lose the last ones. quit_after holds "q" back until the reported count covers the end, and
// gives up when the count no longer moves.
TEST(RecorderSegments, QuitWaitsUntilFfmpegHasTakenUpTheFramesGrabbedUpToTheEnd) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
    struct Case {
        const char* what;
        int stall_at;
        // Counted from the first frame's time; a negative value puts the end before the first
        // frame.
        std::int64_t end_after_us;
        int at_least, at_most;  // frames reported when "q" came
        double min_s, max_s;    // how long the quit waited
    };
    // At 30 a second, 300 ms hold 9 frames. The script counts in threes, so at least 10 means a
    // report of 12 or more. In the stalled case the end would need 60 frames and the count stays
    // at 6, so only the second without progress ends the wait. The upper bounds leave room for
    // slow machines.
    const std::vector<Case> cases = {
        {"until the frames of the first 300 ms", 100000, 300'000, 10, 30, 0.25, 2.0},
        {"an end already taken up", 100000, -1'000'000, 0, 6, 0.0, 0.5},
        // A count that stops moving: one second without progress.
        {"FFmpeg stalls", 6, 2'000'000, 6, 6, 0.9, 2.5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Folder f("kelvo-recorder-");
        FakeLoopback loopback;
        const fs::path work = f.path() / "w";
        auto r = rec::start_recording(
            {&proc::system_launcher(), &loopback, counting_ffmpeg(f, k.stall_at), ":7"}, 0, false,
            "", {0, 0, 8, 8}, work.string(), "", "mp4");
        ASSERT_TRUE(r.ok()) << r.error();
        rec::set_actual_start_time(*r, 3.0f);
        // Both are needed first: without progress quit_after would ask at once and prove nothing,
        // and the end is worked out from the first frame's time.
        ASSERT_TRUE(kelvo::fakes::wait_for([&] {
            return r->current->clock->progressing.load() &&
                   r->current->clock->first_frame().has_value();
        }));
        const auto end = *r->current->clock->first_frame() + k.end_after_us;
        const auto t0 = std::chrono::steady_clock::now();
        rec::quit_after(*r->current, end);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(took, k.min_s);
        EXPECT_LE(took, k.max_s);
        int reported = -1;
        ASSERT_TRUE(kelvo::fakes::wait_for([&] {
            std::ifstream in(work / "segment_000.mp4");
            // The file can exist for a moment while still empty. Reading a number fails then, and
            // the wait tries again.
            return static_cast<bool>(in >> reported);
        }));
        EXPECT_GE(reported, k.at_least);
        EXPECT_LE(reported, k.at_most);
        (void)rec::cancel_recording(*r);
    }
}

// Real children that ignore "q" and SIGTERM: cancel kills at once, pause after the grace; no
// zombie stays.
TEST(RecorderSegments, AnFfmpegThatIgnoresQuitIsKilledAndReaped) {
    Folder f("kelvo-recorder-");
    // A signal set to be ignored stays ignored across exec, so sleep inherits it, and with its
    // input from /dev/null it never sees "q". The exec also keeps the process number, so the pid
    // noted below is that of sleep itself. SIGKILL is what remains, as it cannot be ignored.
    const fs::path program =
        f.script("ffmpeg",
                 "[ \"$1\" = -version ] && { echo 'ffmpeg version 7.1'; exit 0; }\n"
                 "trap '' TERM INT\nexec sleep 600 < /dev/null");
    FakeLoopback loopback;
    auto& system = proc::system_launcher();
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "pause");
        auto r = rec::start_recording({&system, &loopback, program, ":7"}, 0, false, "",
                                      {0, 0, 8, 8}, (f.path() / "w").string(), "", "mp4");
        ASSERT_TRUE(r.ok()) << r.error();
        rec::set_actual_start_time(*r, 3.0f);
        // Shortens the extra time a paused segment gets to finish, so that the final kill comes
        // soon enough for the test.
        r->quit_grace = std::chrono::milliseconds(300);
        const pid_t pid = r->current->process->pid();
        kelvo::fakes::LogCapture log;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE((cancel ? rec::cancel_recording(*r) : rec::pause_recording(*r)).ok());
        const auto took = std::chrono::steady_clock::now() - t0;
        // Both ways first give the process its chance to quit, which takes up nearly all of this
        // time. A shorter run would mean that it was cut off without that chance.
        EXPECT_GE(took, std::chrono::milliseconds(1900));
        EXPECT_LT(took, std::chrono::seconds(6));
        EXPECT_TRUE(log.has(cancel ? "WARN [录屏] FFmpeg进程超时，强制终止"
                                   : "WARN [录屏] FFmpeg进程暂停超时，强制终止"));
        if (cancel) {
            // No polling here: when cancel returns, the process must already be gone. The pause
            // returns earlier and leaves the rest to the background, which is why the other branch
            // waits.
            EXPECT_EQ(process_state(pid), '-');
        } else {
            EXPECT_TRUE(kelvo::fakes::wait_for([&] { return process_state(pid) == '-'; }));
            EXPECT_TRUE(log.has("WARN [录屏] FFmpeg进程仍未结束，强制终止"));
            // The next segment waits; cancel ends it too.
            ASSERT_TRUE(r->current.has_value());
            // The segment started ahead at the pause ignores "q" and SIGTERM as well, so this
            // cancel has to kill it and reap it too.
            const pid_t next = r->current->process->pid();
            ASSERT_TRUE(rec::cancel_recording(*r).ok());
            EXPECT_EQ(process_state(next), '-');
        }
    }
}

// An FFmpeg that needs longer than the pause's wait to write out its segment keeps it.
TEST(RecorderSegments, ASegmentStillBeingWrittenAtPauseIsKept) {
    Folder f("kelvo-recorder-");
    // The loop over the arguments leaves the last one, the output path, in out. After "q" the
    // script takes three more seconds and ignores SIGTERM meanwhile, so the word "complete" gets
    // written only if nobody kills it.
    const fs::path program =
        f.script("ffmpeg",
                 "[ \"$1\" = -version ] && { echo 'ffmpeg version 7.1'; exit 0; }\n"
                 "for out; do :; done\ntrap '' TERM\nread line\nsleep 3\n"
                 "echo complete > \"$out\"");
    FakeLoopback loopback;
    auto r = rec::start_recording({&proc::system_launcher(), &loopback, program, ":7"}, 0, false,
                                  "", {0, 0, 8, 8}, (f.path() / "w").string(), "", "mp4");
    ASSERT_TRUE(r.ok()) << r.error();
    rec::set_actual_start_time(*r, 3.0f);
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    // The pause has returned while the old process still writes. It is handed over to finishing,
    // which lets the recording go on without losing the segment.
    ASSERT_EQ(r->finishing.size(), 1u);
    ASSERT_TRUE(rec::resume_recording(*r).ok());  // the next segment meanwhile
    // Noted before the second pause, which puts the next waiting segment in current and moves this
    // process to finishing.
    const auto current = r->current->process->pid();
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    // Blocks until the processes handed over have ended; only then can both files be expected to
    // be whole.
    rec::wait_for_finishing(*r, false);
    EXPECT_TRUE(r->finishing.empty());
    std::string text;
    std::getline(std::ifstream(f.path() / "w/segment_000.mp4"), text);
    EXPECT_EQ(text, "complete");
    std::getline(std::ifstream(f.path() / "w/segment_001.mp4"), text);
    EXPECT_EQ(text, "complete");
    EXPECT_EQ(process_state(current), '-');
    (void)rec::cancel_recording(*r);
}

// An FFmpeg that has already ended has done what "q" asks for, so a broken pipe counts as success
// and is logged as information. Other write errors are returned to the caller.
TEST(RecorderSegments, QuitToAnFfmpegThatHasGone) {
    kelvo::fakes::LogCapture log;
    FakeLauncher launcher;  // children end at once; their standard input is closed
    proc::Command c;
    c.program = "ffmpeg";
    c.in = proc::Stdio::pipe;
    auto child = launcher.spawn(c);
    ASSERT_TRUE(child.ok());
    // Takes the writing end out of the child, so the quit can be tried on the descriptor alone,
    // without a recorder around it.
    auto in = (*child)->take_stdin();
    ASSERT_TRUE(rec::send_quit_to_ffmpeg(in).ok());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO [录屏] FFmpeg进程已终止（管道已断开）"});
    // A descriptor that is not open is another failure: reported, as text.
    auto bad = rec::send_quit_to_ffmpeg(kelvo::platform::FileDescriptor());
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(log.has("WARN [录屏] 发送退出命令失败: " + bad.error()));
}

}  // namespace
