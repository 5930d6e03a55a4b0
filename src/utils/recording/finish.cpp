// Finishing a recording: stop what runs, join the segments, cut what came before the start and
// after the stop, lay the sound captures under the pictures, write and verify record.mp4, write
// the covers and read the size. Also the journal of a recording and the recordings a program
// that died left behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io.hpp"
#include "fw/json.hpp"
#include "fw/runtime.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::recording";

constexpr auto kWaitSlice = std::chrono::seconds(1);
constexpr int kWaitSlices = 10;
// After the waits: SIGTERM, which FFmpeg answers by writing its trailer, then SIGKILL.
constexpr auto kTerminateGrace = std::chrono::seconds(2);
// A released segment grabs its first frame this long after it was let go, about: the place of a
// segment whose FFmpeg never said.
constexpr std::int64_t kReleaseToFirstFrameUs = 35'000;
// Frames the finished video may differ from the plan by before it counts as not written whole.
constexpr double kVerifySlackSeconds = 0.1;
// Segments read at the same time at the finish.
constexpr std::size_t kParallelReads = 4;

constexpr const char* kJournal = "recording.json";
constexpr const char* kMicrophoneWav = "microphone_record.wav";
constexpr const char* kSpeakerWav = "speaker_record.wav";
// Beside the segments of a recording that could not be finished: the reason. It is not tried
// again.
constexpr const char* kFailedMark = "unfinished.txt";

// The mix of the sound inputs (input 0 is the pictures): the microphone and the speaker.
constexpr const char* kMicAndSpeaker =
    "[1:a]volume=1.0[mic];[2:a]volume=0.8[speaker];[mic][speaker]amix=inputs=2:duration=first:"
    "dropout_transition=3,volume=1.0[aout]";
constexpr const char* kOneTrack = "[1:a]volume=1.0[aout]";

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

// What the system says of a file that cannot be written, as FFmpeg quotes it at the end of a line.
constexpr std::array<std::string_view, 6> kWriteFailures = {
    "No space left on device", "Disk quota exceeded", "Read-only file system",
    "Permission denied",       "File too large",      "Input/output error"};

// FFmpeg's reason for a failed run: its first line that quotes why a file could not be written
// (the lines after it are what followed from it), else its last line that names an error, else
// its last line.
std::string ffmpeg_reason(const std::string& err) {
    std::string last, error;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        for (const auto failure : kWriteFailures)
            if (line.find(failure) != std::string::npos) return line;
        last = line;
        if (line.find("rror") != std::string::npos) error = line;
    }
    return !error.empty() ? error : last;
}

std::string micros_text(std::int64_t us) {
    return fmt::format("{}.{:06}", us / 1'000'000, us % 1'000'000);
}

// The frames of a video stream of 30 a second that ends at `end` seconds.
std::uint64_t frames_until(double end) {
    return end > 0 ? static_cast<std::uint64_t>(std::llround(end * kFrameRate)) : 0;
}

// Writes all of `bytes` to a pipe; false once the reader has gone or `stop` is set.
bool write_all(int fd, const void* data, std::size_t bytes, const std::atomic<bool>& stop) {
    const auto* p = static_cast<const char*>(data);
    while (bytes > 0 && !stop.load()) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return bytes == 0;
}

