/*
 * Prepares a recording for the editor and turns the edited result into a finished file, mostly by
 * running FFmpeg. prepare_recording_for_edit fills a work folder with record.mp4 and its covers,
 * the generators make the reversed and boomerang variants, and crop_video or
 * copy_video_without_crop picks the variant that the play order names and produces the export. The
 * functions named *_arguments only build command lines and run nothing. Both exports use up the
 * work folder: with auto_save it is removed, otherwise all in it but the result is deleted, so
 * anything still needed must be read before.
 */
#include "utils/edit/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "image/image.hpp"
#include "lib/events.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/edit/reverse.hpp"
#include "utils/helper.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"
#include "utils/recording/x264.hpp"
#include "utils/store.hpp"

namespace nv_screenshot_lib::utils::edit {

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
namespace rec = recording::recording;

constexpr const char* kTarget = "nv_screenshot_lib::utils::edit::process";

// The encoder settings of every MP4 that the editor writes.
const std::vector<std::string>& mp4_video_encoder() {
    // At 30 frames a second, keyint=30 with an equal min-keyint and no scene cuts puts a key frame
    // at every full second, so a player can seek without decoding a long run of frames. Built once
    // and shared by the commands that write MP4; a change here reaches the GIF conversion, both
    // variants and the exports alike.
    static const std::vector<std::string> args = recording::x264::arguments(
        {.preset = "ultrafast",
         .profile = "baseline",
         .tuning = {"-r", "30", "-x264opts", "keyint=30:min-keyint=30:no-scenecut=1",
                    "-thread_queue_size", "1024"},
         .threads = "0",
         .after_threads = {"-tune", "fastdecode"}});
    return args;
}

void append(std::vector<std::string>& to, std::initializer_list<const char*> more) {
    for (const char* a : more) to.emplace_back(a);
}

// For log lines only: arguments with blanks are not quoted here, and the process itself is given
// the vector.
std::string joined(const std::vector<std::string>& args) {
    return fmt::format("{}", fmt::join(args, " "));
}

// Walks back one newline per wanted line, starting after the trailing line ends are dropped. For
// "a\nb\nc\nd\n" and a count of 3 it stops at the newline before "b", which the last loop strips,
// and returns "b\nc\nd". A text with fewer lines comes back whole, an empty one stays empty.
std::string last_lines(const std::string& text, std::size_t count = 3) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    std::size_t from = end;
    for (std::size_t n = 0; n < count && from > 0; ++n) {
        const std::size_t nl = text.rfind('\n', from - 1);
        from = nl == std::string::npos ? 0 : nl;
    }
    std::string out = text.substr(from, end - from);
    while (!out.empty() && (out.front() == '\n' || out.front() == '\r')) out.erase(0, 1);
    return out;
}

// The resolved path when `path` is an entry directly in `folder`.
std::optional<fs::path> entry_of(const fs::path& folder, const fs::path& path) {
    if (!kelvo::platform::is_entry_of(folder, path)) return std::nullopt;
    std::error_code ec;
    // Links are resolved here, so callers go on with the real location and not with the spelling
    // they were given. canonical fails for a path that does not exist, which makes a missing entry
    // count as no entry.
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

// An error from here means that the run itself could not be carried out. A run that FFmpeg ended
// with a failure still comes back as a value, so callers have to test out->exit with run_succeeded
// as well.
base::Result<proc::Output> run(const fw::AppHandle& app, std::vector<std::string> args,
                               bool capture_stderr = true) {
    return rec::run_ffmpeg(helper::process_launcher(app), recording::ffmpeg::get_ffmpeg_path(app),
                           std::move(args), capture_stderr);
}

// What one FFmpeg probe of a video tells: its length, frame rate and size.
struct StreamFacts {
    // An empty optional or a zero size means that FFmpeg's text did not tell; callers must treat
    // it as unknown and not as a measured zero.
    std::optional<double> duration, fps;
    std::uint32_t width = 0, height = 0;
};

StreamFacts probe_stream(const fw::AppHandle& app, const std::string& video) {
    StreamFacts facts;
    // With an input and no output FFmpeg prints what it knows of the file and ends with an error.
    // The exit status therefore says nothing here and is not looked at; the facts are read from
    // the error text.
    auto out = run(app, {"-hide_banner", "-i", video});
    if (!out) return facts;
    static const std::regex kDuration(R"(Duration: (\d+):(\d+):(\d+(?:\.\d+)?))");
    // The size must follow a comma and a blank, as in ", 1920x1080", which keeps other fields with
    // an "x" between digits from matching. The rest of the line is matched too, because the frame
    // rate is searched in it below.
    static const std::regex kVideo(R"(Stream #[^\n]*: Video: [^\n]*?, (\d+)x(\d+)[^\n]*)");
    static const std::regex kFps(R"(, (\d+(?:\.\d+)?) fps)");
    std::smatch m;
    try {
        // "Duration: 00:01:02.50" gives 0 * 3600 + 1 * 60 + 2.5 = 62.5 seconds. "Duration: N/A"
        // does not match and leaves the field empty.
        if (std::regex_search(out->err, m, kDuration))
            facts.duration =
                std::stod(m[1].str()) * 3600 + std::stod(m[2].str()) * 60 + std::stod(m[3].str());
        if (std::regex_search(out->err, m, kVideo)) {
            facts.width = static_cast<std::uint32_t>(std::stoul(m[1].str()));
            facts.height = static_cast<std::uint32_t>(std::stoul(m[2].str()));
            // The rate is looked for only in the matched video line, so that a number from another
            // stream cannot be taken for it.
            const std::string line = m[0].str();
            std::smatch f;
            if (std::regex_search(line, f, kFps)) facts.fps = std::stod(f[1].str());
        }
    } catch (const std::exception&) {
        return {};  // numbers out of range: nothing known
    }
    return facts;
}

// Half the machine's memory, at most the fixed budget.
std::uint64_t reverse_budget() {
    // sysconf answers -1 when it cannot tell; then the fixed budget stands alone. Otherwise a
    // machine with 8 GiB allows at most 4 GiB, or the fixed budget if that is smaller.
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    std::uint64_t budget = kReverseFrameBudget;
    if (pages > 0 && size > 0)
        budget = std::min(budget,
                          static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size) / 2);
    return budget;
}

