// The recorder in-process: segment argument lists, the segment state machine over fake and real
// children (quit, time-outs, kills, reaping), cancel's deletions, and the start time.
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
#include "recording/test_folder.hpp"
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

const Args kVideoCodec = {"-c:v",      "libx264",    "-preset",  "medium",  "-profile:v", "high",
                          "-level",    "4.0",        "-pix_fmt", "yuv420p", "-crf",       "18",
                          "-maxrate",  "10M",        "-bufsize", "20M",     "-g",         "30",
                          "-movflags", "+faststart", "-threads", "0"};

// The parts are laid end to end and the tests compare whole vectors, so an option that moves fails
// a test just as a missing one does.
Args concat(std::initializer_list<Args> parts) {
    Args out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 18 elements that describe the screen input. The numbers arrive as text, with the size
// already joined as "1920x1080". The queue size stands after "-i", so it is no option of this
// input; its position is what TheInstalledFfmpegGetsTheListItAccepts is about.
Args screen(const std::string& x, const std::string& y, const std::string& size) {
    return {"-f",           "x11grab", "-framerate", "30", "-draw_mouse",        "1",
            "-grab_x",      x,         "-grab_y",    y,    "-video_size",        size,
            "-show_region", "0",       "-i",         ":7", "-thread_queue_size", "4096"};
}

TEST(RecorderArguments, SegmentListsByMicrophoneClarityAndResume) {
    // Expected in the first segment of a recording only. The resumed lists below are built without
    // these eight elements.
    const Args timestamps = {
        "-fflags", "+genpts", "-avoid_negative_ts", "make_zero", "-max_muxing_queue_size", "8192",
        "-map",    "0:v"};
    // Rounds both sides down to an even number, which yuv420p video in libx264 needs: 641x479
    // becomes 640x478, while 1920x1080 stays as it is.
    const Args scale = {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"};
    // Spaces, parentheses and brackets are deliberate: the name has to reach FFmpeg as one list
    // element, with no quoting or splitting.
    const std::string mic = "alsa_input.usb-Mic (Front) [2]";
    const Args mic_input = {"-f",
                            "pulse",
                            "-fragment_size",
                            "26460",
                            "-rtbufsize",
                            "100M",
                            "-sample_rate",
                            "44100",
                            "-channels",
                            "2",
                            "-i",
                            mic,
                            "-thread_queue_size",
                            "1536"};
    const Args mic_codec = {"-c:a",  "aac", "-b:a", "96k",    "-ar",
                            "44100", "-ac", "2",    "-async", "1"};
    const rec::RecordingRegion full{0, 0, 1920, 1080};

    const Args plain =
        rec::segment_arguments(full, ":7", "", "1080P", "/r/1/segment_000.mp4", false);
    // 1 for "-y", 18 screen, 4 rate, 8 timestamps, 2 scale, 22 video codec, 1 "-an", 2 bit rate
    // and 1 output path make 59. The size is checked apart from the content so that a lost or
    // doubled option shows as a plain number.
    EXPECT_EQ(plain.size(), 59u);
    EXPECT_EQ(plain, concat({{"-y"},
                             screen("0", "0", "1920x1080"),
                             {"-fps_mode", "cfr", "-r", "30"},
                             timestamps,
                             scale,
                             kVideoCodec,
                             {"-an"},
                             {"-b:v", "6000k"},
                             {"/r/1/segment_000.mp4"}}));

    // A microphone becomes the second input, which FFmpeg counts from zero, hence "1:a" beside the
    // screen's "0:v". Its input options must come before its "-i" and after the screen's, or they
    // would apply to the wrong input.
    const Args with_mic =
        rec::segment_arguments(full, ":7", mic, "1080P", "/r/1/segment_000.mp4", false);
    // From the 59 above, "-an" goes (58), then 14 input, 4 mapping and 10 audio codec elements
    // come in: 86.
    EXPECT_EQ(with_mic.size(), 86u);
    EXPECT_EQ(with_mic, concat({{"-y"},
                                screen("0", "0", "1920x1080"),
                                mic_input,
                                {"-fps_mode", "cfr", "-r", "30"},
                                timestamps,
                                {"-map", "1:a", "-disposition:a", "default"},
                                scale,
                                kVideoCodec,
                                mic_codec,
                                {"-b:v", "6000k"},
                                {"/r/1/segment_000.mp4"}}));

    // A resumed segment: no timestamp or mapping options, "-vf" right after the rate.
    EXPECT_EQ(rec::segment_arguments(full, ":7", "", "1080P", "/r/1/segment_001.mp4", true),
              concat({{"-y"},
                      screen("0", "0", "1920x1080"),
                      {"-fps_mode", "cfr", "-r", "30"},
                      scale,
                      kVideoCodec,
                      {"-an"},
                      {"-b:v", "6000k"},
                      {"/r/1/segment_001.mp4"}}));
    // Even with two inputs a resumed segment has no "-map", so FFmpeg picks the streams itself.
    // The clarity differs from the case above to show that the bit rate still follows it: 720P
    // gives 4000k.
    EXPECT_EQ(rec::segment_arguments(full, ":7", mic, "720P", "/r/1/segment_001.mp4", true),
              concat({{"-y"},
                      screen("0", "0", "1920x1080"),
                      mic_input,
                      {"-fps_mode", "cfr", "-r", "30"},
                      scale,
                      kVideoCodec,
                      mic_codec,
                      {"-b:v", "4000k"},
                      {"/r/1/segment_001.mp4"}}));

    // Corner and size as they are, signs included.
    const Args odd = rec::segment_arguments({-1920, -200, 641, 479}, ":7", "", "", "o.mp4", false);
    // Skips the leading "-y" and takes the 18 screen elements, indexes 1 to 18. The odd 641x479 is
    // grabbed unchanged; making it even is left to the scale filter.
    EXPECT_EQ(Args(odd.begin() + 1, odd.begin() + 19), screen("-1920", "-200", "641x479"));

    const std::vector<std::pair<std::string, std::string>> rates = {
        {"720P", "4000k"}, {"480P", "2000k"},  {"2K", "10000k"}, {"4K", "20000k"},
        {"720p", "6000k"}, {"1080P", "6000k"}, {"", "6000k"},    {"4k", "6000k"}};
    // The match is exact and case-sensitive: "4K" gives 20000k, but "4k" is unknown and gets the
    // 6000k default, the same rate as 1080P and the empty text.
    for (const auto& [clarity, rate] : rates) {
        SCOPED_TRACE(clarity);
        EXPECT_EQ(rec::video_bit_rate(clarity), rate);
    }
}

TEST(RecorderArguments, TheInstalledFfmpegGetsTheListItAccepts) {
    // FFmpeg 5.1 refuses -thread_queue_size after the last input; a later one takes the list
    // as built.
    for (const std::string version : {"5.1.9", "7.1"}) {
        SCOPED_TRACE(version);
        Folder f;
        // Two kinds of launch reach this fake: the "-version" query, answered with the version
        // under test, and the recording itself, which runs until it reads "q". The script on disk
        // is never executed, since the fake answers in its place.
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
        // The microphone matters here: it adds a second "-thread_queue_size", the one that stands
        // after the last input.
        auto r = rec::start_recording({&launcher, &loopback, ffmpeg, ":7"}, 0, false, "mic",
                                      {0, 0, 64, 64}, f.path().string(), "", "mp4");
        ASSERT_TRUE(r.ok()) << r.error();
        // The last command is the recording, because the version query goes out before it.
        const Args sent = launcher.commands().back().args;
        const auto queues = std::count(sent.begin(), sent.end(), "-thread_queue_size");
        // With 7.1 both the screen's and the microphone's option stay. With 5.1.9 the microphone's
        // is dropped, while the screen's is kept because another input follows it.
        EXPECT_EQ(queues, version == "7.1" ? 2 : 1);
        // Dropping the option must take its value too and leave the output path last, where FFmpeg
        // expects it.
        EXPECT_EQ(sent.back(), f.path().string() + "/segment_000.mp4");
        (void)rec::cancel_recording(*r);
    }
}

// A number is read only between an exact "segment_" and an exact ".mp4", both case-sensitive. A
// leading plus is accepted, a minus is not, and a value must fit 64 bits: 18446744073709551615 is
// the largest, and one more gives no number instead of wrapping round.
TEST(RecorderSegments, NumbersOfSegmentFileNames) {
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
    // Padding is to at least three digits and never cuts: 7 gives 007, 1000 keeps its four digits.
    // Text order therefore stops matching number order after 999.
    EXPECT_EQ(rec::segment_file_name(7), "segment_007.mp4");
    EXPECT_EQ(rec::segment_file_name(1000), "segment_1000.mp4");
}

TEST(RecorderStartTime, HeadCutAndTheSpeakerStartedOnce) {
    struct Case {
        float seconds;
        float head;
        const char* logged;
        bool delayed;
    };
    // Below 3 seconds the stored time is later than the one passed in (0 becomes 1.5, 2.9 becomes
    // 3.4) and the speaker gets a 300 ms delay. From exactly 3 on the time is kept and no delay is
    // set, so the 3.0 row fixes the boundary.
    const std::vector<Case> cases = {{0.0f, 1.5f, "1.5", true},
                                     {2.9f, 3.4f, "3.4", true},
                                     {3.0f, 3.0f, "3", false},
                                     {3.2f, 3.2f, "3.2", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.seconds);
        Folder f;
        kelvo::fakes::LogCapture log;
        FakeLoopback loopback;
        loopback.device_error = "no sink";  // the capture thread ends at once
        rec::ScreenRecorder r;
        r.speaker_output_path = (f.path() / "speaker_record.wav").string();
        // The speaker is started only if a recorder is present; the last part of this test leaves
        // it empty.
        r.speaker_recorder =
            std::make_unique<nv_screenshot_lib::utils::recording::pulse::SpeakerRecorder>(loopback);
        rec::set_actual_start_time(r, k.seconds);
        EXPECT_EQ(r.actual_start_time, k.head);
        EXPECT_TRUE(r.speaker_started);
        EXPECT_TRUE(log.has(std::string("INFO [录屏] 设置实际开始录制时间: ") + k.logged + " 秒"));
        EXPECT_EQ(log.has("INFO [PulseAudio] 设置录制延迟: 300 毫秒"), k.delayed);
        EXPECT_TRUE(log.has("INFO [录屏] 扬声器录制已启动"));
        log.clear();
        // A second call still sets the time, but must find the speaker running and not start it
        // again. Comparing all the lines, not just looking for one, proves that nothing else was
        // logged.
        rec::set_actual_start_time(r, 3.0f);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO [录屏] 设置实际开始录制时间: 3 秒",
                                                         "INFO [录屏] 扬声器录制已经在运行中"}));
        (void)r.speaker_recorder->stop();
    }
    // Without speaker capture only the time is set.
    kelvo::fakes::LogCapture log;
    rec::ScreenRecorder r;
    // 1 second becomes 1.5. The exact list of lines shows that no speaker message is written.
    rec::set_actual_start_time(r, 1.0f);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO [录屏] 设置实际开始录制时间: 1.5 秒"});
    EXPECT_FALSE(r.speaker_started);
}