// A pipe of the work folder that FFmpeg reads one sound track from, fed by a thread of its
// own. The thread opens its end once FFmpeg has opened the other (FFmpeg opens its inputs one
// after the other), and gives up when `stop` is set before that.
class SoundFeed {
  public:
    SoundFeed(fs::path fifo, SoundTrack track, std::vector<SegmentSpan> spans, CutPlan plan)
        : fifo_(std::move(fifo)) {
        thread_ = std::thread([this, track = std::move(track), spans = std::move(spans),
                               plan = std::move(plan)] { feed(track, spans, plan); });
    }
    ~SoundFeed() { finish(); }
    SoundFeed(const SoundFeed&) = delete;
    SoundFeed& operator=(const SoundFeed&) = delete;

    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::error_code ec;
        fs::remove(fifo_, ec);
    }

  private:
    void feed(const SoundTrack& track, const std::vector<SegmentSpan>& spans, const CutPlan& plan) {
        int fd = -1;
        while (!stop_.load()) {
            fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        lay_sound(track, spans, plan, [&](std::span<const float> piece) {
            return write_all(fd, piece.data(), piece.size_bytes(), stop_);
        });
        ::close(fd);
    }

    fs::path fifo_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One FFmpeg run to its end with its progress read as it goes (-progress pipe:1): the share of
// `length_us` written so far goes to `progress`.
base::Result<proc::Output> run_with_progress(proc::Launcher& launcher, const fs::path& ffmpeg,
                                             std::vector<std::string> args, double length_us,
                                             const std::function<void(double)>& progress) {
    args.insert(args.begin(), {"-progress", "pipe:1", "-nostats"});
    auto command = ffmpeg::ffmpeg_command(launcher, ffmpeg, std::move(args));
    command.in = proc::Stdio::null;
    command.out = proc::Stdio::pipe;
    command.err = proc::Stdio::pipe;
    auto child = launcher.spawn(command);
    if (!child) return base::err(child.error());
    proc::Output out;
    std::mutex err_lock;
    proc::LineReader err_reader((*child)->take_stderr(), [&](std::string_view line) {
        std::lock_guard l(err_lock);
        out.err.append(line);
        out.err.push_back('\n');
        if (out.err.size() > (std::size_t{1} << 16)) out.err.erase(0, out.err.size() / 2);
    });
    proc::read_lines((*child)->take_stdout(), [&](std::string_view line) {
        constexpr std::string_view kTime = "out_time_us=";
        if (!progress || !line.starts_with(kTime) || !(length_us > 0)) return;
        std::int64_t us = 0;
        const auto v = line.substr(kTime.size());
        if (std::from_chars(v.data(), v.data() + v.size(), us).ec == std::errc() && us >= 0)
            progress(std::min(1.0, static_cast<double>(us) / length_us));
    });
    err_reader.join();
    out.exit = (*child)->wait();
    return out;
}

// What the finish lays under the pictures: the sound captures that hold any sound.
std::vector<SoundTrack> sound_tracks(const fs::path& folder, const Journal& journal) {
    std::vector<SoundTrack> out;
    for (const auto& [wanted, name] :
         {std::pair{journal.microphone, kMicrophoneWav}, std::pair{journal.speaker, kSpeakerWav}}) {
        if (!wanted) continue;
        const fs::path wav = folder / name;
        std::error_code ec;
        if (!fs::exists(wav, ec)) {
            base::log::warn(kTarget, "[录屏] 临时扬声器音频文件不存在: {}", wav.string());
            continue;
        }
        auto stretches = pulse::read_stretches(wav);
        if (stretches.empty() || pulse::wav_frames(wav) == 0) {
            base::log::warn(kTarget, "[录屏] 声音文件中没有声音: {}", wav.string());
            continue;
        }
        out.push_back({wav, std::move(stretches)});
    }
    return out;
}

}  // namespace

// ---- the journal ---------------------------------------------------------------------------

base::Status write_journal(const fs::path& folder, const Journal& j) {
    fw::Json segments = fw::Json::array();
    for (const auto& s : j.timeline.segments) {
        fw::Json one{{"file", s.file}};
        if (s.first_us) one["first_us"] = *s.first_us;
        if (s.released_us) one["released_us"] = *s.released_us;
        if (s.end_us) one["end_us"] = *s.end_us;
        segments.push_back(std::move(one));
    }
    fw::Json doc{{"format", j.format},
                 {"microphone", j.microphone},
                 {"speaker", j.speaker},
                 {"paused_at_stop", j.paused_at_stop},
                 {"segments", std::move(segments)}};
    if (j.timeline.live_us) doc["live_us"] = *j.timeline.live_us;
    if (j.timeline.stop_us) doc["stop_us"] = *j.timeline.stop_us;
    const fs::path path = folder / kJournal;
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << fw::dump_json(doc);
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            return base::err(fmt::format("{}: {}", part.string(), base::errno_text(errno)));
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) return base::err(ec.message());
    return {};
}

base::Result<Journal> read_journal(const fs::path& folder) {
    std::ifstream in(folder / kJournal, std::ios::binary);
    if (!in) return base::err("no journal");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto doc = fw::parse_json(text);
    if (!doc || !doc->is_object()) return base::err("the journal cannot be read");
    Journal j;
    auto number = [](const fw::Json& v, const char* key) -> std::optional<std::int64_t> {
        if (!v.contains(key) || !v[key].is_number_integer()) return std::nullopt;
        return v[key].get<std::int64_t>();
    };
    auto flag = [&](const char* key) {
        return doc->contains(key) && (*doc)[key].is_boolean() && (*doc)[key].get<bool>();
    };
    j.timeline.live_us = number(*doc, "live_us");
    j.timeline.stop_us = number(*doc, "stop_us");
    j.paused_at_stop = flag("paused_at_stop");
    j.microphone = flag("microphone");
    j.speaker = flag("speaker");
    if (doc->contains("format") && (*doc)["format"].is_string())
        j.format = (*doc)["format"].get<std::string>();
    if (doc->contains("segments") && (*doc)["segments"].is_array()) {
        for (const auto& s : (*doc)["segments"]) {
            if (!s.is_object() || !s.contains("file") || !s["file"].is_string()) continue;
            j.timeline.segments.push_back({s["file"].get<std::string>(), number(s, "first_us"),
                                           number(s, "released_us"), number(s, "end_us")});
        }
    }
    return j;
}