// The folder that receives an export saved automatically: the capture folder when one is set
// (made when missing), else the folder that holds the work folder. A capture folder that no choice
// of the user's stands behind (a page may write the store) is refused before anything is made.
base::Result<fs::path> custom_output_folder(const fw::AppHandle& app, const fs::path& work_folder) {
    // Two layers: the outer result fails when the stored folder is refused, the inner optional is
    // empty when none is set. A refusal must not fall through to the parent folder, so it is
    // returned before the optional is looked at.
    auto custom = capture_folder::checked_stored_folder(app, capture_folder::kCustomKey);
    if (!custom) {
        base::log::error(kTarget, "[copy_video_without_crop] 读取自定义截图路径失败: {}",
                         custom.error());
        return base::err(custom.error());
    }
    if (!*custom) return work_folder.parent_path();
    const fs::path& folder = **custom;
    std::error_code ec;
    // A folder that cannot be made is only logged and its path still returned, so the caller
    // learns of the trouble from the write that follows.
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec)
            base::log::error(kTarget, "[copy_video_without_crop] 创建自定义截图路径失败: {}",
                             ec.message());
    }
    return folder;
}

// The work folder and all in it. The finish of a recording may still be deleting its own
// files in it (its clean-up runs on): a file gone under the walk is no failure, the walk is
// made again.
void remove_work_folder(const fs::path& work_folder) {
    std::error_code ec;
    for (int walk = 0; walk < 3; ++walk) {
        ec.clear();
        fs::remove_all(work_folder, ec);
        // Only an entry that vanished during the walk is worth another try. Success and other
        // errors, such as missing rights, leave the loop at once, and three walks are the limit.
        if (ec != std::errc::no_such_file_or_directory) break;
        std::error_code e;
        // The entry that vanished may have been the work folder itself; then the goal is reached
        // and nothing is logged. symlink_status looks at the entry itself and not at what a link
        // points to.
        if (!fs::exists(fs::symlink_status(work_folder, e))) return;
    }
    if (ec)
        base::log::error(kTarget, "[copy_video_without_crop] 删除原始视频目录失败: {}",
                         ec.message());
}

// Everything in the work folder but `keep`; failures are logged and the visit goes on.
base::Status reduce_work_folder(const fs::path& work_folder, const fs::path& keep) {
    // Only a folder that cannot be opened is returned as an error. An error while stepping to the
    // next entry ends the walk, and the function still reports success.
    std::error_code ec;
    fs::directory_iterator it(work_folder, ec);
    if (ec) return base::err("无法读取目录");
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        // Paths are compared by their spelling, not by the file behind them: `keep` has to be
        // built as work_folder / name from the same work_folder, or the very file to be kept is
        // deleted.
        if (entry == keep) continue;
        std::error_code e;
        // A link to a folder takes the other branch, where the link is removed and its target
        // stays.
        if (it->is_directory(e) && !it->is_symlink(e)) {
            fs::remove_all(entry, e);
            if (e)
                base::log::error(kTarget, "[copy_video_without_crop] 删除目录失败 {}: {}",
                                 entry.string(), e.message());
        } else {
            fs::remove(entry, e);
            if (e)
                base::log::error(kTarget, "[copy_video_without_crop] 删除文件失败 {}: {}",
                                 entry.string(), e.message());
        }
    }
    return {};
}

// Finds the variant to export and is the first step of both exports, so a missing folder or a
// variant that was never generated ends them before anything is written or deleted.
base::Result<fs::path> source_of(const fs::path& work_folder, PlayOrder order) {
    std::error_code ec;
    if (!fs::is_directory(work_folder, ec)) {
        std::string text = fmt::format("视频目录不存在: {}", work_folder.string());
        base::log::error(kTarget, "[copy_video_without_crop] {}", text);
        return base::err(std::move(text));
    }
    const fs::path source = work_folder / std::string(play_order_file(order));
    if (!fs::exists(source, ec)) {
        std::string text = fmt::format("视频文件不存在: {}", source.string());
        base::log::error(kTarget, "[copy_video_without_crop] {}", text);
        return base::err(std::move(text));
    }
    return source;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which bytes of non-ASCII text can have as plain
    // char; hence the unsigned parameter.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// ---- work folders and the paths pages send --------------------------------------------------

fs::path recordings_dir(const fw::AppHandle& app) {
    return app.path().app_local_data_dir() / "ScreenRecordings";
}

// The fixed names inside a work folder. prepare_recording_for_edit writes record.mp4 under its
// literal name, so the two must stay in step. A value outside the enumeration also ends at
// record.mp4.
std::string_view play_order_file(PlayOrder order) {
    switch (order) {
        case PlayOrder::Reverse:
            return "record-reverse.mp4";
        case PlayOrder::Boomerang:
            return "record-boomerang.mp4";
        case PlayOrder::Normal:
            break;
    }
    return "record.mp4";
}

// A path sent by a page is accepted only when it is an existing folder directly in recordings_dir,
// which matters because the exports delete what the work folder holds. The path returned has its
// links resolved.
base::Result<fs::path> checked_work_folder(const fw::AppHandle& app, std::string_view output_path) {
    const fs::path given{std::string(output_path)};
    auto folder = entry_of(recordings_dir(app), given);
    std::error_code ec;
    if (!folder || !fs::is_directory(*folder, ec))
        return base::err(fmt::format("视频目录不存在: {}", output_path));
    return *folder;
}

// Each image must lie directly in the work folder's own "overlays" or among the shared stickers,
// looked for in that order. The first one that does not, or is no regular file, fails the whole
// list. On success the paths are the resolved ones, in the same order; an empty list passes
// unchanged.
base::Result<std::vector<Overlay>> checked_overlays(const fw::AppHandle& app,
                                                    const fs::path& work_folder,
                                                    std::vector<Overlay> overlays) {
    const fs::path stickers = app.path().app_local_data_dir() / "Assets" / "overlays";
    for (auto& o : overlays) {
        auto file = entry_of(work_folder / "overlays", o.path);
        if (!file) file = entry_of(stickers, o.path);
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec))
            return base::err(fmt::format("贴纸图片不在编辑目录中: {}", o.path));
        o.path = file->string();
    }
    return overlays;
}

