// The video probes: duration, cover frames and dimensions, each by running FFmpeg.
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/io.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib::utils::recording::recording {

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
constexpr const char* kTarget = "nv_screenshot_lib::utils::recording::recording";

// Scaled to 228 wide, then cut to at most 228 x 176 around the middle. The backslashes keep
// the commas inside min() from separating filters.
constexpr const char* kCoverFilter =
    "scale=228:-1,crop=min(228\\,iw):min(176\\,ih):(iw-min(228\\,iw))/2:(ih-min(176\\,ih))/2";

// A path in a log line: in double quotes, each backslash doubled.
std::string debug_path(const std::string& p) {
    std::string out = "\"";
    for (char c : p) {
        // A double quote is escaped as well, so the name a"b is logged as "a\"b" and the closing
        // quote stays unmistakable.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// FFmpeg runs of the covers at a time: one decodes little (a seek and one frame), so a few side
// by side finish the twelve in about a third of the time.
constexpr std::size_t kCoverRuns = 3;

// Padded to three digits: index 0 gives cover_000.png and index 11 gives cover_011.png, so sorting
// by name is sorting by time. The extraction and the later search for missing covers both build
// their paths here and must keep agreeing on the name.
std::string cover_name(std::size_t index) {
    return fmt::format("cover_{:03}.png", index);
}

// Looser than cover_name: whatever stands between the prefix and the suffix is accepted. It serves
// the count in the log, not the decision which covers are missing.
bool is_cover_name(const std::string& name) {
    return name.starts_with("cover_") && name.ends_with(".png");
}

}  // namespace

// An error here comes from the launcher; an FFmpeg that ran and failed is still a result, so
// callers look at the exit status or the output themselves. The standard output is always dropped,
// so this does not suit commands that write their result to "-".
base::Result<proc::Output> run_ffmpeg(proc::Launcher& launcher, const fs::path& ffmpeg,
                                      std::vector<std::string> args, bool capture_stderr) {
    auto command = ffmpeg::ffmpeg_command(launcher, ffmpeg, std::move(args));
    // FFmpeg reads keys from its standard input while it runs; with null there it can neither wait
    // for input nor swallow the parent's.
    command.in = proc::Stdio::null;
    command.out = proc::Stdio::null;
    command.err = capture_stderr ? proc::Stdio::pipe : proc::Stdio::null;
    return proc::run(launcher, command);
}

base::Result<double> get_video_duration(proc::Launcher& launcher, const fs::path& ffmpeg,
                                        const std::string& video) {
    // With an input and no output file FFmpeg prints what it knows of the input to stderr and then
    // exits with an error. The exit status therefore says nothing here, and the captured text
    // alone decides.
    auto out = run_ffmpeg(launcher, ffmpeg, {"-i", video, "-hide_banner"}, true);
    if (!out) return base::err(out.error());
    // Compiled once, on the first call. The seconds need a fraction, so a "Duration: N/A" does not
    // match and takes the error path below.
    static const std::regex kDuration(R"(Duration: (\d+):(\d+):(\d+\.\d+))");
    std::smatch m;
    if (!std::regex_search(out->err, m, kDuration)) {
        // No length is no length: a missing or unreadable file is not a video of 0 seconds.
        std::string last;
        // Searches backwards for the last line that is not empty, to use as the reason. With
        // "a\nb\n" the first pass finds the empty text after the final newline and moves end to 3;
        // the second pass yields "b".
        for (std::size_t end = out->err.size(); end > 0 && last.empty();) {
            const std::size_t start = out->err.rfind('\n', end - 1);
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            last = out->err.substr(from, end - from);
            end = start == std::string::npos ? 0 : start;
        }
        return base::err(last.empty() ? fmt::format("读取视频时长失败: {}", video)
                                      : fmt::format("读取视频时长失败: {}", last));
    }
    try {
        // 01:02:03.50 becomes 3600 + 120 + 3.5 = 3723.5 seconds. A digit run too large for a
        // double makes stod throw, which the catch turns into an error result.
        return std::stod(m[1].str()) * 3600 + std::stod(m[2].str()) * 60 + std::stod(m[3].str());
    } catch (const std::exception& e) {
        return base::err(std::string(e.what()));
    }
}

// Reads FFmpeg's framecrc text: header lines such as "#tb 0: 1/1000" and "#media_type 0: video",
// then one line per packet with index, dts, pts and duration first. A stream ends at its largest
// pts + duration, times the time base: pts 4960 with duration 40 at 1/1000 ends at 5.0 seconds.
StreamEnds stream_ends_from_listing(std::string_view listing) {
    struct Stream {
        // A den of 0 means that no usable time base was read; such a stream is left out of the
        // result, which also keeps the division below from zero.
        std::int64_t num = 0, den = 0;
        std::string kind;
        std::optional<std::int64_t> end;  // in time-base units
    };
    // Ordered by stream index, so the final loop meets the lowest index of each kind first.
    std::map<long, Stream> streams;
    // Skips blanks and commas, parses one integer and cuts it off the front of the view, so
    // successive calls walk along the columns. On failure it returns false and leaves the target
    // value as it was.
    auto number = [](std::string_view& s, auto& into) {
        while (!s.empty() && (s.front() == ' ' || s.front() == ',')) s.remove_prefix(1);
        const auto r = std::from_chars(s.data(), s.data() + s.size(), into);
        if (r.ec != std::errc()) return false;
        s.remove_prefix(static_cast<std::size_t>(r.ptr - s.data()));
        return true;
    };
    while (!listing.empty()) {
        const auto nl = listing.find('\n');
        std::string_view line = listing.substr(0, nl);
        listing.remove_prefix(nl == std::string_view::npos ? listing.size() : nl + 1);
        long index = 0;
        if (line.starts_with("#tb ") || line.starts_with("#media_type ")) {
            const bool tb = line.starts_with("#tb ");
            line.remove_prefix(line.find(' ') + 1);
            if (!number(line, index) || !line.starts_with(": ")) continue;
            line.remove_prefix(2);
            // Only header lines create an entry. Packet lines look theirs up with find, so packets
            // of a stream without an earlier header are ignored.
            auto& st = streams[index];
            if (!tb) {
                st.kind = std::string(line);
                continue;
            }
            std::int64_t num = 0, den = 0;
            if (!number(line, num) || !line.starts_with('/')) continue;
            line.remove_prefix(1);
            if (number(line, den) && num > 0 && den > 0) {
                st.num = num;
                st.den = den;
            }
            continue;
        }
        std::int64_t dts = 0, pts = 0, duration = 0;
        // The order of these calls is the order of the columns; dts is read just to step over it.
        // Blank lines and other headers fail one of the tests and are skipped.
        if (line.starts_with('#') || !number(line, index) || !number(line, dts) ||
            !number(line, pts) || !number(line, duration))
            continue;
        auto it = streams.find(index);
        // A packet without a time (FFmpeg lists it as the lowest 64-bit value) ends nothing.
        if (it == streams.end() || pts == std::numeric_limits<std::int64_t>::min()) continue;
        const std::int64_t end = pts + std::max<std::int64_t>(duration, 0);
        // Packets come in decoding order, where B-frames make pts jump back and forth, so the
        // largest end is kept and not the last one.
        if (!it->second.end || end > *it->second.end) it->second.end = end;
    }
    StreamEnds out;
    for (const auto& [index, st] : streams) {
        if (!st.end || st.den == 0) continue;
        const double seconds = static_cast<double>(*st.end) * static_cast<double>(st.num) /
                               static_cast<double>(st.den);
        if (st.kind == "video" && !out.video) out.video = seconds;
        if (st.kind == "audio" && !out.audio) out.audio = seconds;
    }
    return out;
}

// The question marks in the maps make each stream optional, so a file without sound still gets a
// listing, with the audio end left empty. The listing arrives on standard output, hence the
// command set up here instead of run_ffmpeg.
base::Result<StreamEnds> get_stream_ends(proc::Launcher& launcher, const fs::path& ffmpeg,
                                         const std::string& file) {
    // The file's own times (-copyts), the packets copied, not decoded.
    auto command = ffmpeg::ffmpeg_command(launcher, ffmpeg,
                                          {"-v", "error", "-copyts", "-i", file, "-map", "0:v:0?",
                                           "-map", "0:a:0?", "-c", "copy", "-f", "framecrc", "-"});
    command.in = proc::Stdio::null;
    command.out = proc::Stdio::pipe;
    command.err = proc::Stdio::pipe;
    // A line of some 60 bytes per packet: an hour of recording lists about 20 MB.
    auto out = proc::run(launcher, command, {.max_output_bytes = std::size_t{1} << 30});
    if (!out) return base::err(out.error());
    // A listing cut short by a failure would still parse and give an end that is too early, so a
    // failed run is refused before parsing.
    if (!out->exit.success())
        return base::err(fmt::format("读取视频流失败: {} {}", file, out->err));
    return stream_ends_from_listing(out->out);
}

// Twelve rising times. Up to 12 seconds they divide the length from 0: d = 6 gives 0, 0.5 and so
// on to 5.5, never the very end. Longer videos leave out the first and last second: d = 35 gives a
// step of 3 and the points 1, 4 and so on to 34.
std::vector<double> cover_time_points(double d) {
    std::vector<double> t(12);
    if (d <= 12) {
        for (int j = 0; j < 12; ++j) t[j] = (j * d) / 12;
    } else {  // also when d is not a number
        const double step = (d - 1 - 1) / 11;
        for (int j = 0; j < 12; ++j) t[j] = j * step + 1;
    }
    return t;
}

// Fails only when the folder cannot be created or FFmpeg cannot be started for one of the points.
// A cover that FFmpeg fails to produce is logged and filled in later, and the call still succeeds.
base::Status extract_cover_images(proc::Launcher& launcher, const fs::path& ffmpeg,
                                  const std::string& video, const fs::path& folder, double duration,
                                  const std::string& sub_folder) {
    base::log::info(kTarget, "[extract_cover_images] 开始提取封面图");
    const fs::path covers = sub_folder.empty() ? folder : folder / sub_folder;
    std::error_code ec;
    if (!fs::exists(covers, ec)) {
        fs::create_directories(covers, ec);
        if (ec) {
            base::log::error(kTarget, "[extract_cover_images] 创建封面图目录失败: {}",
                             ec.message());
            return base::err(fmt::format("创建封面图目录失败: {}", ec.message()));
        }
    }
    // Each point is its own FFmpeg run (the main one, and the fallback when it fails); runs of
    // different points go side by side on a few threads, each writing only its own file. A
    // run that cannot be started stops the hand-out of further points.
    const auto points = cover_time_points(duration);
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::optional<std::string> start_failure;
    auto work = [&] {
        // fetch_add hands each index to exactly one worker. The counter may run past the end,
        // which simply ends the loops.
        for (std::size_t j; (j = next.fetch_add(1)) < points.size();) {
            const std::string at = fixed_number(points[j], 2);
            const std::string target = (covers / cover_name(j)).string();
            auto main = run_ffmpeg(launcher, ffmpeg,
                                   {"-y", "-ss", at, "-i", video, "-vframes", "1", "-vf",
                                    kCoverFilter, "-q:v", "2", target},
                                   false);
            // Keeps the first reason under the lock and moves the counter to the end, so no worker
            // takes another point; runs already under way finish.
            auto failed = [&](const std::string& why) {
                std::lock_guard l(failure_lock);
                if (!start_failure) start_failure = why;
                next = points.size();
            };
            if (!main) return failed(main.error());
            if (main->exit.success()) continue;
            base::log::warn(kTarget, "[extract_cover_images] 提取第{}张封面图失败", j + 1);
            // Same time and same target, but without the crop, so this cover can be taller than
            // 176.
            auto fallback = run_ffmpeg(launcher, ffmpeg,
                                       {"-y", "-ss", at, "-i", video, "-vframes", "1", "-vf",
                                        "scale=228:-1", "-q:v", "5", target},
                                       false);
            if (!fallback) return failed(fallback.error());
            if (!fallback->exit.success())
                base::log::error(kTarget, "[extract_cover_images] 备用方法提取第{}张封面图也失败",
                                 j + 1);
        }
    };
    {
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < kCoverRuns; ++i) workers.emplace_back(work);
        // The calling thread is one of the kCoverRuns workers, so only two threads are created.
        work();
        // The workers use this function's locals by reference, so they must end before it goes on.
        // After the joins start_failure can be read without the lock.
        for (auto& t : workers) t.join();
    }
    if (start_failure) return base::err(*start_failure);
    std::size_t count = 0;
    for (fs::directory_iterator it(covers, ec), end; !ec && it != end; it.increment(ec))
        if (is_cover_name(it->path().filename().string())) ++count;
    base::log::info(kTarget, "[extract_cover_images] 成功生成 {} 张封面图", count);
    // The indices whose cover is missing get the last frame: counting from the number of covers
    // up would overwrite good covers and leave the holes.
    std::vector<std::size_t> missing;
    // Looks at the files, not the exit codes: a seek beyond the last frame can end in success
    // without writing a picture.
    for (std::size_t k = 0; k < points.size(); ++k)
        if (!fs::exists(covers / cover_name(k), ec)) missing.push_back(k);
    if (!missing.empty()) {
        base::log::warn(kTarget, "[extract_cover_images] 生成的封面图数量不足，使用最后一帧补充");
        // Seeks to one second before the end of the video and takes the first frame from there.
        // The result is ignored: a cover that fails here too stays missing.
        for (std::size_t k : missing)
            (void)run_ffmpeg(launcher, ffmpeg,
                             {"-y", "-sseof", "-1", "-i", video, "-vframes", "1", "-vf",
                              kCoverFilter, "-q:v", "2", (covers / cover_name(k)).string()},
                             false);
    }
    return {};
}

// Has FFmpeg write the first frame as a PNG and reads width and height from that picture, so the
// size is that of a frame as FFmpeg puts it out.
base::Result<std::pair<std::uint32_t, std::uint32_t>> get_video_dimensions(
    proc::Launcher& launcher, const fs::path& ffmpeg, const std::string& video) {
    base::log::debug(kTarget, "[get_video_dimensions] 开始获取视频尺寸: {}", debug_path(video));
    std::error_code ec;
    if (!fs::exists(video, ec)) {
        base::log::error(kTarget, "[get_video_dimensions] 视频文件不存在: {}", debug_path(video));
        return base::err("视频文件不存在");
    }
    // A folder of this call alone (0700, from mkdtemp): two probes at once never share a file.
    std::string pattern = (fs::temp_directory_path(ec) / "video_dimensions_XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and holds the real folder
    // name afterwards.
    if (!::mkdtemp(pattern.data())) {
        // Read before anything else runs, since a later call may change errno.
        const std::string why = base::errno_text(errno);
        base::log::error(kTarget, "[get_video_dimensions] 创建临时目录失败: {}", why);
        return base::err(fmt::format("创建临时目录失败: {}", why));
    }
    const fs::path folder = pattern;
    // Removes the folder with the frame on every return below. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    struct Gone {
        fs::path folder;
        ~Gone() {
            std::error_code e;
            fs::remove_all(folder, e);
        }
    } gone{folder};
    const fs::path frame = folder / "frame_001.png";
    std::vector<std::string> args = {"-y",       "-ss", "0",    "-i", video,
                                     "-vframes", "1",   "-q:v", "2",  frame.string()};
    // Asked first so that the command is not joined into text for nothing; it has to happen before
    // args is moved into the run.
    if (base::log::enabled(base::log::Level::Debug))
        base::log::debug(kTarget, "[get_video_dimensions] 提取第一帧命令: {} {}",
                         debug_path(ffmpeg.string()), fmt::join(args, " "));
    auto out = run_ffmpeg(launcher, ffmpeg, std::move(args), true);
    if (!out) return base::err(out.error());
    if (!out->exit.success()) {
        base::log::error(kTarget, "[get_video_dimensions] 提取第一帧失败: {}", out->err);
        return base::err(fmt::format("提取第一帧失败: {}", out->err));
    }
    // A successful exit does not prove that a frame was written, for instance when the input holds
    // none.
    if (!fs::exists(frame, ec)) {
        base::log::error(kTarget, "[get_video_dimensions] 提取的图片文件不存在");
        return base::err("提取的图片文件不存在");
    }
    auto image = kelvo::platform::read_image_file(frame);
    if (!image) {
        base::log::error(kTarget, "[get_video_dimensions] 读取图片尺寸失败: {}", image.error());
        return base::err(fmt::format("读取图片尺寸失败: {}", image.error()));
    }
    base::log::info(kTarget, "[get_video_dimensions] 成功获取视频尺寸: {}x{}", image->width,
                    image->height);
    return std::pair{image->width, image->height};
}

}  // namespace nv_screenshot_lib::utils::recording::recording