// A fake FFmpeg that quits on "q" and leaves the file it was asked to write.
struct FakeFfmpeg {
    // Order of the members matters: the program is created inside this folder, so the folder has
    // to be initialised first, and it is destroyed after everything below it.
    Folder folder{"kelvo-recorder-"};
    fs::path program = folder.script("ffmpeg", "exit 0");
    FakeLoopback loopback;
    bool ignores_q = false;
    std::optional<std::string> start_error;
    // The lambda reads the fields through "this" at each launch, so a test can change start_error
    // between two launches. For the same reason the object must stay where it was built.
    FakeLauncher launcher{[this](const proc::Command& c) {
        FakeRun r;
        // Answered before start_error is looked at, so a test that makes FFmpeg fail to start
        // still gets a good version answer and fails at the recording launch.
        if (c.args == Args{"-version"}) {
            r.out = "ffmpeg version 7.1\n";
            return r;
        }
        r.start_error = start_error;
        const fs::path out = c.args.back();
        if (ignores_q) {
            r.runs_until_stopped = true;
        } else {
            r.quits_on_q = true;
            // The path is copied because the callback runs later, when the command may be gone.
            // The segment file appears only on quit, as the pause and cancel tests rely on.
            r.on_quit = [out] { std::ofstream(out) << "video"; };
        }
        return r;
    }};
    // Only a path: the directory is not made here, so that a test can see start_recording create
    // it.
    fs::path work() const { return folder.path() / "1718000000000"; }
    base::Result<rec::ScreenRecorder> start(bool speaker = false, const std::string& mic = "") {
        return rec::start_recording({&launcher, &loopback, program, ":7"}, 0, speaker, mic,
                                    {10, 20, 640, 480}, work().string(), "1080P", "mp4");
    }
    // File names of the segments asked for, in launch order, including those whose launch failed.
    // The version queries are left out.
    std::vector<std::string> outputs() const {
        std::vector<std::string> out;
        for (const auto& c : launcher.commands())
            if (c.args != Args{"-version"}) out.push_back(fs::path(c.args.back()).filename());
        return out;
    }
};