base::Result<std::string> ffmpeg_input(const fs::path& path) {
    // An absolute path has no protocol prefix FFmpeg would honour: a scheme never holds "/".
    if (!path.is_absolute()) return base::err(fmt::format("不是绝对路径: {}", path.string()));
    return path.string();
}

std::uint64_t unique_stamp() {
    static std::mutex m;
    static std::uint64_t last = 0;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    std::lock_guard l(m);
    // Strictly increasing within the process, even for two calls in one millisecond or after the
    // clock was set back: with last = 1000 and now = 1000 or 990 the result is 1001. Exports and
    // their thumbnails are named by it, so a repeated value would make two files collide.
    last = std::max(now, last + 1);
    return last;
}

// ---- set-up and play-order variants ---------------------------------------------------------

std::vector<std::string> gif_to_mp4_arguments(const std::string& source,
                                              const std::string& target) {
    std::vector<std::string> args = {"-y", "-i", source};
    args.insert(args.end(), mp4_video_encoder().begin(), mp4_video_encoder().end());
    append(args, {"-c:a", "aac", "-strict", "experimental", "-pix_fmt", "yuv420p", "-movflags",
                  "+faststart"});
    args.push_back(target);
    return args;
}

// Picture and sound are turned round by separate filters. Both hold their whole input in memory
// before they give out anything, which is why generate_reverse_mp4 weighs the clip before it uses
// this command.
std::vector<std::string> reverse_arguments(const std::string& input, const std::string& output) {
    std::vector<std::string> args = {"-y", "-i", input, "-vf", "reverse", "-af", "areverse"};
    args.insert(args.end(), mp4_video_encoder().begin(), mp4_video_encoder().end());
    append(args, {"-c:a", "aac", "-strict", "experimental", "-pix_fmt", "yuv420p", "-movflags",
                  "+faststart"});
    args.push_back(output);
    return args;
}

std::vector<std::string> boomerang_arguments(const std::string& forward,
                                             const std::string& reversed, const std::string& output,
                                             bool a, bool b) {
    // Here `a` says whether the forward file has sound and `b` whether the reversed one has.
    // concat wants the same streams in each part, so when just one file has sound, its track
    // serves both halves; with none, the graph and the mappings leave sound out altogether. Naming
    // an audio stream that does not exist would make FFmpeg refuse the graph.
    const char* graph = a && b ? "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]"
                        : a    ? "[0:v][0:a][1:v][0:a]concat=n=2:v=1:a=1[v][a]"
                        : b    ? "[0:v][1:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]"
                               : "[0:v][1:v]concat=n=2:v=1[v]";
    std::vector<std::string> args = {"-y",  "-i",   forward, "-i", reversed, "-filter_complex",
                                     graph, "-map", "[v]"};
    // [a] exists only in the graphs with sound, so this condition has to match the choice of graph
    // above.
    if (a || b) append(args, {"-map", "[a]"});
    args.insert(args.end(), mp4_video_encoder().begin(), mp4_video_encoder().end());
    append(args, {"-pix_fmt", "yuv420p"});
    if (a || b)
        append(args, {"-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-strict", "experimental"});
    append(args, {"-movflags", "+faststart"});
    args.push_back(output);
    return args;
}

// Estimates the memory that the decoded frames of a clip take, at 3/2 bytes per pixel as in
// yuv420p. Ten seconds at 30 fps and 1920x1080 are 300 frames of 3,110,400 bytes, 933,120,000 in
// all.
std::uint64_t reverse_frame_bytes(double seconds, double fps, std::uint32_t width,
                                  std::uint32_t height) {
    // Written as negated comparisons so that NaN, too, ends here with 0.
    if (!(seconds > 0) || !(fps > 0)) return 0;
    const double frames = std::ceil(seconds * fps);
    const double frame = static_cast<double>(width) * height * 3 / 2;
    const double total = frames * frame;
    // Converting a double beyond the range of the integer type is undefined, so totals near 2^64
    // (about 1.84e19) are capped first.
    return total >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(total);
}

