#include "utils/recording/recording.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io.hpp"
#include "fw/runtime.hpp"
#include "platform/process.hpp"
#include "utils/helper.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/x264.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::recording";

bool contains(std::string_view line, std::string_view part) {
    return line.find(part) != std::string_view::npos;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            n = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            n = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return false;
        i += n + 1;
    }
    return true;
}

template <class Log>
void read_pipe(kelvo::platform::FileDescriptor pipe, Log log) {
    kelvo::platform::process::read_lines(std::move(pipe),
                                         [&](std::string_view line) {
                                             if (valid_utf8(line)) log(line);
                                         },
                                         {.buffer_bytes = 8192});
}

}  // namespace

LogLine classify_ffmpeg_line(std::string_view line) {
    using base::log::Level;
    const std::string text(line);
    if (contains(line, "error") || contains(line, "Error") || contains(line, "Invalid"))
        return {Level::Error, "[录屏] FFmpeg错误: " + text};
    if (contains(line, "warning") || contains(line, "Warning"))
        return {Level::Warn, "[录屏] FFmpeg警告: " + text};
    if (contains(line, "frame=") || contains(line, "time="))
        return {Level::Debug, "[录屏] FFmpeg进度: " + text};
    return {Level::Debug, "[录屏] FFmpeg输出: " + text};
}

std::optional<std::int64_t> input_start_us(std::string_view line) {
    const auto at = line.find("Duration: ");
    const auto start = line.find(", start: ");
    if (at == std::string_view::npos || start == std::string_view::npos || start < at)
        return std::nullopt;
    std::string_view rest = line.substr(start + 9);
    std::int64_t whole = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), whole);
    if (r.ec != std::errc() || whole < 0) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
    std::int64_t micros = 0;
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        int digits = 0;
        for (; digits < 6 && !rest.empty() && rest.front() >= '0' && rest.front() <= '9';
             ++digits) {
            micros = micros * 10 + (rest.front() - '0');
            rest.remove_prefix(1);
        }
        for (; digits < 6; ++digits) micros *= 10;
    }
    return whole * 1'000'000 + micros;
}

namespace {

// What a segment's reader notes of a line: the first input's start, the last error.
void note_line(const std::shared_ptr<SegmentClock>& clock, std::string_view line) {
    if (!clock) return;
    const bool error = contains(line, "rror") || contains(line, "No space left");
    auto start = clock->first_frame() ? std::nullopt : input_start_us(line);
    if (!start && !error) return;
    std::lock_guard l(clock->m);
    if (start && !clock->first_frame_us) clock->first_frame_us = start;
    if (error) clock->last_error = std::string(line);
}

}  // namespace

void ffmpeg_output_reader_thread(kelvo::platform::FileDescriptor pipe,
                                 std::shared_ptr<SegmentClock> clock) {
    read_pipe(std::move(pipe), [&clock](std::string_view line) {
        note_line(clock, line);
        auto record = classify_ffmpeg_line(line);
        if (base::log::enabled(record.level))
            base::log::write(record.level, kTarget, record.message);
    });
}

void ffmpeg_stderr_logger_thread(kelvo::platform::FileDescriptor pipe,
                                 std::shared_ptr<SegmentClock> clock) {
    read_pipe(std::move(pipe), [&clock](std::string_view line) {
        note_line(clock, line);
        base::log::debug(kTarget, "[录屏] FFmpeg: {}", line);
    });
}

void cleanup_files_thread(CleanupJob job) {
    std::error_code ec;
    for (const auto& file : job.files) std::filesystem::remove(file, ec);
    if (!job.temporary_file.empty() &&
        std::filesystem::exists(std::filesystem::symlink_status(job.temporary_file, ec)) &&
        job.temporary_file.compare(job.kept_file) != 0)
        std::filesystem::remove(job.temporary_file, ec);
    base::log::info(kTarget, "[录屏] 异步文件清理完成");
}

// ---- the recorder ------------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;