TEST(RecorderSegments, PauseAndResumeNumberTheSegments) {
    FakeFfmpeg ff;
    kelvo::fakes::LogCapture log;
    auto r = ff.start(true, "kelvo_microphone");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_directory(ff.work()));  // made for the first segment
    EXPECT_EQ(r->output_path, ff.work().string() + "/segment_000.mp4");
    EXPECT_EQ(r->speaker_output_path, (ff.work() / "speaker_record.wav").string());
    EXPECT_TRUE(log.has("INFO [录屏] 准备PulseAudio音频录制器，等待开始信号"));
    EXPECT_TRUE(log.has("INFO [录屏] FFmpeg进程已启动，进程ID: 424242"));
    const auto launch = ff.launcher.commands().back();
    // Standard input has to be a pipe because the quit command "q" is written to it.
    EXPECT_EQ(launch.in, proc::Stdio::pipe);
    EXPECT_EQ(launch.err, proc::Stdio::pipe);

    // Resume while recording: nothing happens.
    log.clear();
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().size(), 1u);
    EXPECT_TRUE(log.lines().empty());

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Pausing ends the FFmpeg process and gives up its input; it does not suspend it. The
        // index keeps naming the segment just ended, 0 in round 1 and 1 in round 2, and the resume
        // moves it on.
        ASSERT_TRUE(rec::pause_recording(*r).ok());
        EXPECT_TRUE(r->is_paused);
        EXPECT_FALSE(r->ffmpeg_process || r->ffmpeg_stdin);
        EXPECT_EQ(r->segment_index, static_cast<std::uint64_t>(round - 1));
        EXPECT_TRUE(log.has("INFO [录屏] FFmpeg进程暂停，状态: exit code: 0"));
        ASSERT_TRUE(rec::resume_recording(*r).ok());
        EXPECT_FALSE(r->is_paused);
    }
    EXPECT_EQ(ff.outputs(),
              (std::vector<std::string>{"segment_000.mp4", "segment_001.mp4", "segment_002.mp4"}));
    // A resumed segment has the resumed list.
    const Args resumed = ff.launcher.commands().back().args;
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "-fflags"), 0);
    // The logged command has to equal a list built anew from the arguments of start(), which shows
    // that region, display, microphone and clarity are kept across pauses. Version 7.1 matters
    // here, as the list is then sent as built.
    EXPECT_TRUE(log.has(
        "INFO [录屏] 完整FFmpeg恢复命令: " + ff.program.string() + " " +
        fmt::format("{}", fmt::join(rec::segment_arguments(
                                        {10, 20, 640, 480}, ":7", "kelvo_microphone", "1080P",
                                        ff.work().string() + "/segment_002.mp4", true),
                                    " "))));

    // Pause twice: the second only pauses the speaker again.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    log.clear();
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO [PulseAudio] 暂停录制音频",
                                                     "INFO [录屏] 扬声器录制已优先暂停"}));
    EXPECT_EQ(r->segment_index, 2u);

    // The number comes from the folder: the largest present, whatever the text order.
    for (auto name : {"segment_999.mp4", "segment_x.mp4", "segment_+5.mp4"})
        std::ofstream(ff.work() / name) << "x";
    // The folder is read at the pause, not at the resume. This resume just adds one to 2 and
    // writes segment 3; the pause after it finds 999 as the largest number, so the next segment is
    // 1000. By text order "segment_x.mp4" would have come last.
    ASSERT_TRUE(rec::resume_recording(*r).ok());  // 3
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    EXPECT_EQ(r->segment_index, 999u);
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().back(), "segment_1000.mp4");

    // A resume whose FFmpeg cannot start uses up its number and stays paused.
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    ff.start_error = "No such file or directory";
    auto failed = rec::resume_recording(*r);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(r->is_paused);
    // The pause before found segment 1000, and the failed resume moved the index to 1001 before
    // the launch. The next resume therefore goes to 1002, and the numbering has a gap.
    EXPECT_EQ(r->segment_index, 1001u);
    ff.start_error.reset();
    ASSERT_TRUE(rec::resume_recording(*r).ok());
    EXPECT_EQ(ff.outputs().back(), "segment_1002.mp4");
    (void)rec::cancel_recording(*r);
}