base::Result<PreparedEdit> prepare_recording_for_edit(const fw::AppHandle& app,
                                                      const std::string& source,
                                                      const fs::path& work_folder,
                                                      const std::string& format) {
    // The editor works on this copy under the name that play_order_file gives the normal order;
    // the source itself is only read.
    const fs::path target = work_folder / "record.mp4";
    std::error_code ec;
    if (!fs::exists(work_folder, ec)) {
        fs::create_directories(work_folder, ec);
        if (ec) return base::err(fmt::format("创建输出目录失败: {}", ec.message()));
    }
    // The format is compared as given, without lower(). With a value other than "gif" or "mp4"
    // nothing is written, and the steps below work on whatever record.mp4 the folder already
    // holds.
    if (format == "gif") {
        auto input = ffmpeg_input(source);
        if (!input) return base::err("转换 GIF 到视频失败");
        auto out = run(app, gif_to_mp4_arguments(*input, target.string()));
        if (!out) return base::err("转换 GIF 到视频失败");
        if (!recording::ffmpeg::run_succeeded(out->exit)) {
            base::log::error(kTarget, "FFmpeg 错误: {}", out->err);
            return base::err("转换 GIF 到视频失败");
        }
        base::log::debug(kTarget, "GIF 转换视频完成: {}", target.string());
    } else if (format == "mp4") {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
        if (ec) return base::err(fmt::format("复制视频文件失败: {}", ec.message()));
        base::log::debug(kTarget, "视频文件复制完成: {}", target.string());
    }
    auto& launcher = helper::process_launcher(app);
    const fs::path ffmpeg = recording::ffmpeg::get_ffmpeg_path(app);
    // The duration comes first because the covers are spread over it. Each of the three steps
    // reads record.mp4, so each also shows whether the conversion or copy left a usable video; the
    // first that fails ends the preparation, and files already made stay in the folder.
    auto duration = rec::get_video_duration(launcher, ffmpeg, target.string());
    if (!duration) return base::err(duration.error());
    base::log::info(kTarget, "获取到视频时长：{}，开始提取封面图", rec::plain_number(*duration));
    if (auto covers = rec::extract_cover_images(launcher, ffmpeg, target.string(), work_folder,
                                                *duration, "covers");
        !covers)
        return base::err(covers.error());
    base::log::info(kTarget, "封面图提取完毕，开始获取视频尺寸");
    auto size = rec::get_video_dimensions(launcher, ffmpeg, target.string());
    if (!size) return base::err(size.error());
    base::log::info(kTarget, "获取视频尺寸成功：{}x{}", size->first, size->second);
    return PreparedEdit{*duration, size->first, size->second};
}

base::Status generate_reverse_mp4(const fw::AppHandle& app, const std::string& input,
                                  const std::string& output) {
    // The reverse filter of one run keeps every decoded frame until the last one has arrived.
    const auto facts = probe_stream(app, input);
    // Holds bytes, not a number of frames, and stays empty when the length or size could not be
    // read. A missing frame rate counts as 30, the rate that the editor's encoder settings write.
    std::optional<std::uint64_t> frames;
    if (facts.duration && facts.width && facts.height)
        frames =
            reverse_frame_bytes(*facts.duration, facts.fps.value_or(30), facts.width, facts.height);
    // A longer clip goes in chunks when it allows it (see reverse.hpp): the same frames in
    // bounded memory, in about twice the time.
    if (!frames || *frames > kOneRunReverseBytes) {
        // Three outcomes: an error ends the whole job, `done` means the output is written, and any
        // other value says that this clip cannot be done in chunks and the single run has to take
        // over. A clip of unknown size tries this way first, too.
        auto chunked = reverse_in_chunks(helper::process_launcher(app),
                                         recording::ffmpeg::get_ffmpeg_path(app), input, output);
        if (!chunked) return base::err(chunked.error());
        if (*chunked == ChunkedReverse::done) return {};
    }
    // Otherwise in one run; a clip whose frames would take the machine's whole memory is
    // refused up front.
    if (frames) {
        const auto need = *frames;
        const auto budget = reverse_budget();
        // Compared only when the need is known; a clip that could not be measured goes on to the
        // single run. The shift by 20 turns bytes into units of 1,048,576 for the message:
        // 829,440,000 bytes (20 s at 30 fps, 1280x720) read as 791 MB.
        if (need > budget) {
            const std::string text =
                fmt::format("视频过长，无法生成倒放视频: 需要约 {} MB 内存，上限 {} MB", need >> 20,
                            budget >> 20);
            base::log::warn(kTarget, "[generate_reverse_mp4] {}", text);
            return base::err(text);
        }
    }
    auto out = run(app, reverse_arguments(input, output));
    if (!out) return base::err(out.error());
    if (!recording::ffmpeg::run_succeeded(out->exit)) {
        base::log::error(kTarget, "[generate_reverse_mp4] {}: {}", rec::exit_status_text(out->exit),
                         last_lines(out->err));
        return base::err("ffmpeg生成倒放视频失败");
    }
    return {};
}

// Joins two finished files, so the reversed one must have been generated before. Each file is
// probed on its own, since the filter graph depends on which of them has sound.
base::Status generate_boomerang_mp4(const fw::AppHandle& app, const std::string& forward,
                                    const std::string& reversed, const std::string& output) {
    auto& launcher = helper::process_launcher(app);
    const fs::path ffmpeg = recording::ffmpeg::get_ffmpeg_path(app);
    const bool a = has_audio_stream_by_path(launcher, ffmpeg, forward);
    const bool b = has_audio_stream_by_path(launcher, ffmpeg, reversed);
    base::log::info(kTarget, "[generate_boomerang_mp4] 音频流检测: 输入文件={}, 倒放文件={}", a, b);
    auto args = boomerang_arguments(forward, reversed, output, a, b);
    base::log::info(kTarget, "[generate_boomerang_mp4] 执行命令: ffmpeg {}", joined(args));
    auto out = run(app, std::move(args));
    if (!out) return base::err(out.error());
    if (!recording::ffmpeg::run_succeeded(out->exit)) {
        base::log::error(kTarget, "[generate_boomerang_mp4] {}: {}",
                         rec::exit_status_text(out->exit), last_lines(out->err));
        return base::err("ffmpeg生成正放后倒放视频失败");
    }
    return {};
}

