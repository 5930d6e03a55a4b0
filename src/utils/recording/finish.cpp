// Finishing a recording: stop what runs, join the segments, cut head and tail, mix the speaker
// audio in, write the covers and read the size.
#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::recording";

constexpr auto kQuitRetryPause = std::chrono::milliseconds(800);
constexpr auto kWaitSlice = std::chrono::seconds(1);
constexpr int kWaitSlices = 10;
// After the waits: SIGTERM, which FFmpeg answers by writing its trailer, then SIGKILL.
constexpr auto kTerminateGrace = std::chrono::seconds(2);
// Sound that ends less than this after the pictures is the audio codec's last frame.
constexpr double kSoundPastPictures = 0.05;

constexpr const char* kMicAndSpeaker =
    "[0:a]volume=1.0[mic];[1:a]volume=0.8[speaker];[mic][speaker]amix=inputs=2:duration=first:"
    "dropout_transition=3,volume=1.0[aout]";
constexpr const char* kSpeakerOnly = "[1:a]volume=1.0[aout]";

// The join of the segments in one FFmpeg run. The list of the segments' names reaches FFmpeg on
// its standard input and is never written to the recording folder, where a page may write: a
// list swapped there between its writing and its reading would make FFmpeg copy any file of the
// user's into the recording.
base::Result<proc::Output> join_segments(proc::Launcher& launcher, const fs::path& ffmpeg,
                                         std::string list, const fs::path& merged) {
    auto command =
        ffmpeg::ffmpeg_command(launcher, ffmpeg,
                               {"-y", "-f", "concat", "-safe", "0", "-i", "/dev/stdin", "-c",
                                "copy", "-avoid_negative_ts", "make_zero", merged.string()});
    command.in = proc::Stdio::pipe;
    command.out = proc::Stdio::null;
    command.err = proc::Stdio::pipe;
    proc::RunLimits limits;
    limits.input = std::move(list);
    return proc::run(launcher, command, std::move(limits));
}

struct Segment {
    std::uint64_t number;
    fs::path path;
};

// The segments of the folder in the order of their numbers (segment_1000.mp4 after
// segment_999.mp4). Names without a number are not the recorder's and are left alone.
base::Result<std::vector<Segment>> collect_segments(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return base::err(ec.message());
    std::vector<Segment> out;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.starts_with("segment_") || !name.ends_with(".mp4")) continue;
        if (auto n = segment_number(name)) out.push_back({*n, it->path()});
    }
    std::stable_sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) {
        return a.number != b.number ? a.number < b.number
                                    : a.path.filename().string() < b.path.filename().string();
    });
    return out;
}

std::string last_lines(const std::string& text, std::size_t keep = 4000) {
    return text.size() <= keep ? text : text.substr(text.size() - keep);
}

}  // namespace

base::Result<std::string> concat_list_line(const std::string& path) {
    if (path.find_first_of("\r\n") != std::string::npos)
        return base::err(fmt::format("a path with a line break cannot be joined: {}", path));
    std::string line = "file '";
    for (char c : path) {
        if (c == '\'')
            line += "'\\''";
        else
            line.push_back(c);
    }
    line += "'\n";
    return line;
}

TrimPlan plan_trim(double joined, double tail_seconds, float head_seconds, bool paused) {
    TrimPlan p;
    const double h = head_seconds;
    const double e = joined - tail_seconds > 0 ? joined - tail_seconds : 0;
    p.head = h > 0;
    p.tail = !paused && e > 0 && joined > e;
    const double end = p.tail ? e : joined;
    // A head as long as what is left would leave nothing (or less): it stays.
    if (p.head && h >= end) p.head = false;
    p.start = p.head ? h : 0;
    p.length = p.tail ? (p.head ? e - h : e) : 0;
    p.duration = (p.head || p.tail) ? end - p.start : joined;
    return p;
}

