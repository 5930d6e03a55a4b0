#include "utils/recording/recording.hpp"

#include <signal.h>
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

#include "platform/process.hpp"
#include "utils/helper.hpp"
#include "utils/recording/ffmpeg.hpp"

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

void ffmpeg_output_reader_thread(kelvo::platform::FileDescriptor pipe) {
    read_pipe(std::move(pipe), [](std::string_view line) {
        auto record = classify_ffmpeg_line(line);
        if (base::log::enabled(record.level))
            base::log::write(record.level, kTarget, record.message);
    });
}

void ffmpeg_stderr_logger_thread(kelvo::platform::FileDescriptor pipe) {
    read_pipe(std::move(pipe),
              [](std::string_view line) { base::log::debug(kTarget, "[录屏] FFmpeg: {}", line); });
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
constexpr auto kCancelRetryPause = std::chrono::seconds(1);

// The work folder of a recorder: the parent of the first segment's path.
fs::path work_folder(const std::string& output_path) {
    return fs::path(output_path).parent_path();
}

// Kills the child's group and reaps it: no zombie stays, and nothing waits beyond the kill.
void kill_and_reap(proc::Child& child) {
    child.signal(SIGKILL);
    (void)child.wait();
}

}  // namespace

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
                                           const std::string& display,
                                           const std::string& microphone,
                                           const std::string& clarity, const std::string& output,
                                           bool resumed) {
    std::vector<std::string> a = {"-y"};
    // The screen: the region's corner and size in root-window pixels.
    a.insert(a.end(), {"-f", "x11grab", "-framerate", "30", "-draw_mouse", "1", "-grab_x",
                       std::to_string(region.x), "-grab_y", std::to_string(region.y), "-video_size",
                       fmt::format("{}x{}", region.width, region.height), "-show_region", "0", "-i",
                       display, "-thread_queue_size", "4096"});
    const bool mic = !microphone.empty();
    if (mic) {
        // 150 ms of buffering: 44,100 frames a second of 2 channels of 16 bits.
        a.insert(a.end(),
                 {"-f", "pulse", "-fragment_size", "26460", "-rtbufsize", "100M", "-sample_rate",
                  "44100", "-channels", "2", "-i", microphone, "-thread_queue_size", "1536"});
    }
    // x11grab stamps its frames by the clock, and FFmpeg takes the stream's rate from the first
    // few of them: 30, or 29.97 on a busy machine, so segments of one recording came out with
    // different time bases, and the stream copy that joins them counted a later segment's times
    // in the first one's base (a segment of 2 s became 4). Every segment is written at 30 frames
    // a second, the rate grabbed.
    a.insert(a.end(), {"-fps_mode", "cfr", "-r", "30"});
    if (!resumed) {
        a.insert(a.end(), {"-fflags", "+genpts", "-avoid_negative_ts", "make_zero",
                           "-max_muxing_queue_size", "8192", "-map", "0:v"});
        if (mic) a.insert(a.end(), {"-map", "1:a", "-disposition:a", "default"});
    }
    a.insert(a.end(), {"-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    a.insert(a.end(), {"-c:v",      "libx264",    "-preset",  "medium",  "-profile:v", "high",
                       "-level",    "4.0",        "-pix_fmt", "yuv420p", "-crf",       "18",
                       "-maxrate",  "10M",        "-bufsize", "20M",     "-g",         "30",
                       "-movflags", "+faststart", "-threads", "0"});
    if (mic)
        a.insert(a.end(),
                 {"-c:a", "aac", "-b:a", "96k", "-ar", "44100", "-ac", "2", "-async", "1"});
    else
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

// A segment process: the arguments adapted to the installed FFmpeg, standard input and error
// piped (standard output is never read, so it goes nowhere).
base::Result<std::unique_ptr<proc::Child>> spawn_segment(proc::Launcher& launcher,
                                                         const fs::path& ffmpeg,
                                                         std::vector<std::string> args) {
    auto command = ffmpeg::ffmpeg_command(launcher, ffmpeg, std::move(args));
    command.in = proc::Stdio::pipe;
    command.out = proc::Stdio::null;
    command.err = proc::Stdio::pipe;
    return launcher.spawn(command);
}

std::string joined(const fs::path& program, const std::vector<std::string>& args) {
    return fmt::format("{} {}", program.string(), fmt::join(args, " "));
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
    auto args =
        segment_arguments(region, services.display, microphone, clarity, output_path, false);
    base::log::info(kTarget, "[录屏] 完整FFmpeg命令: {}", joined(services.ffmpeg_path, args));

    // The folder first: FFmpeg opens its output at once, and a start that fails must leave no
    // process behind.
    const fs::path dir = work_folder(output_path);
    std::error_code ec;
    if (!dir.empty() && !fs::exists(dir, ec)) {
        base::log::warn(kTarget, "[录屏] 输出目录不存在，将创建: {}", dir.string());
        fs::create_directories(dir, ec);
        if (ec) return base::err(fmt::format("{}: {}", dir.string(), ec.message()));
        base::log::info(kTarget, "[录屏] 已创建输出目录: {}", dir.string());
    }

    auto child = spawn_segment(*services.launcher, services.ffmpeg_path, std::move(args));
    if (!child) return base::err(child.error());
    base::log::info(kTarget, "[录屏] FFmpeg进程已启动，进程ID: {}", (*child)->pid());
    std::thread(ffmpeg_output_reader_thread, (*child)->take_stderr()).detach();

    ScreenRecorder r;
    r.ffmpeg_stdin = (*child)->take_stdin();
    r.ffmpeg_process = std::move(*child);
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
    if (speaker) {
        r.speaker_output_path =
            ((dir.empty() ? fs::path(".") : dir) / "speaker_record.wav").string();
        r.speaker_recorder = std::make_unique<pulse::SpeakerRecorder>(*services.loopback);
        base::log::info(kTarget, "[录屏] 准备PulseAudio音频录制器，等待开始信号");
    } else {
        base::log::info(kTarget, "[录屏] 未启用扬声器录制");
    }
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
    std::size_t done = 0;
    int error = 0;
    while (done < sizeof kQuit) {
        const ssize_t n = ::write(pipe.get(), kQuit + done, sizeof kQuit - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == sizeof kQuit) {
        base::log::info(kTarget, "[录屏] 已成功发送退出命令到FFmpeg");
        return {};
    }
    if (error == EPIPE) {
        base::log::info(kTarget, "[录屏] FFmpeg进程已终止（管道已断开）");
        return {};
    }
    const std::string why = error ? std::strerror(error) : "failed to write whole buffer";
    base::log::warn(kTarget, "[录屏] 发送退出命令失败: {}", why);
    return base::err(why);
}

void set_actual_start_time(ScreenRecorder& r, float seconds) {
    const float s = seconds == 0.0f ? 1.0f : seconds;
    r.actual_start_time = s < 3.0f ? s + 0.5f : s;
    base::log::info(kTarget, "[录屏] 设置实际开始录制时间: {} 秒",
                    plain_number(r.actual_start_time));
    if (r.speaker_started) {
        base::log::info(kTarget, "[录屏] 扬声器录制已经在运行中");
        return;
    }
    if (!r.speaker_recorder || !r.speaker_output_path) return;
    if (s < 3.0f) {
        base::log::info(kTarget, "[录屏] 扬声器录制将延迟 {} 毫秒后开始", 300);
        r.speaker_recorder->set_delay(300);
    }
    r.speaker_started = true;
    if (auto started = r.speaker_recorder->start(*r.speaker_output_path); started)
        base::log::info(kTarget, "[录屏] 扬声器录制已启动");
    else
        base::log::error(kTarget, "[录屏] 启动扬声器录制失败: {}", started.error());
}

base::Status pause_recording(ScreenRecorder& r) {
    if (r.speaker_recorder) {
        if (auto s = r.speaker_recorder->pause(); !s)
            base::log::error(kTarget, "[录屏] 暂停扬声器录制失败: {}", s.error());
        else
            base::log::info(kTarget, "[录屏] 扬声器录制已优先暂停");
    }
    if (!r.ffmpeg_stdin) return {};
    {
        auto in = std::move(*r.ffmpeg_stdin);
        r.ffmpeg_stdin.reset();
        if (auto s = send_quit_to_ffmpeg(in); !s)
            base::log::warn(kTarget, "[录屏] 暂停时发送退出命令失败: {}", s.error());
    }
    if (auto child = std::move(r.ffmpeg_process)) {
        if (auto exit = child->wait_for(kPauseWait)) {
            base::log::info(kTarget, "[录屏] FFmpeg进程暂停，状态: {}", exit_status_text(*exit));
        } else {
            // Killed now, a segment that FFmpeg is still writing out (a loaded machine, a long
            // segment to move its index to the front of) would be lost.
            base::log::warn(kTarget, "[录屏] FFmpeg进程暂停超时，强制终止");
            child->signal(SIGTERM);
            std::shared_ptr<proc::Child> held(std::move(child));
            r.finishing.push_back(held);
            std::thread([held, grace = r.quit_grace] {
                if (!held->wait_for(grace)) {
                    base::log::warn(kTarget, "[录屏] FFmpeg进程仍未结束，强制终止");
                    kill_and_reap(*held);
                }
            }).detach();
        }
    }
    r.is_paused = true;

    const fs::path dir = work_folder(r.output_path);
    std::error_code ec;
    if (!fs::exists(dir.empty() ? fs::path(".") : dir, ec)) return {};
    std::uint64_t last = 0;
    bool listed = true;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
    if (ec) listed = false;
    for (fs::directory_iterator end; listed && it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!valid_utf8(name)) continue;
        if (auto n = segment_number(name)) last = std::max(last, *n);
    }
    r.segment_index = listed ? last : 0;
    base::log::info(kTarget, "[录屏] 更新最后分段索引为: {}", r.segment_index);
    return {};
}

base::Status resume_recording(ScreenRecorder& r) {
    if (r.ffmpeg_process && r.ffmpeg_stdin) return {};
    ++r.segment_index;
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
    const std::string output =
        work_folder(r.output_path).string() + "/" + segment_file_name(r.segment_index);
    auto args = segment_arguments(r.region, r.display, r.microphone, r.clarity, output, true);
    base::log::info(kTarget, "[录屏] 完整FFmpeg恢复命令: {}", joined(r.ffmpeg_path, args));
    if (!r.launcher) return base::err("no launcher");
    auto child = spawn_segment(*r.launcher, r.ffmpeg_path, std::move(args));
    if (!child) return base::err(child.error());
    r.ffmpeg_stdin = (*child)->take_stdin();
    std::thread(ffmpeg_stderr_logger_thread, (*child)->take_stderr()).detach();
    r.ffmpeg_process = std::move(*child);
    r.is_paused = false;
    if (r.speaker_recorder) {
        if (auto s = r.speaker_recorder->resume(); !s)
            base::log::error(kTarget, "[录屏] 继续扬声器录制失败: {}", s.error());
        else
            base::log::info(kTarget, "[录屏] 扬声器录制已继续");
    }
    base::log::info(kTarget, "[录屏] 成功使用新的FFmpeg进程恢复录制");
    return {};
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
    if (r.speaker_started) {
        base::log::info(kTarget, "[录屏] 取消录制时优先停止扬声器录制");
        if (r.speaker_recorder) (void)r.speaker_recorder->stop();
        base::log::info(kTarget, "[录屏] 扬声器录制已停止");
        r.speaker_started = false;
    }

    std::string last_error = "Unknown error";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (r.ffmpeg_stdin) {
            auto in = std::move(*r.ffmpeg_stdin);
            r.ffmpeg_stdin.reset();
            if (auto s = send_quit_to_ffmpeg(in); !s) last_error = s.error();
        }
        auto child = std::move(r.ffmpeg_process);
        if (!child) {
            if (attempt < 3) {
                std::this_thread::sleep_for(kCancelRetryPause);
                continue;
            }
            base::log::warn(kTarget, "FFmpeg process cleanup completed with warning: {}",
                            last_error);
            break;
        }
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
        break;
    }

    const fs::path dir = work_folder(r.output_path);
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
    if (ec) {
        base::log::warn(kTarget, "[录屏] 读取输出目录失败: {}", ec.message());
        return {};
    }
    std::vector<fs::path> segments;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (is_segment_name(name)) segments.push_back(it->path());
    }
    for (const auto& p : segments) {
        const std::string name = p.filename().string();
        if (fs::remove(p, ec))
            base::log::debug(kTarget, "[录屏] 已删除分段文件 {}", name);
        else if (ec)
            base::log::warn(kTarget, "[录屏] 删除分段文件 {} 失败: {}", name, ec.message());
    }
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