// ---- audio probe ----------------------------------------------------------------------------

namespace {

bool audio_probe(proc::Launcher& launcher, const fs::path& ffmpeg, const std::string& video,
                 const char* tag) {
    // Decodes a tenth of a second of the audio to nowhere. "-map 0:a" makes FFmpeg fail when the
    // file has no audio stream, so the failure is the answer, and the short limit keeps the probe
    // quick for long videos.
    auto out = rec::run_ffmpeg(
        launcher, ffmpeg,
        {"-v", "error", "-i", video, "-map", "0:a", "-t", "0.1", "-f", "null", "-"}, true);
    // A probe that cannot be run counts as no sound: the caller then builds a command without an
    // audio mapping, which works for either kind of file.
    if (!out) {
        base::log::warn(kTarget, "[{}] 检测音频流失败: {}", tag, out.error());
        return false;
    }
    // All three must hold: neither of the two messages appears and the run ends well. A broken
    // file thus also reads as having no sound.
    const bool has = out->err.find(recording::ffmpeg::kNoStreamText) == std::string::npos &&
                     out->err.find(recording::ffmpeg::kNoSuchFileText) == std::string::npos &&
                     recording::ffmpeg::run_succeeded(out->exit);
    base::log::info(kTarget, "[{}] 视频文件 {} 音频流检测结果: {}", tag, video, has);
    return has;
}

}  // namespace

bool has_audio_stream_by_path(proc::Launcher& launcher, const fs::path& ffmpeg,
                              const std::string& video) {
    return audio_probe(launcher, ffmpeg, video, "has_audio_stream_by_path");
}

bool has_audio_stream(const fw::AppHandle& app, const std::string& video) {
    return audio_probe(helper::process_launcher(app), recording::ffmpeg::get_ffmpeg_path(app),
                       video, "has_audio_stream");
}

// ---- export -----------------------------------------------------------------------------------