base::Result<FinishedRecording> stop_recording(ScreenRecorder& r) {
    const std::string output_path = r.output_path;
    const std::string format = r.format;
    const float head = r.actual_start_time;
    const bool paused = r.is_paused;
    const auto t0 = r.stop_requested.value_or(Clock::now());

    if (r.speaker_started) {
        base::log::info(kTarget, "[录屏] 优先停止扬声器录制");
        if (r.speaker_recorder) {
            (void)r.speaker_recorder->stop();
            base::log::info(kTarget, "[录屏] 扬声器录制已停止");
            r.speaker_started = false;
        }
    }

    std::optional<std::string> failure;
    // FFmpeg grabs no frame once it has read "q": the time it then takes to encode what it holds
    // and to write the file's index recorded nothing, and cutting it would cut what the user
    // recorded (seconds of it on a busy machine). The recording ends where the quit was sent, or
    // where the process was made to end when it took no quit.
    std::optional<Clock::time_point> grabbing_ended;
    if (!paused) {
        std::unique_ptr<proc::Child> child;
        for (int attempt = 1; attempt <= 3 && !child; ++attempt) {
            if (r.ffmpeg_stdin) {
                auto in = std::move(*r.ffmpeg_stdin);
                r.ffmpeg_stdin.reset();
                if (send_quit_to_ffmpeg(in) && !grabbing_ended) grabbing_ended = Clock::now();
            }
            if (r.ffmpeg_process) {
                child = std::move(r.ffmpeg_process);
                break;
            }
            if (attempt < 3) std::this_thread::sleep_for(kQuitRetryPause);
        }
        if (child) {
            std::optional<proc::Exit> exit;
            for (int i = 0; i < kWaitSlices && !exit; ++i) exit = child->wait_for(kWaitSlice);
            if (!exit) {
                base::log::warn(kTarget, "[录屏] FFmpeg进程超时，强制终止");
                grabbing_ended = Clock::now();
                (void)child->terminate(kTerminateGrace);
            } else if (exit->signal == 0 && (exit->code == 0 || exit->code == 187)) {
                base::log::info(kTarget, "[录屏] FFmpeg进程正常完成");
            } else if (exit->signal == 0 && exit->code == 8) {
                base::log::info(kTarget, "[录屏] FFmpeg进程被用户中断，正常退出");
            } else if (exit->signal == 0 && (exit->code == 255 || exit->code == 2048)) {
                base::log::warn(kTarget, "[录屏] FFmpeg进程退出但状态异常: {}",
                                exit_status_debug(*exit));
                base::log::info(kTarget, "[录屏] FFmpeg退出状态码{}被认为是正常的", exit->code);
            } else {
                base::log::warn(kTarget, "[录屏] FFmpeg进程退出但状态异常: {}",
                                exit_status_debug(*exit));
                failure = "FFmpeg exit status: " + exit_status_debug(*exit);
            }
        }
    }
    r.ffmpeg_process.reset();
    r.ffmpeg_stdin.reset();
    const auto t1 = grabbing_ended.value_or(Clock::now());
    // Segments that earlier pauses left FFmpeg writing out are complete only once it has ended.
    wait_for_finishing(r, false);
    double tail = 0;
    if (paused) {
        base::log::info(kTarget, "[录屏] 录制处于暂停状态，跳过尾部裁剪");
    } else {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
        tail = static_cast<double>(std::max<long long>(ms, 0)) / 1000.0;
        base::log::info(kTarget, "[录屏] 需要裁剪尾部长度: {}秒", plain_number(tail));
    }
    if (failure) {
        base::log::error(kTarget, "[录屏] 录制失败: {}", *failure);
        return base::err(*failure);
    }
    if (!r.launcher) return base::err("no launcher");
    auto& launcher = *r.launcher;
    const fs::path& ffmpeg = r.ffmpeg_path;

    constexpr std::string_view kFirst = "/segment_000.mp4";
    const std::string folder_text = std::string_view(output_path).ends_with(kFirst)
                                        ? output_path.substr(0, output_path.size() - kFirst.size())
                                        : output_path;
    const fs::path folder = folder_text;
    auto segments = collect_segments(folder);
    if (!segments) {
        base::log::error(kTarget, "[录屏] 读取输出目录失败: {}", segments.error());
        return base::err(segments.error());
    }
    if (segments->empty()) {
        base::log::error(kTarget, "[录屏] 输出目录中未找到视频片段文件");
        return base::err("Recording failed: no segment files found");
    }
    base::log::info(kTarget, "[录屏] 找到 {} 个视频片段文件", segments->size());
    // The concat demuxer ends its output at the first file it cannot open and still exits with
    // 0, dropping every later segment: a segment FFmpeg could not finish (killed after a time-out)
    // is left out instead, with a warning.
    if (segments->size() > 1) {
        std::erase_if(*segments, [&](const Segment& s) {
            if (get_video_duration(launcher, ffmpeg, s.path.string())) return false;
            base::log::warn(kTarget, "[录屏] 跳过无法读取的视频片段: {}", s.path.string());
            return true;
        });
        if (segments->empty()) {
            base::log::error(kTarget, "[录屏] 输出目录中未找到视频片段文件");
            return base::err("Recording failed: no segment files found");
        }
    }

    // The pictures are the recording. The sound input of a segment can end up to a block of the
    // sound server later than its pictures (a source may hand out seconds at a time); the join
    // ends such a segment where its pictures end, so that the next segment's sound starts with
    // its pictures and the joined length is the pictures' length.
    std::vector<std::optional<double>> cut_at(segments->size());
    for (std::size_t i = 0; i < segments->size(); ++i) {
        auto ends = get_stream_ends(launcher, ffmpeg, (*segments)[i].path.string());
        if (!ends) {
            base::log::warn(kTarget, "[录屏] {}", ends.error());
            continue;
        }
        if (ends->video && ends->audio && *ends->audio > *ends->video + kSoundPastPictures) {
            base::log::info(kTarget, "[录屏] 片段 {} 的声音比画面长 {} 秒，合并时截到画面结束",
                            (*segments)[i].path.filename().string(),
                            fixed_number(*ends->audio - *ends->video, 3));
            cut_at[i] = ends->video;
        }
    }
    const bool cut_any = std::any_of(cut_at.begin(), cut_at.end(),
                                     [](const std::optional<double>& c) { return c.has_value(); });

    // ---- join
    const fs::path merged = folder / "temp_merged.mp4";
    std::error_code ec;
    if (segments->size() == 1 && !cut_any) {
        base::log::info(kTarget, "[录屏] 仅找到一个视频片段文件，跳过合并过程");
        fs::copy_file(segments->front().path, merged, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            base::log::error(kTarget, "[录屏] 复制单个视频片段文件失败: {}", ec.message());
            return base::err(ec.message());
        }
        base::log::info(kTarget, "[录屏] 已成功复制单个视频片段文件到: {}", merged.string());
    } else {
        std::string text;
        for (std::size_t i = 0; i < segments->size(); ++i) {
            const fs::path& path = (*segments)[i].path;
            const fs::path canonical = fs::canonical(path, ec);
            auto line = concat_list_line((ec ? path : canonical).string());
            if (!line) {
                base::log::error(kTarget, "[录屏] 写入临时文件列表失败: {}", line.error());
                return base::err(line.error());
            }
            text += *line;
            if (cut_at[i]) text += fmt::format("outpoint {:.6f}\n", *cut_at[i]);
        }
        auto run = join_segments(launcher, ffmpeg, std::move(text), merged);
        if (!run) {
            base::log::error(kTarget, "[录屏] 合并视频片段失败: {}", run.error());
            return base::err(run.error());
        }
        // A join that failed half-way may leave a file that lacks segments.
        if (!run->exit.success()) {
            base::log::error(kTarget, "[录屏] 合并视频片段失败: {} {}", exit_status_text(run->exit),
                             last_lines(run->err));
            return base::err("[录屏] 创建合并视频文件失败");
        }
        if (!fs::exists(merged, ec)) {
            base::log::error(kTarget, "[录屏] 合并后的视频文件不存在");
            return base::err("[录屏] 创建合并视频文件失败");
        }
    }

    // ---- trim
    fs::path final_video = folder / "record.mp4";
    auto joined = get_video_duration(launcher, ffmpeg, merged.string());
    if (!joined) return base::err(joined.error());
    base::log::info(kTarget, "原始视频时长: {} 秒", plain_number(*joined));
    const TrimPlan plan = plan_trim(*joined, tail, head, paused);
    if (head > 0 && !plan.head)
        base::log::warn(kTarget, "[录屏] 开头裁剪长度 {} 秒不短于视频，不裁剪开头",
                        plain_number(head));
    if (plan.head) base::log::info(kTarget, "需要裁剪开头: 从 {} 秒开始", plain_number(head));
    if (plan.tail)
        base::log::info(kTarget, "需要裁剪结尾: 总时长 {} 秒",
                        plain_number(*joined - tail > 0 ? *joined - tail : 0.0));
    double duration = *joined;
    auto copy_as_final = [&] {
        fs::copy_file(merged, final_video, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            base::log::error(kTarget, "[录屏] 复制视频作为最终输出失败: {}", ec.message());
            final_video = merged;
        }
    };
    if (!plan.head && !plan.tail) {
        base::log::info(kTarget, "[录屏] 无需裁剪，复制原始视频");
        copy_as_final();
    } else {
        std::vector<std::string> args = {"-y", "-i", merged.string()};
        if (plan.head) args.insert(args.end(), {"-ss", plain_number(head)});
        if (plan.tail && plan.length > 0)
            args.insert(args.end(), {"-t", fixed_number(plan.length, 2)});
        args.insert(args.end(), {"-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-profile:v",
                                 "baseline",
                                 "-r",
                                 "30",
                                 "-tune",
                                 "fastdecode",
                                 "-x264opts",
                                 "keyint=30:min-keyint=30:no-scenecut=1",
                                 "-force_key_frames",
                                 "expr:gte(t,0)",
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "128k",
                                 "-threads",
                                 "0",
                                 "-avoid_negative_ts",
                                 "make_zero",
                                 "-async",
                                 "1",
                                 "-vsync",
                                 "1",
                                 "-movflags",
                                 "+faststart",
                                 final_video.string()});
        base::log::info(kTarget, "执行合并的裁剪命令：{}", fmt::join(args, " "));
        auto run = run_ffmpeg(launcher, ffmpeg, std::move(args), true);
        if (!run) return base::err(run.error());
        if (run->exit.success() && fs::exists(final_video, ec)) {
            duration = plan.duration;
            base::log::info(kTarget, "[录屏] 视频裁剪成功，最终时长: {} 秒",
                            plain_number(duration));
        } else {
            base::log::error(kTarget, "[录屏] 视频裁剪失败: {}", last_lines(run->err));
            copy_as_final();
        }
    }

    // ---- speaker audio
    if (r.speaker_output_path) {
        const std::string speaker = *r.speaker_output_path;
        if (!fs::exists(speaker, ec)) {
            base::log::warn(kTarget, "[录屏] 临时扬声器音频文件不存在: {}", speaker);
        } else {
            base::log::info(kTarget, "[录屏] 开始合成扬声器音频与视频");
            const fs::path mixed = folder / "record_with_audio.mp4";
            double v = 0, a = 0;
            if (auto d = get_video_duration(launcher, ffmpeg, final_video.string()); d)
                v = *d;
            else
                base::log::error(kTarget, "[录屏] 获取视频时长失败: {}", d.error());
            if (auto d = get_video_duration(launcher, ffmpeg, speaker); d)
                a = *d;
            else
                base::log::error(kTarget, "[录屏] 获取扬声器音频时长失败: {}", d.error());
            base::log::info(kTarget, "[录屏] 视频时长: {}秒, 扬声器音频时长: {}秒",
                            fixed_number(v, 2), fixed_number(a, 2));
            const double offset = a < v ? v - a : 0;
            base::log::info(kTarget, "[录屏] 扬声器音频延迟时间: {}秒", fixed_number(offset, 2));
            std::string graph;
            if (!r.microphone.empty()) {
                base::log::info(kTarget, "[录屏] 检测到麦克风音频，将混合麦克风和扬声器音频");
                graph = kMicAndSpeaker;
            } else {
                base::log::info(kTarget, "[录屏] 仅有扬声器音频，直接添加到视频");
                graph = kSpeakerOnly;
            }
            std::vector<std::string> args = {"-y", "-i", final_video.string()};
            if (offset > 0) args.insert(args.end(), {"-itsoffset", fixed_number(offset, 3)});
            args.insert(args.end(), {"-i", speaker, "-c:v", "copy", "-filter_complex", graph,
                                     "-map", "0:v", "-map", "[aout]", "-c:a", "aac", "-b:a", "128k",
                                     "-ar", "44100", "-t", fixed_number(v, 3), mixed.string()});
            base::log::info(kTarget, "[录屏] FFmpeg合并命令: {}", fmt::join(args, " "));
            auto run = run_ffmpeg(launcher, ffmpeg, std::move(args), true);
            if (!run) {
                base::log::error(kTarget, "[录屏] 执行音频视频合成命令失败: {}", run.error());
            } else if (!run->exit.success()) {
                base::log::error(kTarget, "[录屏] 音频视频合成失败，状态码: {}",
                                 exit_status_debug(run->exit));
                base::log::debug(kTarget, "[录屏] {}", last_lines(run->err));
            } else {
                base::log::info(kTarget, "[录屏] 音频视频合成成功");
                fs::rename(mixed, final_video, ec);
                if (ec) base::log::error(kTarget, "[录屏] 替换最终输出文件失败: {}", ec.message());
            }
            fs::remove(speaker, ec);
            if (ec) base::log::warn(kTarget, "[录屏] 清理临时扬声器音频文件失败: {}", ec.message());
        }
    }

    // ---- covers, clean-up, size. The size is read from the final video while the covers are
    // made: both only read it.
    auto size = std::async(std::launch::async, [&launcher, &ffmpeg, video = final_video.string()] {
        return get_video_dimensions(launcher, ffmpeg, video);
    });
    if (auto s = extract_cover_images(launcher, ffmpeg, final_video.string(), folder, duration,
                                      "covers");
        !s)
        return base::err(s.error());
    CleanupJob job;
    for (const auto& s : *segments) job.files.push_back(s.path);
    job.temporary_file = merged;
    job.kept_file = final_video;
    std::thread(cleanup_files_thread, std::move(job)).detach();

    FinishedRecording done;
    done.format = format;
    done.output_dir = folder_text;
    done.duration = duration;
    if (auto measured = size.get(); measured) {
        done.width = measured->first;
        done.height = measured->second;
    } else {
        base::log::error(kTarget, "获取视频尺寸失败: {}", measured.error());
    }
    return done;
}

}  // namespace nv_screenshot_lib::utils::recording::recording