TEST(RecorderSegments, AStartThatCannotRunFfmpegLeavesNothingRunning) {
    FakeFfmpeg ff;
    ff.start_error = "No such file or directory";
    auto r = ff.start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot start " + ff.program.string() + ": No such file or directory");
    // The folder cannot be made: FFmpeg is not started at all.
    ff.start_error.reset();
    // A regular file where a parent directory is needed makes creating "file/sub" fail.
    std::ofstream(ff.folder.path() / "file") << "x";
    const auto before = ff.launcher.commands().size();
    auto blocked =
        rec::start_recording({&ff.launcher, &ff.loopback, ff.program, ":7"}, 0, false, "",
                             {0, 0, 8, 8}, (ff.folder.path() / "file/sub").string(), "", "mp4");
    ASSERT_FALSE(blocked.ok());
    // This count includes version queries, so equality means that no process was launched, not
    // just no recording.
    EXPECT_EQ(ff.launcher.commands().size(), before);
}

TEST(RecorderSegments, CancelEndsFfmpegAndDeletesOnlySegments) {
    FakeFfmpeg ff;
    auto r = ff.start();
    ASSERT_TRUE(r.ok()) << r.error();
    for (auto name : {"segment_.mp4", "segment_-1.mp4", "segment_1a.mp4", "segment_1.MP4",
                      "speaker_record.wav", "notes.txt"})
        std::ofstream(ff.work() / name) << "x";
    kelvo::fakes::LogCapture log;
    ASSERT_TRUE(rec::cancel_recording(*r).ok());
    EXPECT_TRUE(log.has("INFO [录屏] FFmpeg进程成功退出"));
    EXPECT_TRUE(log.has("INFO [录屏] 成功删除录制分段文件"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(ff.work())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    // Deletion goes by prefix and suffix alone, looser than segment_number: "segment_.mp4",
    // "segment_-1.mp4" and "segment_1a.mp4" have no valid number and still go, as does
    // segment_000.mp4, written on quit. The upper-case ".MP4" does not match and stays. The names
    // are sorted first because directory order is unspecified.
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "segment_1.MP4", "speaker_record.wav"}));

    // Again (the exit rule running twice): no process, three attempts a second apart.
    log.clear();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(rec::cancel_recording(*r).ok());
    // Three attempts have two one-second gaps between them, about 2000 ms; the bound leaves 100 ms
    // for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
    EXPECT_TRUE(log.has("WARN FFmpeg process cleanup completed with warning: Unknown error"));

    // The folder has gone: a warning, and success.
    fs::remove_all(ff.work());
    log.clear();
    ASSERT_TRUE(rec::cancel_recording(*r).ok());
    EXPECT_TRUE(log.contains("WARN [录屏] 读取输出目录失败: "));
}