std::string filter_chain(float speed, const std::string& resolution, bool gif) {
    // The steps are joined with commas and run in this order. There is always at least one, since
    // both branches at the end add a scale step; callers rely on a chain that is not empty when
    // they put it into a larger graph.
    std::vector<std::string> steps;
    // The speed step comes first, so that a GIF at any speed has 10 frames a second: sampled
    // before the change of speed, a GIF played at half speed had 5 and at double speed 20.
    if (std::fabs(speed - 1.0f) > std::numeric_limits<float>::epsilon())
        steps.push_back(fmt::format("setpts={}*PTS", rec::fixed_number(1.0f / speed, 6)));
    // The sides are rounded down to even numbers, so 641x359 becomes 640x358.
    if (gif) steps.emplace_back("fps=10,scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=lanczos");
    // The number is the longer side: the width when the picture is wider than high, the height
    // when it is higher than wide. The -2 lets FFmpeg work out the other side in proportion as an
    // even number, so 1920x1080 at "320" becomes 320x180. A resolution other than these two keeps
    // the source's size, rounded down to even sides as yuv420p needs. The quotes matter: they
    // protect the commas inside the expressions, here and in drop_scale_filters.
    if (resolution == "320" || resolution == "960")
        steps.push_back(
            fmt::format("scale='if(gt(dar,1),{0},-2)':'if(lt(dar,1),{0},-2)':force_"
                        "original_aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/"
                        "2)*2",
                        resolution));
    else
        steps.emplace_back("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    return fmt::format("{}", fmt::join(steps, ","));
}

// Leaves the steps that concern time, for animated stickers that have a size of their own.
// "setpts=0.5*PTS,fps=10,scale=..." becomes {"setpts=0.5*PTS", "fps=10"}. An MP4 at normal speed
// has only scale steps and gives an empty list, while an empty chain gives one empty entry.
std::vector<std::string> drop_scale_filters(const std::string& chain) {
    std::vector<std::string> filters;
    std::string current;
    bool quoted = false;
    auto flush = [&] {
        // Trimmed of white space at both ends.
        const auto first = current.find_first_not_of(" \t\r\n\f\v");
        const auto last = current.find_last_not_of(" \t\r\n\f\v");
        std::string f = first == std::string::npos ? "" : current.substr(first, last - first + 1);
        if (!f.starts_with("scale=")) filters.push_back(std::move(f));
        current.clear();
    };
    for (char c : chain) {
        // A comma between single quotes belongs to an expression such as 'if(gt(dar,1),320,-2)'
        // and must not end the step, or its tail would survive as a filter of its own. The quotes
        // stay in the text.
        if (c == '\'') quoted = !quoted;
        if (c == ',' && !quoted) {
            flush();
            continue;
        }
        current.push_back(c);
    }
    // The last step has no comma after it and is still waiting in `current`.
    flush();
    return filters;
}

std::vector<std::string> build_overlay_filter_args(std::vector<std::string> args,
                                                   const std::vector<Overlay>& overlays,
                                                   const std::string& chain, float start, float end,
                                                   const std::string& format,
                                                   bool source_has_audio) {
    // Expects `args` to hold the source as its only input, because the graph calls it input 0 and
    // overlay i input i + 1. There must be at least one overlay: the last overlay step is what
    // creates [v], which the end of the graph reads. The result has no output name yet; the caller
    // appends it.
    const std::string s = rec::plain_number(start), e = rec::plain_number(end);
    const bool gif = lower(format) == "gif";
    // start and end are seconds of the source, since the cut comes before the chain changes the
    // speed. export_arguments cuts after the speed change and must divide by the speed instead.
    // Resetting the timestamps makes the cut begin at 0.
    std::string graph =
        fmt::format("[0:v]trim=start={}:end={},setpts=PTS-STARTPTS,{}[v0];", s, e, chain);
    const auto kept = drop_scale_filters(chain);
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        const auto& o = overlays[i];
        const std::size_t k = i + 1;
        const bool animated = o.path.size() >= 4 && o.path.ends_with(".gif");
        // -1 repeats an animated image without end; the trim below bounds it. A still image needs
        // no such length, because the overlay filter goes on showing the last frame of an input
        // that has ended.
        append(args, {"-stream_loop", animated ? "-1" : "1", "-i"});
        args.push_back(o.path);
        std::string prep;
        if (animated) {
            // An animated image is cut to the same range as the video and passes through the same
            // speed and frame-rate steps, so that both keep the same time.
            prep = fmt::format("trim=start={}:end={},setpts=PTS-STARTPTS,", s, e);
            if (!kept.empty()) prep += fmt::format("{},", fmt::join(kept, ","));
        } else {
            prep = "format=rgba,";
        }
        std::string w = std::to_string(o.width), h = std::to_string(o.height);
        if (o.rotate != 0) {
            const std::string a = rec::plain_number(static_cast<float>(o.rotate));
            // The image is turned in a frame enlarged to hold its corners (rotw, roth), and c=none
            // leaves the added corners transparent. A 200x100 image turned by 90 degrees gets a
            // frame of 100x200.
            prep +=
                fmt::format("rotate={0}*PI/180:ow=rotw({0}*PI/180):oh=roth({0}*PI/180):c=none,", a);
            // A rotated still image keeps the enlarged frame; the position below makes up for the
            // growth.
            if (!animated) w = "iw", h = "ih";
        }
        graph +=
            fmt::format("[{}:v]{}scale={}:{}:flags=lanczos,format=rgba[v{}];", k, prep, w, h, k);
    }
    // The overlays are laid on one after the other, each step taking the result of the one before
    // as its base, so later entries of the list cover earlier ones. Two overlays run v0 -> tmp0 ->
    // v.
    std::vector<std::string> steps;
    std::string base = "v0";
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        const auto& o = overlays[i];
        const std::string label = i + 1 == overlays.size() ? "v" : fmt::format("tmp{}", i);
        std::string x = std::to_string(o.x), y = std::to_string(o.y);
        if (o.rotate != 0) {
            // Keeps the centre where the unrotated image had it. With x = 100, width = 200 and a
            // rotated frame 240 wide, the left edge moves to 100 + (200 - 240) / 2 = 80.
            x = fmt::format("{}+({}-overlay_w)/2", o.x, o.width);
            y = fmt::format("{}+({}-overlay_h)/2", o.y, o.height);
        }
        steps.push_back(fmt::format("[{}][v{}]overlay={}:{}:format=auto,format=yuv420p[{}]", base,
                                    i + 1, x, y, label));
        base = label;
    }
    graph += fmt::format("{}", fmt::join(steps, ";"));
    graph += ";[v]setpts=PTS-STARTPTS,format=yuv420p[vout]";
    // The same condition guards the graph part and its mapping: a label that is made but not
    // mapped, or mapped but not made, is an error to FFmpeg.
    const bool audio = !gif && source_has_audio;
    if (audio) graph += fmt::format(";[0:a]atrim=start={}:end={},asetpts=PTS-STARTPTS[aout]", s, e);
    append(args, {"-filter_complex"});
    args.push_back(graph);
    append(args, {"-map", "[vout]"});
    if (audio) append(args, {"-map", "[aout]"});
    if (gif) {
        append(args, {"-c:v", "gif", "-preset", "veryfast"});
    } else {
        args.insert(args.end(), mp4_video_encoder().begin(), mp4_video_encoder().end());
        append(args, {"-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-strict", "experimental",
                      "-movflags", "+faststart"});
    }
    return args;
}

std::vector<std::string> build_overlay_filter_args(const fw::AppHandle& app,
                                                   const std::string& source,
                                                   std::vector<std::string> args,
                                                   const std::vector<Overlay>& overlays,
                                                   const std::string& chain, float start, float end,
                                                   const std::string& format) {
    // The test of the format comes first, so that a GIF, which has no sound, spares the extra
    // FFmpeg run of the probe.
    const bool audio = lower(format) != "gif" && has_audio_stream(app, source);
    return build_overlay_filter_args(std::move(args), overlays, chain, start, end, format, audio);
}

std::vector<std::string> export_arguments(const std::string& source, const std::string& output,
                                          const ExportRequest& r) {
    const bool gif = lower(r.format) == "gif";
    const std::string chain = filter_chain(r.speed, r.resolution, gif);
    // "-ss" and "-to" stand after the input and so count in the filtered output, where the speed
    // has already changed the times. Start 4 and end 10 at speed 2 become 2 and 5, a result of 3
    // seconds. The speed must not be 0, here or in filter_chain.
    std::vector<std::string> args = {"-y",
                                     "-i",
                                     source,
                                     "-ss",
                                     rec::plain_number(r.start_time / r.speed),
                                     "-to",
                                     rec::plain_number(r.end_time / r.speed),
                                     "-vf",
                                     chain};
    if (gif) {
        append(args, {"-c:v", "gif", "-preset", "veryfast", "-loop"});
        // For the GIF writer 0 means to repeat for ever.
        args.push_back(r.is_infinite_loop ? "0" : std::to_string(r.loop_count));
    } else {
        args.insert(args.end(), mp4_video_encoder().begin(), mp4_video_encoder().end());
        append(args, {"-c:a", "aac", "-strict", "experimental", "-movflags", "+faststart"});
    }
    args.push_back(output);
    return args;
}