constexpr auto kPauseWait = std::chrono::seconds(2);
constexpr auto kCancelWait = std::chrono::seconds(2);
// How long the reader of a released segment's pipe waits between looks at whether the segment
// has ended (an FFmpeg that never opened its end leaves the pipe silent).
constexpr int kGatePollMs = 500;
// The encoder's speed at the same quality (CRF 18): "medium" needs 1.6 cores for 1920x1080 at 30
// frames a second and falls behind on four busy cores (two thirds of real time, a third of the
// frames lost); "veryfast" holds real time there with 0.7 cores and a file of the same size. Four
// threads: more only add frames held in flight. bench/recording_encoder_bench.py measures them.
constexpr const char* kPreset = "veryfast";
constexpr const char* kEncoderThreads = "4";

// The work folder of a recorder: the parent of the first segment's path.
fs::path work_folder(const std::string& output_path) {
    const fs::path dir = fs::path(output_path).parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// Kills the child's group and reaps it: no zombie stays, and nothing waits beyond the kill.
void kill_and_reap(proc::Child& child) {
    child.signal(SIGKILL);
    (void)child.wait();
}

std::string joined(const proc::Command& c) {
    return fmt::format("{} {}", c.program.string(), fmt::join(c.args, " "));
}

fs::path gate_path(const fs::path& folder, std::uint64_t number) {
    return folder / fmt::format("segment_{:03}.gate", number);
}

}  // namespace

std::int64_t wall_clock_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ScreenRecorder::~ScreenRecorder() {
    // A released segment's pipe reader stops looking once it hears the segment is gone.
    if (current && current->clock) current->clock->ended = true;
}