// ---- plans -----------------------------------------------------------------------------------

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

double CutPlan::start_seconds() const {
    // Whole microseconds, rounded down: the frame at the cut is the first one kept.
    const std::uint64_t us = head * 1'000'000 / kFrameRate;
    return static_cast<double>(us) / 1e6;
}

double CutPlan::length_seconds() const {
    const std::uint64_t us = kept * 1'000'000 / kFrameRate;
    return static_cast<double>(us) / 1e6;
}

CutPlan plan_cut(const std::vector<SegmentSpan>& segments, std::optional<std::int64_t> live_us) {
    CutPlan plan;
    for (const auto& s : segments) plan.frames.emplace_back(0, s.frames);
    if (segments.empty()) return plan;
    auto& first = plan.frames.front();
    if (live_us && *live_us > segments.front().first_us && first.second > 0) {
        // The first frame grabbed at or after the live moment.
        const auto after = static_cast<std::uint64_t>(*live_us - segments.front().first_us);
        const std::uint64_t head = (after * kFrameRate + 999'999) / 1'000'000;
        first.first = std::min(head, first.second - 1);
    }
    for (std::size_t k = 0; k < segments.size(); ++k) {
        auto& [from, to] = plan.frames[k];
        if (!segments[k].end_us || to == 0) continue;
        // The frames grabbed up to the pause or stop.
        const std::int64_t before = *segments[k].end_us - segments[k].first_us;
        const std::uint64_t keep =
            before < 0 ? 1 : static_cast<std::uint64_t>(before) * kFrameRate / 1'000'000 + 1;
        to = std::clamp(keep, from + 1, to);
    }
    plan.head = first.first;
    for (const auto& [from, to] : plan.frames) plan.kept += to > from ? to - from : 0;
    return plan;
}

void lay_sound(const SoundTrack& track, const std::vector<SegmentSpan>& segments,
               const CutPlan& plan, const std::function<bool(std::span<const float>)>& emit) {
    constexpr std::size_t kPiece = 44100;  // frames of sound at a time
    const std::uint64_t total = pulse::wav_frames(track.wav);
    const int fd = ::open(track.wav.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<float> buffer(kPiece * 2);
    for (std::size_t k = 0; k < segments.size() && k < plan.frames.size(); ++k) {
        const auto [from, to] = plan.frames[k];
        if (to <= from) continue;
        // The wall time of the first kept frame, in sound frames since the epoch, kept exact:
        // 44,100 sound frames a second are 1,470 a picture.
        const std::uint64_t frames = (to - from) * kSoundFramesPerFrame;
        const double start_us = static_cast<double>(segments[k].first_us) +
                                static_cast<double>(from) * 1e6 / kFrameRate;
        for (std::uint64_t done = 0; done < frames;) {
            const std::uint64_t n = std::min<std::uint64_t>(kPiece, frames - done);
            std::fill(buffer.begin(), buffer.begin() + static_cast<long>(n * 2), 0.0f);
            // A later stretch wins where two overlap.
            for (std::size_t s = 0; s < track.stretches.size() && fd >= 0; ++s) {
                const auto& st = track.stretches[s];
                const std::uint64_t end = s + 1 < track.stretches.size()
                                              ? std::min(track.stretches[s + 1].first_frame, total)
                                              : total;
                if (end <= st.first_frame) continue;
                // Output frame j (of this piece) lies at source frame base + j.
                const auto offset = static_cast<std::int64_t>(
                    std::llround((start_us - static_cast<double>(st.wall_us)) * 0.0441));
                const std::int64_t base = static_cast<std::int64_t>(st.first_frame) + offset +
                                          static_cast<std::int64_t>(done);
                const std::int64_t lo =
                    std::max<std::int64_t>(0, static_cast<std::int64_t>(st.first_frame) - base);
                const std::int64_t hi = std::min<std::int64_t>(
                    static_cast<std::int64_t>(n), static_cast<std::int64_t>(end) - base);
                if (hi <= lo) continue;
                const auto bytes = static_cast<std::size_t>(hi - lo) * 8;
                const auto at =
                    static_cast<off_t>(pulse::kWavHeaderBytes) + static_cast<off_t>(base + lo) * 8;
                auto* into = reinterpret_cast<char*>(buffer.data() + lo * 2);
                std::size_t got = 0;
                while (got < bytes) {
                    const ssize_t r =
                        ::pread(fd, into + got, bytes - got, at + static_cast<off_t>(got));
                    if (r < 0 && errno == EINTR) continue;
                    if (r <= 0) break;
                    got += static_cast<std::size_t>(r);
                }
            }
            if (!emit({buffer.data(), static_cast<std::size_t>(n * 2)})) {
                if (fd >= 0) ::close(fd);
                return;
            }
            done += n;
        }
    }
    if (fd >= 0) ::close(fd);
}

// ---- the finish --------------------------------------------------------------------------------

SegmentReadAhead read_segment_ahead(proc::Launcher& launcher, const fs::path& ffmpeg,
                                    const fs::path& segment) {
    SegmentReadAhead out;
    out.file = segment.filename().string();
    std::error_code size_ec, time_ec;
    out.size = fs::file_size(segment, size_ec);
    out.written = fs::last_write_time(segment, time_ec);
    if (size_ec || time_ec) {
        out.ends = base::err((size_ec ? size_ec : time_ec).message());
        return out;
    }
    out.ends = get_stream_ends(launcher, ffmpeg, segment.string());
    return out;
}

namespace {

// Ends the running segment's FFmpeg where the stop came: asked to quit after the stop's moment,
// waited for (ten slices of a second), then stopped. The segment's first frame goes into the
// recorder's timeline. The failure, when FFmpeg ended in a way that loses the segment.
std::optional<std::string> end_running_segment(ScreenRecorder& r) {
    if (!r.current || !r.current->process) return std::nullopt;
    std::optional<std::string> failure;
    SegmentRun& run = *r.current;
    quit_after(run, r.stop_us.value_or(wall_clock_us()));
    auto child = std::move(run.process);
    std::optional<proc::Exit> exit;
    for (int i = 0; i < kWaitSlices && !exit; ++i) exit = child->wait_for(kWaitSlice);
    if (!exit) {
        base::log::warn(kTarget, "[录屏] FFmpeg进程超时，强制终止");
        (void)child->terminate(kTerminateGrace);
    } else if (exit->signal == 0 && (exit->code == 0 || exit->code == 187)) {
        base::log::info(kTarget, "[录屏] FFmpeg进程正常完成");
    } else if (exit->signal == 0 && exit->code == 8) {
        base::log::info(kTarget, "[录屏] FFmpeg进程被用户中断，正常退出");
    } else if (exit->signal == 0 && (exit->code == 255 || exit->code == 2048)) {
        base::log::warn(kTarget, "[录屏] FFmpeg进程退出但状态异常: {}", exit_status_debug(*exit));
        base::log::info(kTarget, "[录屏] FFmpeg退出状态码{}被认为是正常的", exit->code);
    } else {
        base::log::warn(kTarget, "[录屏] FFmpeg进程退出但状态异常: {}", exit_status_debug(*exit));
        const std::string why = run.clock->error();
        failure = why.empty()
                      ? "FFmpeg exit status: " + exit_status_debug(*exit)
                      : fmt::format("FFmpeg exit status: {}: {}", exit_status_debug(*exit), why);
    }
    run.clock->ended = true;
    const std::string name = fs::path(run.path).filename().string();
    for (auto& t : r.segments)
        if (t.file == name) t.first_us = run.clock->first_frame();
    return failure;
}

// The sound captures end once the pictures have.
void stop_sound_captures(ScreenRecorder& r) {
    if (!r.speaker_started && !r.microphone_recorder) return;
    base::log::info(kTarget, "[录屏] 优先停止扬声器录制");
    if (r.microphone_recorder) (void)r.microphone_recorder->stop();
    if (r.speaker_recorder) {
        (void)r.speaker_recorder->stop();
        base::log::info(kTarget, "[录屏] 扬声器录制已停止");
    }
    r.speaker_started = false;
}

// What the finish needs to know of a stopped recording.
Journal journal_of(const ScreenRecorder& r) {
    Journal j;
    j.timeline.live_us = r.live_us;
    j.timeline.stop_us = r.stop_us;
    j.timeline.segments = r.segments;
    j.paused_at_stop = r.is_paused;
    j.microphone = r.microphone_output_path.has_value();
    j.speaker = r.speaker_output_path.has_value();
    j.format = r.format;
    return j;
}

}  // namespace

base::Result<FinishedRecording> stop_recording(ScreenRecorder& r, const FinishProgress& progress) {
    request_stop(r);
    const std::optional<std::string> failure = end_running_segment(r);
    r.current.reset();
    // Segments that earlier pauses left FFmpeg writing out are complete only once it has ended.
    wait_for_finishing(r, false);
    stop_sound_captures(r);
    Journal j = journal_of(r);
    for (auto& ahead : r.read_ahead) j.read_ahead.push_back(ahead.get());
    r.read_ahead.clear();
    if (r.is_paused) base::log::info(kTarget, "[录屏] 录制处于暂停状态，跳过尾部裁剪");
    if (r.stop_requested)
        base::log::info(
            kTarget, "[录屏] 停止到画面结束用时: {}秒",
            fixed_number(std::chrono::duration<double>(Clock::now() - *r.stop_requested).count(),
                         3));
    const fs::path folder = fs::path(r.output_path).parent_path();
    if (auto s = write_journal(folder.empty() ? fs::path(".") : folder, j); !s)
        base::log::warn(kTarget, "[录屏] 写入录制记录失败: {}", s.error());
    if (failure) {
        base::log::error(kTarget, "[录屏] 录制失败: {}", *failure);
        return base::err(*failure);
    }
    if (!r.launcher) return base::err("no launcher");
    return finish_folder(*r.launcher, r.ffmpeg_path, folder.empty() ? fs::path(".") : folder, j,
                         progress);
}

namespace {

// The segments of a folder as the finish reads them: every one found (all are deleted once the
// recording is written), and those that hold pictures, each with its span on the wall clock.
struct ReadSegments {
    std::vector<Segment> found;
    std::vector<Segment> kept;
    std::vector<SegmentSpan> spans;  // one per kept segment
};

// Each segment's frames and where its first one lies. The concat demuxer ends its output at the
// first file it cannot open and still exits with 0, dropping every later segment: a segment
// FFmpeg could not write (killed at its start) is left out, with a warning. An error when the
// folder holds no segment with pictures.
base::Result<ReadSegments> read_segments(proc::Launcher& launcher, const fs::path& ffmpeg,
                                         const fs::path& folder, const Journal& journal) {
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

    std::map<std::string, SegmentTime> times;
    for (const auto& t : journal.timeline.segments) times[t.file] = t;
    // A segment read during the recording is not read again while its file is as it was then.
    std::vector<base::Result<StreamEnds>> read(segments->size(), base::err(std::string()));
    std::vector<std::size_t> unread;
    for (std::size_t k = 0; k < segments->size(); ++k) {
        const fs::path& path = (*segments)[k].path;
        const auto ahead = std::find_if(
            journal.read_ahead.begin(), journal.read_ahead.end(),
            [&](const SegmentReadAhead& a) { return a.file == path.filename().string(); });
        std::error_code size_ec, time_ec;
        if (ahead != journal.read_ahead.end() && ahead->ends &&
            fs::file_size(path, size_ec) == ahead->size &&
            fs::last_write_time(path, time_ec) == ahead->written && !size_ec && !time_ec)
            read[k] = ahead->ends;
        else
            unread.push_back(k);
    }
    // Each other segment is read by an FFmpeg of its own, a few at a time: the reads only wait
    // on the disk and on short-lived children, and the stop waits for all of them.
    for (std::size_t from = 0; from < unread.size(); from += kParallelReads) {
        std::vector<std::future<base::Result<StreamEnds>>> running;
        for (std::size_t i = from; i < std::min(unread.size(), from + kParallelReads); ++i)
            running.push_back(
                std::async(std::launch::async,
                           [&launcher, &ffmpeg, file = (*segments)[unread[i]].path.string()] {
                               return get_stream_ends(launcher, ffmpeg, file);
                           }));
        for (std::size_t i = 0; i < running.size(); ++i) read[unread[from + i]] = running[i].get();
    }
    ReadSegments out;
    for (std::size_t k = 0; k < segments->size(); ++k) {
        const auto& s = (*segments)[k];
        const auto& ends = read[k];
        const std::uint64_t frames = ends && ends->video ? frames_until(*ends->video) : 0;
        if (frames == 0) {
            base::log::warn(kTarget, "[录屏] 跳过无法读取的视频片段: {}", s.path.string());
            continue;
        }
        SegmentSpan span{frames, 0, std::nullopt};
        const auto known = times.find(s.path.filename().string());
        if (known != times.end()) span.end_us = known->second.end_us;
        if (known != times.end() && known->second.first_us) {
            span.first_us = *known->second.first_us;
        } else if (known != times.end() && known->second.released_us) {
            span.first_us = *known->second.released_us + kReleaseToFirstFrameUs;
        } else if (!out.spans.empty()) {
            // Right after the segment before it.
            span.first_us =
                out.spans.back().first_us +
                static_cast<std::int64_t>(out.spans.back().frames * 1'000'000 / kFrameRate);
        } else if (journal.timeline.live_us) {
            span.first_us = *journal.timeline.live_us;
        }
        base::log::info(kTarget, "[录屏] 片段 {}: {} 帧，首帧时间 {}", s.path.filename().string(),
                        frames, micros_text(span.first_us));
        out.spans.push_back(span);
        out.kept.push_back(s);
    }
    if (out.spans.empty()) {
        base::log::error(kTarget, "[录屏] 输出目录中未找到视频片段文件");
        return base::err("Recording failed: no segment files found");
    }
    out.found = std::move(*segments);
    return out;
}

void log_cut(const ReadSegments& segments, const CutPlan& plan) {
    const auto& spans = segments.spans;
    for (std::size_t k = 0; k < spans.size(); ++k)
        base::log::info(kTarget, "[录屏] 片段 {}: 保留第 {} 至 {} 帧，结束时间 {}",
                        segments.kept[k].path.filename().string(), plan.frames[k].first,
                        plan.frames[k].second,
                        spans[k].end_us ? micros_text(*spans[k].end_us) : std::string("-"));
    std::uint64_t all = 0;
    for (const auto& s : spans) all += s.frames;
    base::log::info(kTarget, "原始视频时长: {} 秒", plain_number(static_cast<double>(all) / 30.0));
    if (plan.head > 0)
        base::log::info(kTarget, "需要裁剪开头: 从 {} 秒开始",
                        fixed_number(plan.start_seconds(), 6));
    if (plan.head + plan.kept < all)
        base::log::info(kTarget, "需要裁剪结尾: 总时长 {} 秒",
                        fixed_number(plan.length_seconds(), 6));
}

// The pictures of the recording in one file: the only segment, or the kept segments joined into
// `merged`, each cut where the plan ends it. A failed join removes what it wrote.
base::Result<fs::path> join_pictures(proc::Launcher& launcher, const fs::path& ffmpeg,
                                     const ReadSegments& segments, const CutPlan& plan,
                                     const fs::path& merged) {
    const auto& kept = segments.kept;
    if (kept.size() == 1) {
        base::log::info(kTarget, "[录屏] 仅找到一个视频片段文件，跳过合并过程");
        return kept.front().path;
    }
    std::error_code ec;
    std::string text;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const auto& s = kept[k];
        const fs::path canonical = fs::canonical(s.path, ec);
        auto line = concat_list_line((ec ? s.path : canonical).string());
        if (!line) {
            base::log::error(kTarget, "[录屏] 写入临时文件列表失败: {}", line.error());
            return base::err(line.error());
        }
        text += *line;
        // What a segment grabbed after its pause goes at the join (its packets from there on
        // are left out; without B-frames that is the exact frame).
        if (plan.frames[k].second < segments.spans[k].frames)
            text +=
                fmt::format("outpoint {}\n", micros_text(static_cast<std::int64_t>(
                                                 plan.frames[k].second * 1'000'000 / kFrameRate)));
    }
    auto run = join_segments(launcher, ffmpeg, std::move(text), merged);
    if (!run) {
        base::log::error(kTarget, "[录屏] 合并视频片段失败: {}", run.error());
        return base::err(run.error());
    }
    // A join that failed half-way may leave a file that lacks segments.
    if (!run->exit.success() || !fs::exists(merged, ec)) {
        base::log::error(kTarget, "[录屏] 合并视频片段失败: {} {}", exit_status_text(run->exit),
                         last_lines(run->err));
        fs::remove(merged, ec);
        return base::err(fmt::format("[录屏] 创建合并视频文件失败: {}", ffmpeg_reason(run->err)));
    }
    return merged;
}

// The pipe that sound track `i` reaches FFmpeg through.
fs::path sound_pipe(const fs::path& folder, std::size_t i) {
    return folder / fmt::format("sound_{}.pipe", i);
}

// The FFmpeg arguments that write `final_video`: the pictures cut by the plan and copied as
// they are, the sound tracks (read from their pipes) mixed and encoded once under them, laid
// out for playing from its start. Each pipe is made anew here.
base::Result<std::vector<std::string>> final_video_args(const fs::path& folder,
                                                        const fs::path& pictures,
                                                        std::size_t tracks, const CutPlan& plan,
                                                        const fs::path& final_video) {
    std::error_code ec;
    std::vector<std::string> args = {"-y"};
    if (plan.head > 0) args.insert(args.end(), {"-ss", fixed_number(plan.start_seconds(), 6)});
    args.insert(args.end(), {"-i", pictures.string()});
    for (std::size_t i = 0; i < tracks; ++i) {
        const fs::path fifo = sound_pipe(folder, i);
        fs::remove(fifo, ec);
        if (::mkfifo(fifo.c_str(), 0600) != 0) {
            const std::string why = base::errno_text(errno);
            base::log::error(kTarget, "[录屏] 创建声音管道失败: {}", why);
            return base::err(fmt::format("录屏文件写入失败: {}", why));
        }
        args.insert(args.end(), {"-f", "f32le", "-ar", "44100", "-ac", "2", "-i", fifo.string()});
    }
    args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
    if (tracks > 0) {
        base::log::info(kTarget, "[录屏] 开始合成扬声器音频与视频");
        const bool both = tracks == 2;
        if (both)
            base::log::info(kTarget, "[录屏] 检测到麦克风音频，将混合麦克风和扬声器音频");
        else
            base::log::info(kTarget, "[录屏] 仅有扬声器音频，直接添加到视频");
        args.insert(args.end(), {"-filter_complex", both ? kMicAndSpeaker : kOneTrack, "-map",
                                 "[aout]", "-c:a", "aac", "-b:a", "128k", "-ar", "44100"});
    } else {
        args.emplace_back("-an");
    }
    args.insert(args.end(), {"-t", fixed_number(plan.length_seconds(), 6), "-movflags",
                             "+faststart", final_video.string()});
    return args;
}

// Writes `final_video` from the pictures and the sound tracks (cut, sound, and the file laid
// out for playing from its start), its progress as a share 0 to 1 to `progress`. A failed run
// removes what it wrote.
base::Status write_final_video(proc::Launcher& launcher, const fs::path& ffmpeg,
                               const fs::path& folder, const fs::path& pictures,
                               const std::vector<SoundTrack>& tracks,
                               const std::vector<SegmentSpan>& spans, const CutPlan& plan,
                               const fs::path& final_video,
                               const std::function<void(double)>& progress) {
    auto args = final_video_args(folder, pictures, tracks.size(), plan, final_video);
    if (!args) return base::err(args.error());
    base::log::info(kTarget, "执行合并的裁剪命令：{}", fmt::join(*args, " "));
    std::vector<std::unique_ptr<SoundFeed>> feeds;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        feeds.push_back(std::make_unique<SoundFeed>(sound_pipe(folder, i), tracks[i], spans, plan));
    auto run = run_with_progress(launcher, ffmpeg, std::move(*args), plan.length_seconds() * 1e6,
                                 progress);
    for (auto& f : feeds) f->finish();
    if (!run) {
        base::log::error(kTarget, "[录屏] 执行音频视频合成命令失败: {}", run.error());
        return base::err(run.error());
    }
    if (!run->exit.success()) {
        const std::string why = ffmpeg_reason(run->err);
        base::log::error(kTarget, "[录屏] 视频裁剪失败: {} {}", exit_status_debug(run->exit),
                         last_lines(run->err));
        std::error_code ec;
        fs::remove(final_video, ec);
        return base::err(fmt::format("录屏文件写入失败: {}", why));
    }
    return {};
}

// The video read back: the whole length (within kVerifySlackSeconds), and sound where there
// was some.
base::Status verify_final_video(proc::Launcher& launcher, const fs::path& ffmpeg,
                                const fs::path& final_video, double length, bool with_sound) {
    auto ends = get_stream_ends(launcher, ffmpeg, final_video.string());
    std::string unread;
    if (!ends)
        unread = ends.error();
    else if (!ends->video || std::abs(*ends->video - length) > kVerifySlackSeconds)
        unread = fmt::format("画面长度 {} 秒，应为 {} 秒",
                             ends->video ? fixed_number(*ends->video, 3) : std::string("0"),
                             fixed_number(length, 3));
    else if (with_sound && !ends->audio)
        unread = "没有声音";
    if (!unread.empty()) {
        base::log::error(kTarget, "[录屏] 录屏文件校验失败: {}", unread);
        return base::err(fmt::format("录屏文件校验失败: {}", unread));
    }
    return {};
}

// Deletes, on a thread of its own, what the recording was made of: the segments, the sound
// captures, the journal and the joined pictures; never the final video.
void clean_up_in_background(const fs::path& folder, const std::vector<Segment>& segments,
                            const fs::path& merged, const fs::path& final_video) {
    CleanupJob job;
    for (const auto& s : segments) job.files.push_back(s.path);
    for (const auto* name : {kMicrophoneWav, kSpeakerWav}) {
        job.files.push_back(folder / name);
        job.files.push_back(pulse::stretches_path(folder / name));
    }
    job.files.push_back(folder / kJournal);
    job.temporary_file = merged;
    job.kept_file = final_video;
    fw::runtime().start([job = std::move(job)](const std::stop_token&) mutable {
        cleanup_files_thread(std::move(job));
    });
}

}  // namespace

base::Result<FinishedRecording> finish_folder(proc::Launcher& launcher, const fs::path& ffmpeg,
                                              const fs::path& folder, const Journal& journal,
                                              const FinishProgress& progress) {
    auto report = [&](double share) {
        if (progress) progress(std::clamp(share, 0.0, 1.0));
    };
    // Each step's time goes to the log: where a slow finish spends it.
    auto step_started = Clock::now();
    auto step_done = [&](const char* step) {
        const auto now = Clock::now();
        base::log::info(kTarget, "[录屏] 完成步骤 {}: {}秒", step,
                        fixed_number(std::chrono::duration<double>(now - step_started).count(), 3));
        step_started = now;
    };
    auto segments = read_segments(launcher, ffmpeg, folder, journal);
    if (!segments) return base::err(segments.error());
    step_done("read segments");
    report(0.05);

    const CutPlan plan = plan_cut(segments->spans, journal.timeline.live_us);
    log_cut(*segments, plan);
    const fs::path merged = folder / "temp_merged.mp4";
    auto pictures = join_pictures(launcher, ffmpeg, *segments, plan, merged);
    if (!pictures) return base::err(pictures.error());
    step_done("join");
    report(0.2);

    const fs::path final_video = folder / "record.mp4";
    const auto tracks = sound_tracks(folder, journal);
    if (auto s =
            write_final_video(launcher, ffmpeg, folder, *pictures, tracks, segments->spans, plan,
                              final_video, [&](double share) { report(0.2 + share * 0.6); });
        !s)
        return base::err(s.error());
    step_done("write final video");
    const double length = plan.length_seconds();
    report(0.8);

    // Read back first, alone: on a few cores the covers' runs beside it would hold up the
    // moment the video is known good.
    if (auto s = verify_final_video(launcher, ffmpeg, final_video, length, !tracks.empty()); !s)
        return base::err(s.error());
    step_done("verify");
    base::log::info(kTarget, "[录屏] 视频裁剪成功，最终时长: {} 秒", plain_number(length));
    report(0.85);

    // The size is read from the final video while the covers are made: both only read it.
    auto size = std::async(std::launch::async, [&launcher, &ffmpeg, video = final_video.string()] {
        return get_video_dimensions(launcher, ffmpeg, video);
    });
    if (auto s =
            extract_cover_images(launcher, ffmpeg, final_video.string(), folder, length, "covers");
        !s)
        return base::err(s.error());
    step_done("covers");
    clean_up_in_background(folder, segments->found, merged, final_video);
    report(1.0);

    FinishedRecording done;
    done.format = journal.format;
    done.output_dir = folder.string();
    done.duration = length;
    auto measured = size.get();
    step_done("size");
    if (measured) {
        done.width = measured->first;
        done.height = measured->second;
    } else {
        base::log::error(kTarget, "获取视频尺寸失败: {}", measured.error());
    }
    return done;
}

// ---- recordings left by a program that died ---------------------------------------------------

std::vector<UnfinishedRecording> find_unfinished_recordings(const fs::path& recordings,
                                                            std::uint64_t before_ms) {
    std::vector<UnfinishedRecording> out;
    std::error_code ec;
    fs::directory_iterator it(recordings, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        std::uint64_t started = 0;
        const auto parsed = std::from_chars(name.data(), name.data() + name.size(), started);
        if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size() ||
            started >= before_ms)
            continue;
        std::error_code e;
        if (!it->is_directory(e) || fs::exists(folder / "record.mp4", e) ||
            fs::exists(folder / kFailedMark, e))
            continue;
        auto segments = collect_segments(folder);
        if (!segments || segments->empty()) continue;
        UnfinishedRecording found;
        found.folder = folder;
        if (auto j = read_journal(folder)) {
            found.journal = std::move(*j);
        } else {
            // A journal that never got written: what the folder holds, without cuts.
            found.journal.format = "mp4";
            found.journal.paused_at_stop = true;
            found.journal.microphone = fs::exists(folder / kMicrophoneWav, e);
            found.journal.speaker = fs::exists(folder / kSpeakerWav, e);
        }
        out.push_back(std::move(found));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.folder.filename().string() < b.folder.filename().string();
    });
    return out;
}

void mark_unfinishable(const fs::path& folder, const std::string& reason) {
    std::ofstream(folder / kFailedMark, std::ios::binary | std::ios::trunc) << reason << '\n';
}

}  // namespace nv_screenshot_lib::utils::recording::recording