// Cuts, scales and overlays one variant into a new file and returns its path. The checks of
// source, name and folder come first; the work folder is touched only after the finished file has
// its final name, so a run that fails leaves the sources for another try.
base::Result<std::string> crop_video(const fw::AppHandle& app, const fs::path& work_folder,
                                     const ExportRequest& r) {
    auto source = source_of(work_folder, r.play_order);
    if (!source) return base::err(source.error());
    const std::string fmt_lower = lower(r.format);
    const bool gif = fmt_lower == "gif";
    // One stamp names both the export and its thumbnail.
    const std::uint64_t stamp = unique_stamp();
    const std::string name = fmt::format("{}.{}", stamp, fmt_lower);
    // The format names the file: one that would lead out of the folder is not a format.
    if (!kelvo::platform::is_plain_name(name))
        return base::err(fmt::format("裁剪视频失败: 无效的格式: {}", r.format));
    // Without auto_save the result stays in the work folder and is the one entry that survives the
    // clean-up below.
    auto folder = r.auto_save ? custom_output_folder(app, work_folder) : work_folder;
    if (!folder) return base::err(fmt::format("裁剪视频失败: {}", folder.error()));
    const fs::path output = *folder / name;
    // FFmpeg writes under a temporary name beside the output, renamed once it has ended well: a
    // run killed halfway, or cut short by a full disk, never leaves a partial file under the name
    // the gallery shows (the temporary one is cleared at the next start).
    const fs::path partial = kelvo::platform::temporary_beside(output);
    auto input = ffmpeg_input(*source);
    if (!input) return base::err(input.error());

    std::vector<std::string> args;
    if (r.overlays.empty()) {
        args = export_arguments(*input, output.string(), r);
        if (!gif)
            base::log::info(kTarget, "[crop_video] 需要重新编码: 滤镜={}, 速度={}, 分辨率={}", true,
                            rec::plain_number(r.speed), r.resolution);
    } else {
        args = build_overlay_filter_args(app, *input, {"-y", "-i", *input}, r.overlays,
                                         filter_chain(r.speed, r.resolution, gif), r.start_time,
                                         r.end_time, r.format);
        // The overlay builder returns options without the loop setting or an output, so both are
        // added here; export_arguments has already put in its own.
        if (gif) {
            args.emplace_back("-loop");
            args.push_back(r.is_infinite_loop ? "0" : std::to_string(r.loop_count));
        }
        args.push_back(output.string());
    }
    // The temporary name tells FFmpeg nothing of the container: it is named before the output.
    args.back() = partial.string();
    args.insert(args.end() - 1, {"-f", gif ? "gif" : "mp4"});
    if (gif)
        base::log::info(kTarget, "[copy_video_without_crop] 执行 GIF 转换命令: ffmpeg {}",
                        joined(args));
    else
        base::log::info(kTarget, "[crop_video] 执行 MP4 裁剪叠加命令: ffmpeg {}", joined(args));

    auto out = run(app, std::move(args));
    // The one way out after FFmpeg was started: logs the reason, removes the temporary file and
    // returns the text with its prefix. Removing a file that was never begun does no harm, as the
    // error code is ignored.
    auto failed = [&](const std::string& why) -> base::Result<std::string> {
        std::string text = fmt::format("裁剪视频失败: {}", why);
        base::log::error(kTarget, "[copy_video_without_crop] {}", text);
        // FFmpeg may have begun the file: a half-written export is not left behind.
        std::error_code ec;
        fs::remove(partial, ec);
        return base::err(std::move(text));
    };
    if (!out) return failed(out.error());
    if (!recording::ffmpeg::run_succeeded(out->exit)) {
        base::log::error(kTarget, "[crop_video] FFmpeg: {}", last_lines(out->err));
        return failed(rec::exit_status_text(out->exit));
    }
    std::error_code ec;
    // A run can end well without a file, so its existence is checked apart from the exit status;
    // the rename would otherwise give a less telling error.
    if (!fs::exists(partial, ec)) return failed("没有生成输出文件");
    if (auto placed = kelvo::platform::rename_into_place(partial, output); !placed)
        return failed(placed.error());

    if (r.auto_save) {
        // The export is in place by now, so neither a failed clean-up nor a failed thumbnail turns
        // it into an error; both are only logged.
        remove_work_folder(work_folder);
        // The length as played: from 2 to 10 at speed 2 gives 4 seconds, which goes into the
        // thumbnail's name.
        const double seconds = (static_cast<double>(r.end_time) - r.start_time) / r.speed;
        if (auto t = generate_preview_thumbnail(app, output.string(), r.format, stamp, seconds); !t)
            base::log::error(kTarget, "[copy_video_without_crop] 生成预览图失败: {}", t.error());
    } else {
        // Everything but the export goes: record.mp4, the other play orders, the covers and the
        // overlay images.
        if (auto reduced = reduce_work_folder(work_folder, output); !reduced)
            base::log::error(kTarget, "[copy_video_without_crop] {}", reduced.error());
        base::log::info(kTarget,
                        "[copy_video_without_crop] auto_save 为 false，保留原始视频目录，只删除 "
                        "covers 目录和 record.mp4 文件");
    }
    return output.string();
}

