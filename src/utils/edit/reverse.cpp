/*
 * Plays a clip backwards without holding all its decoded frames at once. The banner and a packet
 * listing decide whether the clip fits the scheme; if not, the answer is `not_chunkable` and
 * nothing has been written. Otherwise the sound is decoded to a raw file and reversed on disk, and
 * one encoder is started that waits on its standard input. The frame ranges are then decoded one
 * after another, the last range first, and their reversed raw frames relayed into that encoder.
 * Its finished file is renamed to the output, so a failed run leaves no partial output there.
 */
#include "utils/edit/reverse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include "base/io.hpp"
#include "base/log.hpp"
#include "platform/files.hpp"
#include "utils/edit/process.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"

namespace nv_screenshot_lib::utils::edit {

namespace {

namespace fs = std::filesystem;
namespace proc = kelvo::platform::process;
using kelvo::platform::FileDescriptor;

constexpr const char* kTarget = "nv_screenshot_lib::utils::edit::reverse";
constexpr const char* kFailed = "ffmpeg生成倒放视频失败";

// The whole text must be the number once the padding spaces are off: "  512" gives 512, while "",
// "12x" and a value beyond 64 bits give none.
std::optional<std::int64_t> integer(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The parts of a banner stream description ("h264 (High), yuv420p(tv, bt709), 1920x1080, ...")
// separated by the commas outside parentheses.
std::vector<std::string> description_parts(const std::string& text) {
    // One part exists from the start, so `parts.back()` is valid at once and an empty text yields
    // one empty part.
    std::vector<std::string> parts(1);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[') ++depth;
        // A closing bracket without an opening one is ignored; a negative depth would stop later
        // commas from separating.
        if ((c == ')' || c == ']') && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            parts.emplace_back();
            // The space after the comma is dropped because the size and rate patterns are anchored
            // at the start of a part.
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        parts.back().push_back(c);
    }
    return parts;
}

// The first stream line of the kind ("Video", "Audio"): what follows "<kind>: ".
std::optional<std::string> stream_description(const std::string& banner, const char* kind) {
    // `[^\n]` keeps the match within one line, so a stream line of another kind cannot borrow the
    // description of the next. `kind` goes into the pattern unescaped and so has to be plain
    // letters.
    const std::regex line(fmt::format(R"(Stream #\d+:\d+[^\n]*?: {}: ([^\n]*))", kind));
    std::smatch m;
    if (!std::regex_search(banner, m, line)) return std::nullopt;
    return m[1].str();
}

// The end of what a child writes on standard error, for the log.
class ErrorTail {
  public:
    // The callback captures `this`, so the object must stay at its address from here on.
    void attach(FileDescriptor fd) {
        reader_ = proc::LineReader(std::move(fd), [this](std::string_view line) {
            const std::lock_guard l(m_);
            lines_.emplace_back(line);
            // Three lines bound the memory however much the child prints; the latest ones stay.
            if (lines_.size() > 3) lines_.pop_front();
        });
    }
    // Joining first waits for the end of the child's standard error, so the last lines are in.
    // Call it after the child has ended, or it blocks for as long as the child runs. A second call
    // finds nothing to join and reads the same lines.
    std::string text() {
        if (reader_.joinable()) reader_.join();
        const std::lock_guard l(m_);
        std::string out;
        for (const auto& line : lines_) out += (out.empty() ? "" : " | ") + line;
        return out;
    }

  private:
    std::mutex m_;
    std::deque<std::string> lines_;
    // Declared last and so destroyed first, before the deque and the mutex that its callback uses.
    proc::LineReader reader_;
};

// One FFmpeg child with its standard error kept. The child goes first (killed when it still
// runs), and then the reader of its standard error, which has ended with it.
struct Running {
    // On the heap, so that moving a `Running` into its result leaves the address captured by
    // `attach` unchanged.
    std::unique_ptr<ErrorTail> errors = std::make_unique<ErrorTail>();
    std::unique_ptr<proc::Child> child;
};

// Returns while the child is still running. The caller takes the piped ends and waits for the
// child itself.
base::Result<Running> start(proc::Launcher& launcher, const fs::path& ffmpeg,
                            std::vector<std::string> args, bool piped_in, bool piped_out) {
    auto command = recording::ffmpeg::ffmpeg_command(launcher, ffmpeg, std::move(args));
    // Without a pipe the input is null, since FFmpeg otherwise reads key commands from the
    // standard input it inherits.
    command.in = piped_in ? proc::Stdio::pipe : proc::Stdio::null;
    command.out = piped_out ? proc::Stdio::pipe : proc::Stdio::null;
    command.err = proc::Stdio::pipe;
    auto child = launcher.spawn(command);
    if (!child) return base::err(child.error());
    Running r;
    r.child = std::move(*child);
    // The reader drains standard error while the child works; a full pipe nobody reads would stall
    // it.
    r.errors->attach(r.child->take_stderr());
    return r;
}

// A run to its end; standard output captured when `capture_out`.
base::Result<proc::Output> run_to_end(proc::Launcher& launcher, const fs::path& ffmpeg,
                                      std::vector<std::string> args, bool capture_out) {
    // A child that ends with a failure still counts as a result here, so callers test both the
    // result and `exit.success()`.
    auto command = recording::ffmpeg::ffmpeg_command(launcher, ffmpeg, std::move(args));
    command.in = proc::Stdio::null;
    command.out = capture_out ? proc::Stdio::pipe : proc::Stdio::null;
    command.err = proc::Stdio::pipe;
    proc::RunLimits limits;
    // A frame listing has a line of about 60 bytes per frame: 50 MB is an hour of 240 fps.
    limits.max_output_bytes = std::size_t{64} << 20;
    return proc::run(launcher, command, limits);
}

// Bytes moved from `from` to `to` until `from` ends; none when a read or write fails.
std::optional<std::uint64_t> relay(int from, int to) {
    // The buffer bounds what is held between the two pipes: a slow encoder blocks the write, which
    // in turn holds back the decoder.
    std::vector<char> buffer(std::size_t{1} << 20);
    std::uint64_t moved = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return moved;
        // When this fails, part of the stream may already have reached `to`, so the caller has to
        // give up the whole encoding.
        if (!base::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return std::nullopt;
        moved += static_cast<std::uint64_t>(n);
    }
}

// The whole range at `at`; a file that ends before it is a failure.
bool read_at(int fd, char* data, std::size_t size, off_t at) {
    return base::read_at(fd, data, size, at) == static_cast<ssize_t>(size);
}

// Reverses the order of the `frame`-byte items of the buffer.
void reverse_items(std::vector<char>& buffer, std::size_t frame) {
    // The buffer must hold at least one item: with none, `count - 1` would wrap around. Items are
    // swapped from both ends and keep their inner byte order; of three items, 0 and 2 change
    // places and 1 stays.
    const std::size_t count = buffer.size() / frame;
    for (std::size_t i = 0, j = count - 1; i < j; ++i, --j)
        std::swap_ranges(buffer.begin() + static_cast<std::ptrdiff_t>(i * frame),
                         buffer.begin() + static_cast<std::ptrdiff_t>((i + 1) * frame),
                         buffer.begin() + static_cast<std::ptrdiff_t>(j * frame));
}

// Files of the run that go when it ends, unless kept.
class Scratch {
  public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // The error code form does not throw for a file that is already gone, as the encoded file is
    // after its rename.
    ~Scratch() {
        for (const auto& p : paths_) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
    // Add a path before the file is created, so that a half-written one is removed too. The
    // reference points into the vector and may dangle after the next `add`; copy it to keep it.
    const fs::path& add(fs::path p) { return paths_.emplace_back(std::move(p)); }

  private:
    std::vector<fs::path> paths_;
};

// The time in microseconds, rounded up: a seek there lands on the key frame at that time, not
// on the one before.
std::string seconds_text(std::int64_t units, const FrameTimes& t) {
    const std::int64_t den = t.tb_den;
    // Adding `den - 1` rounds up for times of zero or more. With a time base of 1/30000, 1001
    // units are 33366.67 microseconds and become "0.033367"; "0.033366" would lie just before the
    // frame and seek to an earlier key frame.
    const std::int64_t micro = (units * t.tb_num * 1000000 + den - 1) / den;
    return fmt::format("{}.{:06}", micro / 1000000, micro % 1000000);
}

// From a frame's index in display order to its time stamp. It holds because `parse_frame_listing`
// accepts only clips with one constant step.
std::int64_t stamp(const FrameTimes& t, std::size_t i) {
    return t.first + static_cast<std::int64_t>(i) * t.step;
}

}  // namespace

// ---- what the clip is ----------------------------------------------------------------------

std::optional<FrameTimes> parse_frame_listing(std::string_view listing) {
    // Gives none for a clip whose frames are not evenly spaced, since the rest of the code
    // computes time stamps from `first`, `step` and an index. Stamps 0, 512, 1024 give first 0,
    // step 512, count 3.
    static const std::regex kTb(R"(#tb 0: (\d+)/(\d+))");
    const std::string text(listing);
    std::smatch m;
    if (!std::regex_search(text, m, kTb)) return std::nullopt;
    FrameTimes t;
    t.tb_num = std::stoll(m[1].str());
    t.tb_den = std::stoll(m[2].str());
    if (t.tb_num <= 0 || t.tb_den <= 0) return std::nullopt;
    // Time stamp, and whether the packet is a key frame.
    std::vector<std::pair<std::int64_t, bool>> stamps;
    std::size_t from = 0;
    while (from < listing.size()) {
        std::size_t to = listing.find('\n', from);
        if (to == std::string_view::npos) to = listing.size();
        const std::string_view line = listing.substr(from, to - from);
        from = to + 1;
        if (line.empty() || line.front() == '#') continue;
        // stream, dts, pts, duration, size, checksum, and flags when they are not "key" alone
        std::array<std::string_view, 7> fields;
        std::size_t n = 0, at = 0;
        while (n < fields.size() && at <= line.size()) {
            // A missing comma counts as the end of the line, so the last field is taken too; `at`
            // then lies past the line and ends the loop.
            const std::size_t comma = std::min(line.find(',', at), line.size());
            fields[n++] = line.substr(at, comma - at);
            at = comma + 1;
        }
        if (n < 3 || integer(fields[0]) != 0) continue;
        const auto pts = integer(fields[2]);
        if (!pts) return std::nullopt;  // a frame without a time stamp
        // A line of six fields has no flags and is therefore a key frame.
        bool key = true;
        if (n == 7) {
            std::string_view flags = fields[6];
            while (!flags.empty() && flags.front() == ' ') flags.remove_prefix(1);
            unsigned value = 0;
            // Bit 0 is the key flag: "F=0x5" is a key frame, "F=0x0" is not. Anything else in this
            // place counts as no key frame, which costs at most some extra decoding, as keys
            // merely guide where chunks begin.
            key = flags.starts_with("F=0x") &&
                  std::from_chars(flags.data() + 4, flags.data() + flags.size(), value, 16).ec ==
                      std::errc() &&
                  (value & 1U) != 0;
        }
        stamps.emplace_back(*pts, key);
    }
    if (stamps.empty()) return std::nullopt;
    // Packets are listed in decoding order, which differs from display order when the clip has
    // B-frames. After sorting, an index is a position in play order.
    std::sort(stamps.begin(), stamps.end());
    t.first = stamps.front().first;
    t.count = stamps.size();
    // A single frame has no distance to measure; 1 keeps the step positive for the frame rate
    // computed later.
    t.step = stamps.size() == 1 ? 1 : stamps[1].first - stamps[0].first;
    // A step of 0 means two frames share a time stamp, and `trim` could not tell them apart.
    if (t.step <= 0) return std::nullopt;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (i > 0 && stamps[i].first - stamps[i - 1].first != t.step) return std::nullopt;
        // Indexes are added in ascending order, which the binary search in `reverse_chunks` relies
        // on.
        if (stamps[i].second) t.keys.push_back(i);
    }
    return t;
}

// What the banner does not show keeps its default in `ReverseSource`; `chunkable` judges the
// outcome.
ReverseSource parse_source_banner(std::string_view banner) {
    const std::string text(banner);
    ReverseSource s;
    static const std::regex kStart(R"(Duration: [^\n]*?, start: (-?[0-9.]+))");
    std::smatch m;
    if (std::regex_search(text, m, kStart)) s.starts_at_zero = std::stod(m[1].str()) == 0.0;
    if (auto video = stream_description(text, "Video")) {
        const auto parts = description_parts(*video);
        // "yuv420p(tv, bt709)" becomes "yuv420p"; without a parenthesis the whole part is taken.
        if (parts.size() > 1) s.pixel_format = parts[1].substr(0, parts[1].find('('));
        // The size may be followed by a space, as in "1920x1080 [SAR 1:1 DAR 16:9]", or end the
        // part.
        static const std::regex kSize(R"(^(\d+)x(\d+)(?: |$))");
        for (const auto& p : parts) {
            std::smatch size;
            if (std::regex_search(p, size, kSize)) {
                s.width = static_cast<std::uint32_t>(std::stoul(size[1].str()));
                s.height = static_cast<std::uint32_t>(std::stoul(size[2].str()));
                break;
            }
        }
    }
    if (auto audio = stream_description(text, "Audio")) {
        s.audio = true;
        static const std::regex kRate(R"(^(\d+) Hz$)");
        for (const auto& p : description_parts(*audio)) {
            std::smatch rate;
            if (std::regex_search(p, rate, kRate)) s.sample_rate = std::stoi(rate[1].str());
            // Other layouts, such as "5.1", leave the channel count as it was.
            if (p == "mono") s.channels = 1;
            if (p == "stereo") s.channels = 2;
        }
    }
    return s;
}

// The raw pipe carries 8-bit 4:2:0, so another pixel format would be converted on the way. Odd
// sizes are out because their chroma planes are rounded up: 3x3 takes 9 + 4 + 4 = 17 bytes, but
// `raw_frame_bytes` gives 13. Raw samples have no header, so their rate and channel count must be
// known.
bool chunkable(const ReverseSource& s) {
    return s.starts_at_zero && s.pixel_format == "yuv420p" && s.width > 0 && s.height > 0 &&
           s.width % 2 == 0 && s.height % 2 == 0 &&
           (!s.audio || (s.sample_rate > 0 && s.channels > 0));
}

std::uint64_t raw_frame_bytes(std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying, so large sizes do not overflow 32 bits. 1920x1080 gives
    // 3,110,400 bytes.
    return std::uint64_t{width} * height * 3 / 2;
}

// Half-open ranges [first, end), from the clip's end to its start, without gaps or overlap. With
// 250 frames, 100 per chunk and keys 0, 120, 240: [240, 250), [140, 240), [120, 140), [20, 120),
// [0, 20). No frames give no chunks.
std::vector<std::pair<std::size_t, std::size_t>> reverse_chunks(
    std::size_t count, std::size_t per_chunk, const std::vector<std::size_t>& keys) {
    // With 0 a chunk would be empty, `end` would not move and the loop would not finish.
    per_chunk = std::max<std::size_t>(per_chunk, 1);
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t end = count; end > 0;) {
        std::size_t first = end > per_chunk ? end - per_chunk : 0;
        // The first key frame within reach that still leaves the chunk a frame.
        const auto key = std::lower_bound(keys.begin(), keys.end(), first);
        // Moving the start to a key frame shortens the chunk, so the memory limit still holds, and
        // spares decoding frames that `trim` would drop.
        if (first > 0 && key != keys.end() && *key < end) first = *key;
        chunks.emplace_back(first, end);
        end = first;
    }
    return chunks;
}

// ---- the runs ------------------------------------------------------------------------------

std::vector<std::string> chunk_arguments(const std::string& input, const FrameTimes& t,
                                         std::size_t first, std::size_t end) {
    // The end of `trim` is exclusive, hence the last frame's stamp plus 1. At step 512 from 0,
    // frames [10, 20) give start_pts 5120 and end_pts 9729. The output is bare frames, so the
    // chunks can be joined byte after byte.
    std::vector<std::string> args = {"-v", "error"};
    // From the key frame at or before the chunk's first frame; the clip's own time stamps are
    // kept to cut the chunk exactly.
    if (first > 0)
        args.insert(args.end(), {"-ss", seconds_text(stamp(t, first), t), "-noaccurate_seek"});
    // A few decoding threads: each one holds frames of its own.
    args.insert(args.end(), {"-copyts", "-threads", "4", "-i", input, "-map", "0:v:0", "-vf",
                             fmt::format("trim=start_pts={}:end_pts={},reverse", stamp(t, first),
                                         stamp(t, end - 1) + 1),
                             "-pix_fmt", "yuv420p", "-f", "rawvideo", "pipe:1"});
    return args;
}

std::vector<std::string> joiner_arguments(const ReverseSource& s, const FrameTimes& t,
                                          const std::string& samples, const std::string& output) {
    // The raw frames come one per `step`; the time stamps are set again to those that the
    // one-run reverse gives its frames: the clip's own, in order.
    const std::int64_t num = t.tb_den, den = t.step * t.tb_num;
    const std::int64_t g = std::gcd(num, den);
    std::vector<std::string> args = {"-y",
                                     "-v",
                                     "error",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-video_size",
                                     fmt::format("{}x{}", s.width, s.height),
                                     "-framerate",
                                     fmt::format("{}/{}", num / g, den / g),
                                     "-i",
                                     "pipe:0"};
    // An empty `samples` means a clip without sound; then there is no input 1 to map.
    if (!samples.empty())
        args.insert(args.end(), {"-f", "f32le", "-ar", std::to_string(s.sample_rate), "-ac",
                                 std::to_string(s.channels), "-i", samples});
    args.insert(args.end(), {"-map", "0:v:0"});
    if (!samples.empty()) args.insert(args.end(), {"-map", "1:a:0"});
    // `settb` comes first, so that `setpts` counts in the clip's own units: frame N gets `first +
    // N * step`.
    args.insert(args.end(), {"-vf", fmt::format("settb={}/{},setpts={}+N*{}", t.tb_num, t.tb_den,
                                                t.first, t.step)});
    // The encoder settings of the one-run reverse: what follows its filters, but its output.
    const auto single = reverse_arguments("", "");
    // This relies on `reverse_arguments` having "areverse" as an argument of its own and the
    // output path last. Change that list and this slice together.
    const auto filters = std::find(single.begin(), single.end(), "areverse");
    args.insert(args.end(), filters + 1, single.end() - 1);
    // The format is named outright, so it does not depend on the ending of the temporary file's
    // name.
    args.insert(args.end(), {"-f", "mp4", output});
    return args;
}

// Used for the sound, where a frame is one sample of each channel. A failure midway leaves the
// file partly reversed, so its content is then useless.
base::Status reverse_frames_in_place(const fs::path& file, std::size_t frame_bytes) {
    if (frame_bytes == 0) return base::err("frame size 0");
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return base::err(fmt::format("{}: {}", file.string(), base::errno_text()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return base::err(fmt::format("{}: {}", file.string(), base::errno_text()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A partial frame at the end would shift all the others once the order is turned.
    if (size % frame_bytes != 0)
        return base::err(fmt::format("{}: {} bytes are no whole number of {}-byte frames",
                                     file.string(), size, frame_bytes));
    // At most 65,536 frames are held from either end; for stereo floats of 8 bytes that is 512 KiB
    // per buffer.
    constexpr std::uint64_t kBlockFrames = 1 << 16;
    std::uint64_t low = 0, high = size / frame_bytes;  // the frames [low, high) are left
    std::vector<char> front, back;
    while (high - low > 1) {
        // At most half of what is left, so the two blocks cannot overlap. Of 5 frames, k is 2:
        // frames 0-1 and 3-4 are exchanged and frame 2 stays where it is. An empty file skips the
        // loop.
        const std::uint64_t k = std::min(kBlockFrames, (high - low) / 2);
        const std::size_t bytes = static_cast<std::size_t>(k) * frame_bytes;
        const auto at_front = static_cast<off_t>(low * frame_bytes);
        const auto at_back = static_cast<off_t>((high - k) * frame_bytes);
        front.resize(bytes);
        back.resize(bytes);
        if (!read_at(fd.get(), front.data(), bytes, at_front) ||
            !read_at(fd.get(), back.data(), bytes, at_back))
            return base::err(fmt::format("{}: {}", file.string(), base::errno_text()));
        // Both blocks are turned in themselves and then written to each other's place; either step
        // alone would leave the order wrong.
        reverse_items(front, frame_bytes);
        reverse_items(back, frame_bytes);
        if (!base::write_all_at(fd.get(), back.data(), bytes, at_front) ||
            !base::write_all_at(fd.get(), front.data(), bytes, at_back))
            return base::err(fmt::format("{}: {}", file.string(), base::errno_text()));
        low += k;
        high -= k;
    }
    return {};
}

base::Result<ChunkedReverse> reverse_in_chunks(proc::Launcher& launcher, const fs::path& ffmpeg,
                                               const std::string& input, const std::string& output,
                                               std::uint64_t chunk_bytes) {
    auto banner =
        recording::recording::run_ffmpeg(launcher, ffmpeg, {"-hide_banner", "-i", input}, true);
    if (!banner) return base::err(banner.error());
    // FFmpeg prints the stream descriptions on standard error and ends with a failure for want of
    // an output, so the exit status is not tested here.
    const ReverseSource source = parse_source_banner(banner->err);
    if (!chunkable(source)) return ChunkedReverse::not_chunkable;
    // With `-c copy` the packets are listed without being decoded, which is fast even for a long
    // clip.
    auto listing = run_to_end(launcher, ffmpeg,
                              {"-v", "error", "-copyts", "-i", input, "-map", "0:v:0", "-c", "copy",
                               "-f", "framecrc", "-"},
                              true);
    if (!listing || !listing->exit.success()) return ChunkedReverse::not_chunkable;
    const auto times = parse_frame_listing(listing->out);
    if (!times) return ChunkedReverse::not_chunkable;
    if (source.audio) {
        // The decoded sound must start at 0, as the raw samples given to the encoder do.
        auto first = run_to_end(launcher, ffmpeg,
                                {"-v", "error", "-i", input, "-map", "0:a:0", "-c:a", "pcm_f32le",
                                 "-frames:a", "1", "-f", "framecrc", "-"},
                                true);
        if (!first || !first->exit.success()) return ChunkedReverse::not_chunkable;
        // The third field of the first line of stream 0 is the time stamp; a sound that starts at
        // -1024 or 1024 is refused.
        static const std::regex kFirst(R"((?:^|\n)0, *-?\d+, *(-?\d+),)");
        std::smatch m;
        if (!std::regex_search(first->out, m, kFirst) || m[1].str() != "0")
            return ChunkedReverse::not_chunkable;
    }

    const std::uint64_t frame_bytes = raw_frame_bytes(source.width, source.height);
    // A limit below one frame still gives chunks of one frame. 536,870,912 bytes at 1920x1080 give
    // 172 frames.
    const auto per_chunk =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, chunk_bytes / frame_bytes));
    const auto chunks = reverse_chunks(times->count, per_chunk, times->keys);
    base::log::info(kTarget, "[generate_reverse_mp4] 分段倒放: {} 帧，每段至多 {} 帧，共 {} 段",
                    times->count, per_chunk, chunks.size());

    // Declared before the encoder and so destroyed after it: on an early return the child is gone
    // before its files are removed.
    Scratch scratch;
    std::string samples;
    if (source.audio) {
        samples =
            scratch
                .add(kelvo::platform::temporary_beside(fs::path(output).replace_extension(".f32")))
                .string();
        auto decoded = run_to_end(launcher, ffmpeg,
                                  {"-y", "-v", "error", "-i", input, "-map", "0:a:0", "-c:a",
                                   "pcm_f32le", "-f", "f32le", samples},
                                  false);
        if (!decoded) return base::err(decoded.error());
        if (!decoded->exit.success()) {
            base::log::error(kTarget, "[generate_reverse_mp4] 解码声音失败: {}: {}",
                             decoded->exit.describe(), decoded->err);
            return base::err(kFailed);
        }
        // One unit is 4 bytes times the channels, 8 for stereo, so left and right do not change
        // places.
        if (auto r = reverse_frames_in_place(
                samples, std::size_t{4} * static_cast<std::size_t>(source.channels));
            !r) {
            base::log::error(kTarget, "[generate_reverse_mp4] 倒放声音失败: {}", r.error());
            return base::err(kFailed);
        }
    }

    // Beside the output, so the final rename stays within one folder and needs no copying.
    const fs::path written = scratch.add(kelvo::platform::temporary_beside(output));
    auto joiner = start(launcher, ffmpeg,
                        joiner_arguments(source, *times, samples, written.string()), true, false);
    if (!joiner) return base::err(joiner.error());
    // This function now owns the write end and can close it when the last frame is through.
    FileDescriptor frames_in = joiner->child->take_stdin();
    for (const auto& [first, end] : chunks) {
        auto chunk =
            start(launcher, ffmpeg, chunk_arguments(input, *times, first, end), false, true);
        if (!chunk) return base::err(chunk.error());
        const FileDescriptor frames_out = chunk->child->take_stdout();
        // The pipe has to be emptied before waiting, or the decoder would block on a full pipe and
        // not end.
        const auto moved = relay(frames_out.get(), frames_in.get());
        const proc::Exit exit = chunk->child->wait();
        const std::uint64_t expected = (end - first) * frame_bytes;
        // The count is checked as well as the exit status: a decoder that ends normally with a
        // frame too few would shorten the picture unnoticed. A failed relay holds no value and so
        // differs from any expected count.
        if (!exit.success() || moved != expected) {
            base::log::error(kTarget, "[generate_reverse_mp4] 第 {}-{} 帧: {}, {} / {} 字节: {}",
                             first, end, exit.describe(), moved.value_or(0), expected,
                             chunk->errors->text());
            return base::err(kFailed);
        }
    }
    // Closing the pipe tells the encoder that the frames are over; without it the wait below would
    // not return.
    frames_in = FileDescriptor();
    const proc::Exit exit = joiner->child->wait();
    if (!exit.success()) {
        base::log::error(kTarget, "[generate_reverse_mp4] 编码: {}: {}", exit.describe(),
                         joiner->errors->text());
        return base::err(kFailed);
    }
    std::error_code ec;
    // Reached only after the encoder has succeeded. An existing file at the output path is
    // replaced.
    fs::rename(written, output, ec);
    if (ec) return base::err(fmt::format("{}: {}", output, ec.message()));
    return ChunkedReverse::done;
}

}  // namespace nv_screenshot_lib::utils::edit