// The state letter from Linux's /proc, or '-' when the process has no entry any more. A child that
// has ended but was not reaped still has one and reads 'Z', so '-' proves the reaping too.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    // The command name stands in parentheses and may itself hold spaces or a ")", so the search is
    // for the last one. In "42 (a) b) S 1" that skips the name, and two places on is 'S'. A
    // missing file leaves the text empty and nothing is found.
    const auto close = all.rfind(')');
    return close == std::string::npos ? '-' : all[close + 2];  // '-': gone
}

// Real children that ignore "q" and SIGTERM: cancel kills at once, pause after the grace; no
// zombie stays.
TEST(RecorderSegments, AnFfmpegThatIgnoresQuitIsKilledAndReaped) {
    Folder f("kelvo-recorder-");
    // Signals ignored by the shell stay ignored after exec, so the sleep survives SIGTERM and
    // SIGINT. Exec also keeps the process ID, so the pid the test watches is the sleep itself, and
    // the input from /dev/null means "q" is never read.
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
        // Shortens the extra time a paused FFmpeg gets before the kill, so that the pause round
        // ends soon. It has to be set before the pause.
        r->quit_grace = std::chrono::milliseconds(300);
        // Read now, because the recorder lets go of its process during the call below.
        const pid_t pid = r->ffmpeg_process->pid();
        kelvo::fakes::LogCapture log;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE((cancel ? rec::cancel_recording(*r) : rec::pause_recording(*r)).ok());
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(took, std::chrono::milliseconds(1900));
        // Far below the 600 seconds of the sleep, so passing shows the call did not wait for the
        // child to end by itself.
        EXPECT_LT(took, std::chrono::seconds(6));
        EXPECT_TRUE(log.has(cancel ? "WARN [录屏] FFmpeg进程超时，强制终止"
                                   : "WARN [录屏] FFmpeg进程暂停超时，强制终止"));
        if (cancel) {
            // Cancel has to have reaped the child by the time it returns, so one look is enough.
            // Pause returns earlier and the kill follows in the background, hence the polling in
            // the other branch.
            EXPECT_EQ(process_state(pid), '-');
        } else {
            EXPECT_TRUE(kelvo::fakes::wait_for([&] { return process_state(pid) == '-'; }));
            EXPECT_TRUE(log.has("WARN [录屏] FFmpeg进程仍未结束，强制终止"));
        }
    }
}