// The way for an edit that changes nothing in the picture or length, without encoding. Not saved
// automatically, it returns the variant's own path inside the work folder; otherwise it copies the
// variant out and removes the folder.
base::Result<std::string> copy_video_without_crop(const fw::AppHandle& app,
                                                  const fs::path& work_folder,
                                                  const std::string& format, float end_time,
                                                  bool auto_save, PlayOrder play_order) {
    auto source = source_of(work_folder, play_order);
    if (!source) return base::err(source.error());
    const std::uint64_t stamp = unique_stamp();
    if (!auto_save) {
        // Unlike in crop_video, a folder that cannot be read ends the call with an error here.
        if (auto reduced = reduce_work_folder(work_folder, *source); !reduced)
            return base::err(reduced.error());
        base::log::info(kTarget, "[copy_video_without_crop] 不自动保存，直接返回原始视频文件");
        return source->string();
    }
    auto fail = [](const std::string& why) -> base::Result<std::string> {
        std::string text = fmt::format("复制视频文件失败: {}", why);
        base::log::error(kTarget, "[copy_video_without_crop] {}", text);
        return base::err(std::move(text));
    };
    // The format ends up in a file name, so one that holds a path separator must be refused before
    // it is joined to the folder.
    const std::string name = fmt::format("{}.{}", stamp, lower(format));
    if (!kelvo::platform::is_plain_name(name)) return fail(fmt::format("无效的格式: {}", format));
    auto folder = custom_output_folder(app, work_folder);
    if (!folder) return fail(folder.error());
    const fs::path target = *folder / name;
    // Whole or not at all under the final name (see crop_video).
    if (auto copied = kelvo::platform::copy_file_into_place(*source, target); !copied)
        return fail(copied.error());
    // Only after the copy has succeeded, since this deletes the source. A missing thumbnail is
    // logged and the export still counts.
    remove_work_folder(work_folder);
    // Nothing was cut or sped up, so the end time is also the length.
    if (auto t = generate_preview_thumbnail(app, target.string(), format, stamp, end_time); !t)
        base::log::error(kTarget, "[copy_video_without_crop] 生成预览图失败: {}", t.error());
    return target.string();
}

// ---- gallery thumbnail ----------------------------------------------------------------------

std::string thumbnail_name(const std::string& format, std::uint64_t stamp, double seconds) {
    if (lower(format) != "mp4") return fmt::format("{}_gif.png", stamp);
    std::uint64_t whole = 0;
    // Zero, negative and NaN lengths all fail this test and read as 0s.
    if (seconds > 0) {
        const double r = std::round(seconds);
        // The cap keeps a huge or infinite length from an undefined conversion.
        whole = r >= 4294967295.0 ? 4294967295u : static_cast<std::uint64_t>(r);
    }
    return fmt::format("{}_{}s.png", stamp, whole);
}

// Fits the picture into 228x176 in proportion, enlarging small ones as well: 1920x1080 uses the
// factor 228 / 1920 = 0.11875 and becomes 228x128. A side never drops below 1, and an unknown size
// gives 1x1, so the scaler is not asked for an empty image.
std::pair<std::uint32_t, std::uint32_t> preview_thumbnail_size(std::uint32_t w, std::uint32_t h) {
    if (w == 0 || h == 0) return {1, 1};
    const double r = std::min(228.0 / w, 176.0 / h);
    auto side = [&](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(v * r)));
    };
    return {side(w), side(h)};
}

base::Status generate_preview_thumbnail(const fw::AppHandle& app, const std::string& video,
                                        const std::string& format, std::uint64_t stamp,
                                        double seconds) {
    const fs::path folder = app.path().app_local_data_dir() / "Thumbnails";
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec) return base::err(fmt::format("无法创建 Thumbnails 目录: {}", ec.message()));
    }
    const std::string name = thumbnail_name(format, stamp, seconds);
    const fs::path thumbnail = folder / name;
    // With "-ss" after the input FFmpeg decodes up to the position, which is cheap this near the
    // start. "-y" lets the second attempt write over whatever the first has left.
    auto extract = [&](const char* at) -> base::Status {
        auto out = run(
            app, {"-y", "-i", video, "-ss", at, "-vframes", "1", "-q:v", "2", thumbnail.string()});
        if (!out) return base::err(fmt::format("执行 ffmpeg 提取预览图失败: {}", out.error()));
        if (!recording::ffmpeg::run_succeeded(out->exit))
            return base::err(
                fmt::format("ffmpeg 提取预览图失败，退出码: Some({})", out->exit.code));
        return {};
    };
    // A clip shorter than a second has no frame there: its first frame stands in.
    if (auto s = extract("1"); !s || !fs::exists(thumbnail, ec))
        if (auto again = extract("0"); !again) return s ? again : s;
    // FFmpeg can end well without having written a frame, so the file itself is the proof. When
    // both attempts fail, the first one's error is returned; when the first merely made no file,
    // the second's.
    if (!fs::exists(thumbnail, ec)) return base::err("预览图文件未生成");
    auto image = kelvo::platform::read_image_file(thumbnail);
    if (!image) return base::err(fmt::format("打开预览图失败: {}", image.error()));
    // The full-size frame is read back and replaced under the same name by the scaled one.
    const auto [w, h] = preview_thumbnail_size(image->width, image->height);
    auto scaled = kelvo::image::resize_area(*image, w, h);
    if (!scaled) return base::err(fmt::format("保存调整大小后的预览图失败: {}", scaled.error()));
    if (auto s = kelvo::platform::write_image_file(thumbnail, *scaled); !s)
        return base::err(fmt::format("保存调整大小后的预览图失败: {}", s.error()));
    // Sent last, when the small image is complete, so that a listener can load it at once. It
    // receives the thumbnail's name without the folder.
    fw::emit_to(app, "main", events::kFileSaved, name);
    return {};
}

}  // namespace nv_screenshot_lib::utils::edit