std::string exit_status_text(const proc::Exit& exit) {
    if (exit.signal != 0) return fmt::format("signal: {}", exit.signal);
    const auto code = static_cast<std::uint32_t>(exit.code);
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

std::string exit_status_debug(const proc::Exit& exit) {
    if (exit.signal != 0) return fmt::format("ExitStatus(ExitStatus(signal: {}))", exit.signal);
    return fmt::format("ExitStatus(ExitStatus({}))", static_cast<std::uint32_t>(exit.code));
}

std::string video_bit_rate(std::string_view clarity) {
    if (clarity == "720P") return "4000k";
    if (clarity == "480P") return "2000k";
    if (clarity == "2K") return "10000k";
    if (clarity == "4K") return "20000k";
    return "6000k";
}

std::vector<std::string> segment_arguments(const RecordingRegion& region,
                                           const std::string& display, const std::string& clarity,
                                           const std::string& output, bool resumed,
                                           const std::string& gate) {
    std::vector<std::string> a = {"-y"};
    if (!gate.empty()) a.insert(a.end(), {"-progress", gate, "-stats_period", "0.1"});
    // The screen: the region's corner and size in root-window pixels. Its queue holds four
    // seconds of frames while the encoder catches up on a busy machine.
    a.insert(
        a.end(),
        {"-thread_queue_size", "4096", "-f", "x11grab", "-framerate", "30", "-draw_mouse", "1",
         "-grab_x", std::to_string(region.x), "-grab_y", std::to_string(region.y), "-video_size",
         fmt::format("{}x{}", region.width, region.height), "-show_region", "0", "-i", display});
    // FFmpeg before 6.0 reads a lone input on its main thread, between the frames it encodes: a
    // frame the encoder holds up is grabbed late (and the one before repeated). A second input,
    // a small still picture once a second that is not recorded, gives the screen a reading
    // thread of its own with the queue above.
    a.insert(a.end(), {"-re", "-f", "lavfi", "-i", "nullsrc=s=16x16:r=1"});
    // x11grab stamps its frames by the clock, and FFmpeg takes the stream's rate from the first
    // few of them: 30, or 29.97 on a busy machine, so segments of one recording came out with
    // different time bases, and the stream copy that joins them counted a later segment's times
    // in the first one's base (a segment of 2 s became 4). Every segment is written at 30 frames
    // a second, the rate grabbed.
    a.insert(a.end(), {"-fps_mode", "cfr", "-r", "30"});
    if (!resumed)
        a.insert(a.end(), {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero",
                           "-max_muxing_queue_size", "8192"});
    a.insert(a.end(), {"-map", "0:v"});
    a.insert(a.end(), {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    // No B-frames: a stream copy then cuts the end at the exact frame. Fragments of one key
    // frame interval, each written out as it is done: what FFmpeg wrote stays readable when it
    // is killed.
    const auto encoder = x264::arguments(
        {.preset = kPreset,
         .profile = "high",
         .tuning = {"-level", "4.0", "-pix_fmt", "yuv420p", "-crf", "18", "-maxrate", "10M",
                    "-bufsize", "20M", "-g", "30", "-bf", "0", "-movflags",
                    "+frag_keyframe+empty_moov", "-flush_packets", "1"},
         .threads = kEncoderThreads,
         .after_threads = {}});
    a.insert(a.end(), encoder.begin(), encoder.end());
    a.emplace_back("-an");
    a.insert(a.end(), {"-b:v", video_bit_rate(clarity)});
    a.push_back(output);
    return a;
}

std::string segment_file_name(std::uint64_t number) {
    return fmt::format("segment_{:03}.mp4", number);
}

std::optional<std::uint64_t> segment_number(std::string_view name) {
    constexpr std::string_view kHead = "segment_", kTail = ".mp4";
    if (name.size() < kHead.size() + kTail.size() || !name.starts_with(kHead) ||
        !name.ends_with(kTail))
        return std::nullopt;
    std::string_view middle = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
    if (middle.starts_with('+')) middle.remove_prefix(1);
    if (middle.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : middle) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

namespace {

bool is_segment_name(std::string_view name) {
    return name.starts_with("segment_") && name.ends_with(".mp4") && valid_utf8(name);
}

bool is_gate_name(std::string_view name) {
    return name.starts_with("segment_") && name.ends_with(".gate");
}

// The frames of one "frame=N" progress line.
void note_progress(SegmentClock& clock, std::string_view line) {
    constexpr std::string_view kFrame = "frame=";
    if (!line.starts_with(kFrame)) return;
    std::uint64_t frames = 0;
    const auto v = line.substr(kFrame.size());
    if (std::from_chars(v.data(), v.data() + v.size(), frames).ec == std::errc())
        clock.encoding = frames;
}

// Drains a released segment's progress pipe until FFmpeg closes it (or the segment has been
// reaped without ever opening it), notes the frames it has taken up, and removes the pipe once
// FFmpeg holds it.
void gate_reader_thread(kelvo::platform::FileDescriptor fd, std::shared_ptr<SegmentClock> clock,
                        fs::path gate) {
    std::error_code ec;
    char buffer[4096];
    std::string line;
    bool heard = false;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, kGatePollMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (clock->ended.load()) break;
            continue;
        }
        if (ready < 0) break;
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        if (!heard) {
            heard = true;
            clock->progressing = true;
            fs::remove(gate, ec);
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                if (line.size() < 256) line.push_back(buffer[i]);
                continue;
            }
            note_progress(*clock, line);
            line.clear();
        }
    }
    clock->progressing = false;
    fs::remove(gate, ec);
}

// The next segment's FFmpeg, started and (with a pipe of the folder to wait on) waiting to be
// let go; its standard error goes to the first segment's reader or to the resumed ones'.
base::Result<SegmentRun> prepare_segment(proc::Launcher& launcher, const fs::path& ffmpeg,
                                         const std::string& display, const RecordingRegion& region,
                                         const std::string& clarity, const fs::path& folder,
                                         std::uint64_t number, bool resumed) {
    SegmentRun run;
    run.number = number;
    run.path = (folder / segment_file_name(number)).string();
    const fs::path gate = gate_path(folder, number);
    std::error_code ec;
    fs::remove(gate, ec);
    if (::mkfifo(gate.c_str(), 0600) == 0) {
        run.gate = gate;
    } else {
        base::log::warn(kTarget, "[录屏] 无法创建等待管道，分段将直接开始: {}",
                        base::errno_text(errno));
    }
    auto command = ffmpeg::ffmpeg_command(
        launcher, ffmpeg,
        segment_arguments(region, display, clarity, run.path, resumed, run.gate.string()));
    if (resumed)
        base::log::info(kTarget, "[录屏] 完整FFmpeg恢复命令: {}", joined(command));
    else
        base::log::info(kTarget, "[录屏] 完整FFmpeg命令: {}", joined(command));
    command.in = proc::Stdio::pipe;
    command.out = proc::Stdio::null;
    command.err = proc::Stdio::pipe;
    auto child = launcher.spawn(command);
    if (!child) {
        if (!run.gate.empty()) fs::remove(run.gate, ec);
        return base::err(child.error());
    }
    run.stdin_pipe = (*child)->take_stdin();
    // Ends when FFmpeg closes its end of the pipe.
    fw::runtime().start(
        [reader = resumed ? ffmpeg_stderr_logger_thread : ffmpeg_output_reader_thread,
         err = (*child)->take_stderr(),
         clock = run.clock](const std::stop_token&) mutable { reader(std::move(err), clock); });
    run.process = std::move(*child);
    if (run.gate.empty()) run.released_us = wall_clock_us();
    return run;
}

// Lets a waiting segment go: FFmpeg finds a reader of its progress pipe and opens the screen.
void release_segment(SegmentRun& run) {
    if (run.gate.empty()) return;
    const fs::path gate = std::exchange(run.gate, {});
    const int fd = ::open(gate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    run.released_us = wall_clock_us();
    if (fd < 0) {
        base::log::error(kTarget, "[录屏] 打开等待管道失败: {}", base::errno_text(errno));
        return;
    }
    fw::runtime().start(
        [fd = kelvo::platform::FileDescriptor(fd), clock = run.clock,
         gate](const std::stop_token&) mutable { gate_reader_thread(std::move(fd), clock, gate); });
}

// Ends a segment that was never let go: it wrote nothing.
void discard_waiting(SegmentRun& run) {
    run.clock->ended = true;
    run.stdin_pipe.reset();
    if (run.process) kill_and_reap(*run.process);
    run.process.reset();
    std::error_code ec;
    if (!run.gate.empty()) fs::remove(run.gate, ec);
    run.gate.clear();
}

bool waiting(const std::optional<SegmentRun>& run) {
    return run && run->process && !run->gate.empty();
}

std::vector<pulse::SpeakerRecorder*> captures(ScreenRecorder& r) {
    std::vector<pulse::SpeakerRecorder*> out;
    if (r.microphone_recorder) out.push_back(r.microphone_recorder.get());
    if (r.speaker_recorder) out.push_back(r.speaker_recorder.get());
    return out;
}

SegmentTime time_of(const SegmentRun& run) {
    return {fs::path(run.path).filename().string(), run.clock->first_frame(), run.released_us,
            run.end_us};
}

// The times of the segments as they are known now, the running one's included.
Journal journal_of(const ScreenRecorder& r) {
    Journal j;
    j.timeline.live_us = r.live_us;
    j.timeline.stop_us = r.stop_us;
    j.timeline.segments = r.segments;
    for (auto& t : j.timeline.segments) {
        if (r.current && !t.first_us && t.file == fs::path(r.current->path).filename().string())
            t.first_us = r.current->clock->first_frame();
    }
    j.paused_at_stop = r.is_paused;
    j.microphone = r.microphone_output_path.has_value();
    j.speaker = r.speaker_output_path.has_value();
    j.format = r.format;
    return j;
}

void journal(const ScreenRecorder& r) {
    if (auto s = write_journal(work_folder(r.output_path), journal_of(r)); !s)
        base::log::warn(kTarget, "[录屏] 写入录制记录失败: {}", s.error());
}

// The segment that recorded: its first frame's time, as its reader learned it.
void note_segment(ScreenRecorder& r, const SegmentRun& run) {
    const std::string name = fs::path(run.path).filename().string();
    for (auto& t : r.segments)
        if (t.file == name) t = time_of(run);
}

}  // namespace

base::Result<ScreenRecorder> start_recording(const RecorderServices& services,
                                             std::uint64_t device_index, bool speaker,
                                             const std::string& microphone,
                                             const RecordingRegion& region,
                                             const std::string& folder, const std::string& clarity,
                                             const std::string& format) {
    base::log::info(kTarget, "[录屏] 开始录制，使用设备索引: {}", device_index);
    base::log::info(kTarget, "[录屏] Linux平台将使用混合音频录制方式");
    if (!microphone.empty())
        base::log::info(kTarget, "[录屏] 将使用PulseAudio录制麦克风设备: {}", microphone);
    if (speaker) base::log::info(kTarget, "[录屏] 将使用PulseAudio录制扬声器（使用默认设备）");
    if (!microphone.empty())
        base::log::info(kTarget, "[录屏] Linux平台：录制麦克风音频，扬声器将单独处理");
    else
        base::log::info(kTarget, "[录屏] Linux平台：先录制视频，扬声器将单独处理");
    const std::string output_path = folder + "/" + segment_file_name(0);

    // The folder first: FFmpeg opens its output at once, and a start that fails must leave no
    // process behind.
    const fs::path dir = work_folder(output_path);
    std::error_code ec;
    if (!fs::exists(dir, ec)) {
        base::log::warn(kTarget, "[录屏] 输出目录不存在，将创建: {}", dir.string());
        fs::create_directories(dir, ec);
        if (ec) return base::err(fmt::format("{}: {}", dir.string(), ec.message()));
        base::log::info(kTarget, "[录屏] 已创建输出目录: {}", dir.string());
    }
    if (!services.launcher) return base::err("no launcher");

    auto run = prepare_segment(*services.launcher, services.ffmpeg_path, services.display, region,
                               clarity, dir, 0, false);
    if (!run) return base::err(run.error());
    base::log::info(kTarget, "[录屏] FFmpeg进程已启动，进程ID: {}", run->process->pid());

    ScreenRecorder r;
    if (!run->gate.empty()) {
        r.current = std::move(*run);
    } else {
        r.segments.push_back(time_of(*run));
        r.current = std::move(*run);
    }
    r.output_path = output_path;
    r.format = format;
    r.ffmpeg_path = services.ffmpeg_path;
    r.clarity = clarity;
    r.microphone = microphone;
    r.region = region;
    r.device_index = device_index;
    r.speaker_enabled = speaker;
    r.launcher = services.launcher;
    r.display = services.display;
    // The sound is captured from now on: the finish takes what lies under the pictures.
    if (!microphone.empty() && services.loopback) {
        r.microphone_output_path = (dir / "microphone_record.wav").string();
        r.microphone_recorder =
            std::make_unique<pulse::SpeakerRecorder>(*services.loopback, microphone);
        if (auto s = r.microphone_recorder->start(*r.microphone_output_path); !s)
            base::log::error(kTarget, "[录屏] 启动麦克风录制失败: {}", s.error());
    }
    if (speaker && services.loopback) {
        r.speaker_output_path = (dir / "speaker_record.wav").string();
        r.speaker_recorder = std::make_unique<pulse::SpeakerRecorder>(*services.loopback);
        r.speaker_started = true;
        if (auto s = r.speaker_recorder->start(*r.speaker_output_path); s)
            base::log::info(kTarget, "[录屏] 扬声器录制已启动");
        else
            base::log::error(kTarget, "[录屏] 启动扬声器录制失败: {}", s.error());
    } else {
        base::log::info(kTarget, "[录屏] 未启用扬声器录制");
    }
    journal(r);
    return r;
}

base::Result<ScreenRecorder> start_recording(const fw::AppHandle& app, std::uint64_t device_index,
                                             bool speaker, const std::string& microphone,
                                             const RecordingRegion& region,
                                             const std::string& folder, const std::string& clarity,
                                             const std::string& format) {
    RecorderServices services;
    services.launcher = &helper::process_launcher(app);
    auto* loopback = app.try_state<kelvo::platform::audio::Loopback>();
    services.loopback = loopback ? loopback : &kelvo::platform::audio::system_loopback();
    services.ffmpeg_path = ffmpeg::get_ffmpeg_path(app);
    const char* display = std::getenv("DISPLAY");
    services.display = display && *display ? display : ":0";
    return start_recording(services, device_index, speaker, microphone, region, folder, clarity,
                           format);
}

base::Status send_quit_to_ffmpeg(const kelvo::platform::FileDescriptor& pipe) {
    static constexpr char kQuit[] = {'q', '\n'};
    const bool sent = base::write_all(pipe.get(), std::string_view(kQuit, sizeof kQuit));
    const int error = sent ? 0 : errno;
    if (sent) {
        base::log::info(kTarget, "[录屏] 已成功发送退出命令到FFmpeg");
        return {};
    }
    if (error == EPIPE) {
        base::log::info(kTarget, "[录屏] FFmpeg进程已终止（管道已断开）");
        return {};
    }
    const std::string why = base::errno_text(error);
    base::log::warn(kTarget, "[录屏] 发送退出命令失败: {}", why);
    return base::err(why);
}

void set_actual_start_time(ScreenRecorder& r, float seconds) {
    const float s = seconds == 0.0f ? 1.0f : seconds;
    r.actual_start_time = s < 3.0f ? s + 0.5f : s;
    base::log::info(kTarget, "[录屏] 设置实际开始录制时间: {} 秒",
                    plain_number(r.actual_start_time));
    if (r.live_us) return;
    r.live_us = wall_clock_us();
    if (r.speaker_started) base::log::info(kTarget, "[录屏] 扬声器录制已经在运行中");
    if (waiting(r.current) && !r.is_paused && !r.stop_requested) {
        release_segment(*r.current);
        r.segments.push_back(time_of(*r.current));
    }
    journal(r);
}

base::Status pause_recording(ScreenRecorder& r) {
    if (r.is_paused || r.stop_requested) return {};
    const std::int64_t paused_us = wall_clock_us();
    if (r.current && r.current->process && r.current->gate.empty()) {
        SegmentRun& run = *r.current;
        run.end_us = paused_us;
        quit_after(run, paused_us);
        auto child = std::move(run.process);
        if (auto exit = child->wait_for(kPauseWait)) {
            base::log::info(kTarget, "[录屏] FFmpeg进程暂停，状态: {}", exit_status_text(*exit));
            run.clock->ended = true;
            // Whole: read now for the finish, which then reads only what came after.
            if (r.launcher && exit->signal == 0 && exit->code == 0)
                r.read_ahead.push_back(std::async(
                    std::launch::async,
                    [launcher = r.launcher, ffmpeg = r.ffmpeg_path, path = fs::path(run.path)] {
                        return read_segment_ahead(*launcher, ffmpeg, path);
                    }));
        } else {
            // Killed now, a segment that FFmpeg is still writing out (a loaded machine) would
            // be lost.
            base::log::warn(kTarget, "[录屏] FFmpeg进程暂停超时，强制终止");
            child->signal(SIGTERM);
            std::shared_ptr<proc::Child> held(std::move(child));
            r.finishing.push_back(held);
            fw::runtime().start(
                [held, clock = run.clock, grace = r.quit_grace](const std::stop_token&) {
                    if (!held->wait_for(grace)) {
                        base::log::warn(kTarget, "[录屏] FFmpeg进程仍未结束，强制终止");
                        kill_and_reap(*held);
                    }
                    clock->ended = true;
                });
        }
        note_segment(r, run);
    } else if (waiting(r.current)) {
        // Paused before the recording began: the waiting segment stays for the resume.
        r.is_paused = true;
        journal(r);
        return {};
    }
    // The sound goes on until the pictures have ended: the finish cuts it where they end.
    for (auto* c : captures(r)) {
        if (auto s = c->pause(); !s)
            base::log::error(kTarget, "[录屏] 暂停扬声器录制失败: {}", s.error());
    }
    if (r.speaker_recorder) base::log::info(kTarget, "[录屏] 扬声器录制已优先暂停");
    r.is_paused = true;

    const fs::path dir = work_folder(r.output_path);
    std::error_code ec;
    std::uint64_t last = r.current ? r.current->number : 0;
    fs::directory_iterator it(dir, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!valid_utf8(name)) continue;
        if (auto n = segment_number(name)) last = std::max(last, *n);
    }
    r.segment_index = last;
    base::log::info(kTarget, "[录屏] 更新最后分段索引为: {}", r.segment_index);
    // The next segment waits, started, for the resume.
    r.current.reset();
    if (r.launcher) {
        auto next = prepare_segment(*r.launcher, r.ffmpeg_path, r.display, r.region, r.clarity, dir,
                                    r.segment_index + 1, true);
        if (next && !next->gate.empty())
            r.current = std::move(*next);
        else if (next)
            discard_waiting(*next);  // without a pipe to wait on it would record the pause
        else
            base::log::warn(kTarget, "[录屏] 预先启动下一分段失败: {}", next.error());
    }
    journal(r);
    return {};
}

base::Status resume_recording(ScreenRecorder& r) {
    if (!r.is_paused || r.stop_requested) return {};
    // A prepared segment whose FFmpeg has gone meanwhile is started afresh.
    if (waiting(r.current) && r.current->process->wait_for(std::chrono::milliseconds(0))) {
        base::log::warn(kTarget, "[录屏] 预先启动的分段已结束，重新启动");
        discard_waiting(*r.current);
        r.current.reset();
    }
    const bool prepared = waiting(r.current);
    const std::uint64_t number = prepared ? r.current->number : r.segment_index + 1;
    r.segment_index = number;
    base::log::info(kTarget, "[录屏] 恢复录制，分段索引从 {} 开始", r.segment_index);
    base::log::info(kTarget, "[录屏] Linux平台恢复录制时将使用混合音频录制方式");
    if (!r.microphone.empty())
        base::log::info(kTarget, "[录屏] 将恢复使用PulseAudio录制麦克风设备: {}", r.microphone);
    if (r.speaker_enabled)
        base::log::info(kTarget, "[录屏] 将恢复使用PulseAudio录制扬声器（使用默认设备）");
    if (!r.microphone.empty())
        base::log::info(kTarget, "[录屏] Linux平台恢复录制：录制麦克风音频，扬声器将单独处理");
    else
        base::log::info(kTarget, "[录屏] Linux平台恢复录制：先录制视频，扬声器将单独处理");
    if (!prepared) {
        if (!r.launcher) return base::err("no launcher");
        auto run = prepare_segment(*r.launcher, r.ffmpeg_path, r.display, r.region, r.clarity,
                                   work_folder(r.output_path), number, true);
        if (!run) return base::err(run.error());
        r.current = std::move(*run);
    }
    release_segment(*r.current);
    if (!r.live_us) r.live_us = r.current->released_us;
    r.segments.push_back(time_of(*r.current));
    r.is_paused = false;
    for (auto* c : captures(r)) {
        if (auto s = c->resume(); !s)
            base::log::error(kTarget, "[录屏] 继续扬声器录制失败: {}", s.error());
    }
    if (r.speaker_recorder) base::log::info(kTarget, "[录屏] 扬声器录制已继续");
    base::log::info(kTarget, "[录屏] 成功使用新的FFmpeg进程恢复录制");
    journal(r);
    return {};
}

void request_stop(ScreenRecorder& r) {
    if (r.stop_requested) return;
    r.stop_requested = std::chrono::steady_clock::now();
    if (!r.is_paused) r.stop_us = wall_clock_us();
    if (waiting(r.current)) {
        discard_waiting(*r.current);
        r.current.reset();
    } else if (r.current && r.stop_us) {
        r.current->end_us = r.stop_us;
        note_segment(r, *r.current);
    }
    journal(r);
}

void quit_after(SegmentRun& run, std::int64_t end_us, std::chrono::milliseconds limit) {
    if (!run.stdin_pipe) return;
    const auto until = std::chrono::steady_clock::now() + limit;
    std::uint64_t seen = run.clock->encoding.load();
    auto moved = std::chrono::steady_clock::now();
    while (run.clock->progressing.load()) {
        const auto first = run.clock->first_frame();
        const std::uint64_t encoding = run.clock->encoding.load();
        // The frames grabbed up to the end: the first at first_us, then one every 1/30 s.
        if (first && (end_us < *first || encoding > static_cast<std::uint64_t>(end_us - *first) *
                                                        kFrameRate / 1'000'000))
            break;
        const auto now = std::chrono::steady_clock::now();
        if (encoding != seen) {
            seen = encoding;
            moved = now;
        }
        if (run.clock->ended.load() || now >= until || now - moved >= std::chrono::seconds(1) ||
            (run.process && run.process->wait_for(std::chrono::milliseconds(0)))) {
            base::log::warn(kTarget, "[录屏] 等待FFmpeg处理完已录制画面超时，已处理 {} 帧",
                            encoding);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto in = std::move(*run.stdin_pipe);
    run.stdin_pipe.reset();
    if (auto s = send_quit_to_ffmpeg(in); !s)
        base::log::warn(kTarget, "[录屏] 发送退出命令失败: {}", s.error());
}

void wait_for_finishing(ScreenRecorder& r, bool kill) {
    for (auto& child : r.finishing) {
        if (kill)
            kill_and_reap(*child);
        else
            (void)child->wait();
    }
    r.finishing.clear();
}

base::Status cancel_recording(ScreenRecorder& r) {
    wait_for_finishing(r, true);
    if (r.speaker_started || r.microphone_recorder) {
        base::log::info(kTarget, "[录屏] 取消录制时优先停止扬声器录制");
        for (auto* c : captures(r)) (void)c->stop();
        base::log::info(kTarget, "[录屏] 扬声器录制已停止");
        r.speaker_started = false;
    }
    if (waiting(r.current)) {
        discard_waiting(*r.current);
        r.current.reset();
    }
    if (r.current && r.current->process) {
        SegmentRun& run = *r.current;
        if (run.stdin_pipe) {
            auto in = std::move(*run.stdin_pipe);
            run.stdin_pipe.reset();
            (void)send_quit_to_ffmpeg(in);
        }
        auto child = std::move(run.process);
        if (auto exit = child->wait_for(kCancelWait)) {
            if (exit->signal == 0 && (exit->code == 0 || exit->code == 187)) {
                base::log::info(kTarget, "[录屏] FFmpeg进程成功退出");
            } else {
                base::log::warn(kTarget, "[录屏] FFmpeg进程退出失败，状态: {}",
                                exit_status_text(*exit));
            }
        } else {
            base::log::warn(kTarget, "[录屏] FFmpeg进程超时，强制终止");
            kill_and_reap(*child);
        }
        run.clock->ended = true;
    }
    r.current.reset();

    const fs::path dir = work_folder(r.output_path);
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        base::log::warn(kTarget, "[录屏] 读取输出目录失败: {}", ec.message());
        return {};
    }
    std::vector<fs::path> segments;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (is_segment_name(name)) segments.push_back(it->path());
        std::error_code gone;
        if (is_gate_name(name)) fs::remove(it->path(), gone);
    }
    for (const auto& p : segments) {
        const std::string name = p.filename().string();
        if (fs::remove(p, ec))
            base::log::debug(kTarget, "[录屏] 已删除分段文件 {}", name);
        else if (ec)
            base::log::warn(kTarget, "[录屏] 删除分段文件 {} 失败: {}", name, ec.message());
    }
    // A cancelled recording is not one to finish at the next start.
    fs::remove(dir / "recording.json", ec);
    base::log::info(kTarget, "[录屏] 成功删除录制分段文件");
    return {};
}

// ---- numbers --------------------------------------------------------------------------------

namespace {
template <class F>
std::string shortest_fixed(F value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    char buffer[512];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}
}  // namespace

std::string plain_number(double value) {
    return shortest_fixed(value);
}
std::string plain_number(float value) {
    return shortest_fixed(value);
}
std::string fixed_number(double value, int decimals) {
    return fmt::format("{:.{}f}", value, decimals);
}

}  // namespace nv_screenshot_lib::utils::recording::recording