// An FFmpeg that needs longer than the pause's wait to write out its segment keeps it.
TEST(RecorderSegments, ASegmentStillBeingWrittenAtPauseIsKept) {
    Folder f("kelvo-recorder-");
    // The empty loop leaves the last argument, the output path, in "out". The script then waits
    // for the quit line, takes 3 seconds more and only then writes the file, so a kill in between
    // would leave no "complete" to read.
    const fs::path program =
        f.script("ffmpeg",
                 "[ \"$1\" = -version ] && { echo 'ffmpeg version 7.1'; exit 0; }\n"
                 "for out; do :; done\ntrap '' TERM\nread line\nsleep 3\n"
                 "echo complete > \"$out\"");
    FakeLoopback loopback;
    auto r = rec::start_recording({&proc::system_launcher(), &loopback, program, ":7"}, 0, false,
                                  "", {0, 0, 8, 8}, (f.path() / "w").string(), "", "mp4");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    // The process that outlasted the pause's wait is kept in this list instead of being killed, so
    // the recorder is free to start another one.
    ASSERT_EQ(r->finishing.size(), 1u);
    ASSERT_TRUE(rec::resume_recording(*r).ok());  // the next segment meanwhile
    const auto current = r->ffmpeg_process->pid();
    ASSERT_TRUE(rec::pause_recording(*r).ok());
    // Both segments are still being written at this point, as the second pause added its own
    // process. Reading the files is valid only after this call has returned.
    rec::wait_for_finishing(*r, false);
    EXPECT_TRUE(r->finishing.empty());
    std::string text;
    std::getline(std::ifstream(f.path() / "w/segment_000.mp4"), text);
    EXPECT_EQ(text, "complete");
    std::getline(std::ifstream(f.path() / "w/segment_001.mp4"), text);
    EXPECT_EQ(text, "complete");
    // An empty list alone would not show that the second child was reaped; its missing /proc entry
    // does.
    EXPECT_EQ(process_state(current), '-');
}

TEST(RecorderSegments, QuitToAnFfmpegThatHasGone) {
    kelvo::fakes::LogCapture log;
    FakeLauncher launcher;  // children end at once; their standard input is closed
    proc::Command c;
    c.program = "ffmpeg";
    c.in = proc::Stdio::pipe;
    auto child = launcher.spawn(c);
    ASSERT_TRUE(child.ok());
    auto in = (*child)->take_stdin();
    // A closed pipe means FFmpeg has already ended, which is what the quit was for, so it counts
    // as success and is logged at INFO level.
    ASSERT_TRUE(rec::send_quit_to_ffmpeg(in).ok());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO [录屏] FFmpeg进程已终止（管道已断开）"});
    // A descriptor that is not open is another failure: reported, as text.
    auto bad = rec::send_quit_to_ffmpeg(kelvo::platform::FileDescriptor());
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(log.has("WARN [录屏] 发送退出命令失败: " + bad.error()));
}

}  // namespace
