// The reverse in chunks: what it reads of a clip (the frame listing, the banner), how it cuts the
// clip and reverses the sound file, and, with Debian's FFmpeg on clips made from its test
// sources, that its result decodes to exactly the frames and samples of the one-run reverse,
// that the clips it cannot take are left to that run, and that a failure leaves nothing behind.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "utils/edit/process.hpp"
#include "utils/edit/reverse.hpp"
#include "utils/recording/ffmpeg.hpp"

namespace {

namespace fs = std::filesystem;
namespace ed = nv_screenshot_lib::utils::edit;
namespace proc = kelvo::platform::process;
using Args = std::vector<std::string>;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// ---- what it reads of a clip ------------------------------------------------------------------

const char* const kListingHead =
    "#extradata 0:       39, 0x04f30b9d\n#software: Lavf59.27.100\n#tb 0: 1/15360\n"
    "#media_type 0: video\n#codec_id 0: h264\n#dimensions 0: 636x356\n#sar 0: 0/1\n";

// The expected times are tb_num, tb_den, first, step, count and keys. The keys are positions in
// showing order, not in listing order: in the second case the time stamps 1024, 2048, 1536 and
// 2560 sort to first 1024 and step 512, so the frame at 2560 with F=0x5 is number (2560 - 1024) /
// 512 = 3. A line without F= counts as a key frame. A single frame has no distance to measure, so
// its step is 1 and not the listed duration of 512.
TEST(ReverseInChunks, FrameListings) {
    // A case without times is one that first, step and count can't describe: frame n has to lie at
    // first + n * step. The gaps of 512 and 588 in the uneven case, a repeated time stamp and
    // NOPTS each break that.
    const struct {
        const char* what;
        std::string body;
        std::optional<ed::FrameTimes> times;
    } cases[] = {
        {"evenly spaced, key frames without flags",
         "0,          0,          0,      512,     1313, 0x87f9591a\n"
         "0,        512,        512,      512,      713, 0x91f48a68\n"
         "0,       1024,       1024,      512,      713, 0x4ec68377\n",
         ed::FrameTimes{1, 15360, 0, 512, 3, {0, 1, 2}}},
        {"in decoding order, with their flags",
         "0,      -1024,       1024,      512,     4555, 0xe06c877b\n"
         "0,       -512,       2048,      512,     1750, 0x4e266aa8, F=0x0\n"
         "0,          0,       1536,      512,      882, 0x8e4cbf0f, F=0x0\n"
         "0,        512,       2560,      512,      882, 0x8e4cbf0f, F=0x5\n",
         ed::FrameTimes{1, 15360, 1024, 512, 4, {0, 3}}},
        {"one frame", "0,          0,        300,      512,     1313, 0x87f9591a\n",
         ed::FrameTimes{1, 15360, 300, 1, 1, {0}}},
        {"unevenly spaced",
         "0,          0,          0,      512,     1313, 0x87f9591a\n"
         "0,        512,        512,      512,      713, 0x91f48a68\n"
         "0,       1100,       1100,      512,      713, 0x4ec68377\n",
         std::nullopt},
        {"twice the same time",
         "0,          0,          0,      512,     1313, 0x87f9591a\n"
         "0,          0,          0,      512,      713, 0x91f48a68\n",
         std::nullopt},
        {"a frame without a time stamp",
         "0,          0,          0,      512,     1313, 0x87f9591a\n"
         "0,        512, NOPTS,      512,      713, 0x91f48a68\n",
         std::nullopt},
        {"no frame", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = ed::parse_frame_listing(kListingHead + c.body);
        // This has to stop the test on a mismatch, because the lines below dereference both
        // optionals.
        ASSERT_EQ(t.has_value(), c.times.has_value());
        if (!t) continue;
        EXPECT_EQ(t->tb_num, c.times->tb_num);
        EXPECT_EQ(t->tb_den, c.times->tb_den);
        EXPECT_EQ(t->first, c.times->first);
        EXPECT_EQ(t->step, c.times->step);
        EXPECT_EQ(t->count, c.times->count);
        EXPECT_EQ(t->keys, c.times->keys);
    }
    // A frame line with no head before it is refused too: the time base, here 1/15360, is read
    // from the #tb line, and without it the time stamps have no unit.
    EXPECT_FALSE(ed::parse_frame_listing("0,          0,          0,      512,     1313, 0x8\n"));
}

TEST(ReverseInChunks, Banners) {
    const std::string head = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'r.mp4':\n";
    const std::string start0 = "  Duration: 00:00:06.00, start: 0.000000, bitrate: 279 kb/s\n";
    // The size has to be found past other text of the same shape: the codec tag 0x31637661 also
    // has digits on both sides of an x.
    const std::string video =
        "  Stream #0:0[0x1](und): Video: h264 (Constrained Baseline) (avc1 / 0x31637661), "
        "yuv420p(progressive), 636x356, 171 kb/s, 30 fps, 30 tbr, 15360 tbn (default)\n";
    const std::string stereo =
        "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, "
        "98 kb/s (default)\n";
    // The expected source lists starts_at_zero, width, height, pixel_format, audio, sample_rate
    // and channels. Parsing and judging are separate steps: a clip that is refused still has its
    // fields filled as far as the banner gives them, and chunkable() decides from those fields
    // alone.
    const struct {
        const char* what;
        std::string banner;
        ed::ReverseSource source;
        bool chunkable;
    } cases[] = {
        {"a recording",
         head + start0 + video + stereo,
         {true, 636, 356, "yuv420p", true, 44100, 2},
         true},
        {"without sound", head + start0 + video, {true, 636, 356, "yuv420p", false, 0, 0}, true},
        {"mono, colour details in the pixel format",
         head + start0 +
             "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, "
             "progressive), 1920x1080 [SAR 1:1 DAR 16:9], 30 fps\n"
             "  Stream #0:1(und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp\n",
         {true, 1920, 1080, "yuv420p", true, 48000, 1},
         true},
        {"a later start",
         head + "  Duration: 00:00:03.00, start: 1.000000, bitrate: 5 kb/s\n" + video,
         {false, 636, 356, "yuv420p", false, 0, 0},
         false},
        {"4:4:4",
         head + start0 +
             "  Stream #0:0(und): Video: h264 (High 4:4:4 Predictive) (avc1 / 0x31637661), "
             "yuv444p(progressive), 320x240, 30 fps\n",
         {true, 320, 240, "yuv444p", false, 0, 0},
         false},
        {"six channels",
         head + start0 + video +
             "  Stream #0:1(und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, 5.1, fltp\n",
         {true, 636, 356, "yuv420p", true, 48000, 0},
         false},
        {"no video", head + start0 + stereo, {true, 0, 0, "", true, 44100, 2}, false},
        {"no file", "r.mp4: No such file or directory\n", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto s = ed::parse_source_banner(c.banner);
        // A start of 1.000000 gives false here, and so does a banner without a Duration line, as
        // in the "no file" case.
        EXPECT_EQ(s.starts_at_zero, c.source.starts_at_zero);
        EXPECT_EQ(s.width, c.source.width);
        EXPECT_EQ(s.height, c.source.height);
        EXPECT_EQ(s.pixel_format, c.source.pixel_format);
        EXPECT_EQ(s.audio, c.source.audio);
        EXPECT_EQ(s.sample_rate, c.source.sample_rate);
        // Only the words mono and stereo are expected to give a count. The layout 5.1 gives 0
        // channels while audio stays true, and that pair is what makes chunkable() refuse the
        // clip.
        EXPECT_EQ(s.channels, c.source.channels);
        EXPECT_EQ(ed::chunkable(s), c.chunkable);
    }
}

// Chunks are half-open ranges of frame numbers, listed from the end of the clip to its start,
// which is the order in which their frames appear in the reversed clip. Each chunk ends where the
// one before it in the list begins, so together they cover the clip without gap or overlap.
TEST(ReverseInChunks, ChunksFromTheEnd) {
    using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;
    // A chunk begins at end - per_chunk, or 0 if that is negative, and moves up to the first key
    // frame from there that is still before its end. For 90 frames, 42 a chunk and keys at 0, 30
    // and 60: 90 - 42 = 48 moves up to 60, giving {60, 90}; then 60 - 42 = 18 moves up to 30. A
    // per_chunk of 0 is taken as 1, since otherwise the list would never reach frame 0.
    const struct {
        std::size_t count, per_chunk;
        std::vector<std::size_t> keys;
        Chunks chunks;
    } cases[] = {
        {10, 4, {}, {{6, 10}, {2, 6}, {0, 2}}},
        {8, 4, {}, {{4, 8}, {0, 4}}},
        {3, 10, {0}, {{0, 3}}},
        {2, 0, {}, {{1, 2}, {0, 1}}},
        {0, 4, {}, {}},
        // Whole groups of pictures (a key frame every 30) when a chunk holds one or more.
        {90, 42, {0, 30, 60}, {{60, 90}, {30, 60}, {0, 30}}},
        {90, 65, {0, 30, 60}, {{30, 90}, {0, 30}}},
        // Groups larger than a chunk are cut where the chunk ends; a key frame that would leave
        // a chunk nothing is passed over.
        {90, 20, {0, 30, 60}, {{70, 90}, {60, 70}, {40, 60}, {30, 40}, {10, 30}, {0, 10}}},
        {10, 4, {6}, {{6, 10}, {2, 6}, {0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " frames, " << c.per_chunk << " a chunk");
        EXPECT_EQ(ed::reverse_chunks(c.count, c.per_chunk, c.keys), c.chunks);
    }
}

TEST(ReverseInChunks, RunsOfAChunkAndOfTheEncoder) {
    // At 512 ticks a frame and 15360 ticks a second this is 30 frames a second, so frame n is
    // shown at n / 30 s.
    const ed::FrameTimes t{1, 15360, 0, 512, 100};
    // The end of trim is exclusive, so it is one tick past the last frame wanted: frames 0 to 39
    // end at 39 * 512 + 1 = 19969. -copyts keeps the time stamps of the clip, which the trim
    // bounds are counted in. The first chunk needs no seek.
    EXPECT_EQ(ed::chunk_arguments("/w/r.mp4", t, 0, 40),
              (Args{"-v", "error", "-copyts", "-threads", "4", "-i", "/w/r.mp4", "-map", "0:v:0",
                    "-vf", "trim=start_pts=0:end_pts=19969,reverse", "-pix_fmt", "yuv420p", "-f",
                    "rawvideo", "pipe:1"}));
    // A later chunk starts at the key frame at or before its first frame: the seek goes to
    // that frame's time, rounded up to the microsecond.
    const auto later = ed::chunk_arguments("/w/r.mp4", t, 60, 100);
    // Frame 60 is at 60 * 512 / 15360 = 2 s. With -noaccurate_seek FFmpeg keeps the frames between
    // the key frame and the seek time, and trim then drops those before the chunk by their exact
    // time stamps.
    EXPECT_EQ(Args(later.begin(), later.begin() + 5),
              (Args{"-v", "error", "-ss", "2.000000", "-noaccurate_seek"}));
    // Frame 7 is at 0.2333333... s. Cut down to 0.233333 the seek would lie just before the frame,
    // and if that were a key frame, FFmpeg would go back to an earlier one.
    EXPECT_EQ(ed::chunk_arguments("/w/r.mp4", t, 7, 9)[3], "0.233334");
    // The three seek arguments move the filter from index 10 to 13. The bounds are 60 * 512 =
    // 30720 and 99 * 512 + 1 = 50689.
    EXPECT_EQ(later[13], "trim=start_pts=30720:end_pts=50689,reverse");

    const ed::ReverseSource s{true, 636, 356, "yuv420p", true, 44100, 2};
    const auto joiner = ed::joiner_arguments(s, t, "/w/.s.f32", "/w/.o.part");
    // Raw video and raw samples carry no header, so pixel format, size, frame rate, sample rate
    // and channels have to be stated before the input they belong to. The rate 30/1 is 15360 /
    // 512, and the filter gives output frame N the time stamp 0 + N * 512 in the time base of the
    // clip, so the frames get the original spacing again.
    const Args head = {"-y",         "-v",          "error",
                       "-f",         "rawvideo",    "-pix_fmt",
                       "yuv420p",    "-video_size", "636x356",
                       "-framerate", "30/1",        "-i",
                       "pipe:0",     "-f",          "f32le",
                       "-ar",        "44100",       "-ac",
                       "2",          "-i",          "/w/.s.f32",
                       "-map",       "0:v:0",       "-map",
                       "1:a:0",      "-vf",         "settb=1/15360,setpts=0+N*512"};
    // Without this check a short argument list would send the iterators below past its end.
    ASSERT_GT(joiner.size(), head.size());
    EXPECT_EQ(Args(joiner.begin(), joiner.begin() + static_cast<std::ptrdiff_t>(head.size())),
              head);
    // Then the one-run reverse's encoder settings, and the output as an MP4.
    const auto single = ed::reverse_arguments("/w/r.mp4", "/w/out.mp4");
    // The slice leaves out the first seven arguments of the one-run command and its output name.
    // What remains has to match word for word, or the two ways would encode the same frames
    // differently.
    EXPECT_EQ(Args(joiner.begin() + static_cast<std::ptrdiff_t>(head.size()), joiner.end() - 3),
              Args(single.begin() + 7, single.end() - 1));
    // The format is named because the extension of .o.part doesn't tell FFmpeg which container to
    // write.
    EXPECT_EQ(Args(joiner.end() - 3, joiner.end()), (Args{"-f", "mp4", "/w/.o.part"}));
    const auto silent = ed::joiner_arguments({true, 320, 240, "yuv420p", false, 0, 0},
                                             {1, 12800, 0, 512, 10}, "", "/w/o");
    // Nine arguments come before the frame rate, which is 12800 / 512 = 25. After pipe:0 the list
    // goes straight on to the mapping: a clip without sound has no second input and no audio map.
    EXPECT_EQ(Args(silent.begin() + 9, silent.begin() + 16),
              (Args{"-framerate", "25/1", "-i", "pipe:0", "-map", "0:v:0", "-vf"}));
}

// A directory that lives as long as one test. The process id keeps test programs running side by
// side apart, the counter keeps folders within one process apart, and the destructor also runs
// when a failed ASSERT returns early.
class Folder {
  public:
    Folder() {
        path_ = fs::temp_directory_path() /
                ("kelvo-reverse-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        fs::create_directories(path_);
    }
    ~Folder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // A directory iterator gives its entries in no fixed order, so they are sorted to compare
        // with a literal list.
        std::sort(out.begin(), out.end());
        return out;
    }

  private:
    static inline int count_ = 0;
    fs::path path_;
};

// The file is reversed by frames of 8 bytes, not by samples: two frames holding 0 1 2 3 have to
// become 2 3 0 1, with left and right still in their places.
TEST(ReverseInChunks, SampleFilesReverseInPlace) {
    Folder folder;
    const fs::path file = folder.path() / "s.f32";
    // Frame counts around the block of 65536 frames that is turned at a time.
    for (const std::size_t frames : {0u, 1u, 2u, 3u, 65536u * 2u + 1u, 65536u * 3u + 7u}) {
        SCOPED_TRACE(frames);
        std::vector<std::uint32_t> samples(frames * 2);  // stereo: two per frame
        // Each sample gets its own number, so that a frame moved to a wrong place or a swapped
        // pair of channels shows up. Integers do as well as floats here, since the bytes are only
        // moved.
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint32_t>(i);
        // The stream is a temporary: it is closed, and so flushed, at the end of this statement,
        // before the file is reversed. Opening it also truncates what the previous round left.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * 4));
        ASSERT_TRUE(ed::reverse_frames_in_place(file, 8).ok());
        std::vector<std::uint32_t> back(samples.size());
        std::ifstream(file, std::ios::binary)
            .read(reinterpret_cast<char*>(back.data()),
                  static_cast<std::streamsize>(back.size() * 4));
        // Reading back as many bytes as were written would not notice extra ones at the end, so
        // the size is compared as well.
        ASSERT_EQ(fs::file_size(file), samples.size() * 4);
        bool reversed = true;
        // Stops at the first wrong frame and reports once, instead of once for each of up to
        // 196615 frames.
        for (std::size_t f = 0; f < frames && reversed; ++f)
            reversed = back[2 * f] == samples[2 * (frames - 1 - f)] &&
                       back[2 * f + 1] == samples[2 * (frames - 1 - f) + 1];
        EXPECT_TRUE(reversed);
    }
    std::ofstream(file, std::ios::binary) << "123456789";  // not whole frames of 8 bytes
    const auto partial = ed::reverse_frames_in_place(file, 8);
    EXPECT_FALSE(partial.ok());
    // A refused file keeps its length: nothing was cut down to the one whole frame that nine bytes
    // hold.
    EXPECT_EQ(fs::file_size(file), 9u);
    EXPECT_FALSE(ed::reverse_frames_in_place(folder.path() / "missing.f32", 8).ok());
}

// ---- with FFmpeg --------------------------------------------------------------------------------

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit code; -1 keeps it distinct from the 0 that the
    // callers ask for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns standard output only. Neither a failed start nor the exit status is reported, so callers
// compare against text they have checked to be non-empty or long enough.
std::string output_of(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The checksums of every decoded frame of one stream ("v" or "a"), time stamps included.
std::string frame_sums(const fs::path& file, const char* stream) {
    // The single quotes keep a path with blanks in one piece. framemd5 decodes the stream and
    // prints a line for each frame with its time stamps, size and checksum.
    const std::string all = output_of(kFfmpeg.string() + " -v error -i '" + file.string() +
                                      "' -map 0:" + stream + " -f framemd5 -");
    std::string out;
    std::size_t from = 0;
    while (from < all.size()) {
        // A last line without a line feed makes find return npos; the minimum turns that into the
        // end of the text, and from then passes it and ends the loop.
        const std::size_t to = std::min(all.find('\n', from), all.size());
        // Lines starting with # describe the stream and not a frame. Without them the number of
        // line feeds is the number of frames, which the test below counts.
        if (all[from] != '#') out += all.substr(from, to - from + 1);
        from = to + 1;
    }
    return out;
}

// The one-run reverse of the Part, by the program's own argument list.
void reverse_in_one_run(const fs::path& input, const fs::path& output) {
    auto command = nv_screenshot_lib::utils::recording::ffmpeg::ffmpeg_command(
        proc::system_launcher(), kFfmpeg, ed::reverse_arguments(input.string(), output.string()));
    // FFmpeg's error text is collected so that the failure message below can show it.
    command.err = proc::Stdio::pipe;
    const auto run = proc::run(proc::system_launcher(), command);
    // ASSERT needs a function returning void, and it leaves only this helper: the calling test
    // goes on after a failure here.
    ASSERT_TRUE(run.ok());
    ASSERT_TRUE(run->exit.success()) << run->err;
}

// The system's launcher; the chunk runs it is asked for from the `fail_chunk`-th on read a file
// that is not there.
class ChunkLauncher final : public proc::Launcher {
  public:
    // With the default of 0 no run is made to fail, and the launcher only counts.
    explicit ChunkLauncher(int fail_chunk = 0) : fail_chunk_(fail_chunk) {}
    base::Result<std::unique_ptr<proc::Child>> spawn(const proc::Command& c) override {
        proc::Command changed = c;
        // A chunk run is known by its last argument, since it writes raw frames to its standard
        // output. Other runs pass through unchanged and uncounted.
        const bool chunk = !c.args.empty() && c.args.back() == "pipe:1";
        if (chunk) {
            // The lock covers the counting and the change of arguments. It is released before the
            // process is started, so threads that start runs at the same time don't wait for each
            // other's spawn.
            const std::lock_guard l(m_);
            ++chunks_;
            // The count already includes this run: with fail_chunk 3 the first two chunk runs
            // work, and the third and later ones get the missing input.
            if (fail_chunk_ > 0 && chunks_ >= fail_chunk_)
                for (auto& a : changed.args)
                    if (a.ends_with(".mp4")) a = "/nonexistent/gone.mp4";
        }
        return proc::system_launcher().spawn(changed);
    }
    int chunks() const {
        const std::lock_guard l(m_);
        return chunks_;
    }

  private:
    mutable std::mutex m_;
    int fail_chunk_;
    int chunks_ = 0;
};

// Ends in "rate=", so the arguments of each case have to begin with the frame rate.
const std::string kTestSource = " -v error -y -f lavfi -i testsrc2=size=320x240:rate=";

// Both results are compared after decoding, not byte by byte, because the two files may be laid
// out differently and still hold the same frames.
TEST(ReverseInChunks, DecodesToTheFramesAndSamplesOfTheOneRunReverse) {
    Folder folder;
    const struct {
        const char* what;
        std::string make;  // the FFmpeg arguments after the test source's rate
        bool sound;
    } cases[] = {
        {"a recording: key frame every second, stereo sound",
         "30 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -preset "
         "ultrafast -profile:v baseline -x264opts keyint=30:min-keyint=30:no-scenecut=1 "
         "-pix_fmt yuv420p -c:a aac -ac 2",
         true},
        {"reordered frames, a key frame every 12, mono sound at 48 kHz",
         "30 -f lavfi -i sine=frequency=300:sample_rate=48000 -t 2.5 -c:v libx264 -preset "
         "veryfast -g 12 -bf 2 -pix_fmt yuv420p -c:a aac -ac 1",
         true},
        {"no sound, 25 frames a second", "25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p",
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The input has a new name in each round, while the two result names are used again.
        const fs::path input = folder.path() / ("in" + std::to_string(++n) + ".mp4");
        ASSERT_EQ(shell(kFfmpeg.string() + kTestSource + c.make + " " + input.string()), 0);
        const fs::path single = folder.path() / "single.mp4";
        const fs::path chunked = folder.path() / "chunked.mp4";
        reverse_in_one_run(input, single);
        ChunkLauncher launcher;
        // Seven frames a chunk: chunks that start and end between key frames.
        const auto r = ed::reverse_in_chunks(launcher, kFfmpeg, input.string(), chunked.string(),
                                             ed::raw_frame_bytes(320, 240) * 7);
        ASSERT_TRUE(r.ok()) << r.error();
        // ok() alone is not enough, because a clip left to the one-run reverse is also reported as
        // a success.
        EXPECT_EQ(*r, ed::ChunkedReverse::done);
        // The shortest clip has 2 * 25 = 50 frames, which at seven a chunk takes at least eight
        // runs. This shows that the clip really was cut.
        EXPECT_GE(launcher.chunks(), 7);
        const std::string frames = frame_sums(single, "v");
        // At least 50 frames are asked for, as the shortest clip has. Otherwise two failed decodes
        // would give two empty texts, and the comparison below would hold.
        EXPECT_GT(std::count(frames.begin(), frames.end(), '\n'), 49);
        EXPECT_EQ(frame_sums(chunked, "v"), frames);
        if (c.sound) {
            const std::string samples = frame_sums(single, "a");
            EXPECT_FALSE(samples.empty());
            EXPECT_EQ(frame_sums(chunked, "a"), samples);
        }
        // Only the input and the two results: the scratch files are gone.
        EXPECT_EQ(folder.names(), (std::vector<std::string>{
                                      "chunked.mp4", input.filename().string(), "single.mp4"}));
        // The folder has to be empty again, since the next round compares its whole contents.
        fs::remove(single);
        fs::remove(chunked);
        fs::remove(input);
    }
}

TEST(ReverseInChunks, ClipsItCannotTakeAreLeftToTheOneRunReverse) {
    Folder folder;
    // The first clip is refused for its pixel format and the second for its start at 1 s. In the
    // third, frame N is shown at N * N / 30 s, so the gaps grow as 1, 3, 5 thirtieths and there is
    // no single step.
    const struct {
        const char* what;
        std::string make;
    } cases[] = {
        {"4:4:4", "30 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p"},
        {"a file that starts later", "30 -t 1 -output_ts_offset 1 -c:v libx264 -preset ultrafast"},
        {"frames at uneven times",
         "30 -t 1 -vf 'setpts=N*N/(30*TB)' -vsync passthrough -c:v libx264 -preset ultrafast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path input = folder.path() / "in.mp4";
        ASSERT_EQ(shell(kFfmpeg.string() + kTestSource + c.make + " " + input.string()), 0);
        ChunkLauncher launcher;
        const auto r = ed::reverse_in_chunks(launcher, kFfmpeg, input.string(),
                                             (folder.path() / "out.mp4").string());
        ASSERT_TRUE(r.ok()) << r.error();
        // Being unable to take a clip is a regular answer and not an error, so that the caller can
        // tell it from a run that failed.
        EXPECT_EQ(*r, ed::ChunkedReverse::not_chunkable);
        // The decision falls before the first chunk is decoded, and the folder below shows no
        // trace of the attempt.
        EXPECT_EQ(launcher.chunks(), 0);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"in.mp4"});
    }
    // Replaces the clip of the last round with text that FFmpeg can't open as a video. This too
    // has to be answered with not_chunkable.
    std::ofstream(folder.path() / "in.mp4") << "not a video";
    ChunkLauncher launcher;
    const auto r = ed::reverse_in_chunks(launcher, kFfmpeg, (folder.path() / "in.mp4").string(),
                                         (folder.path() / "out.mp4").string());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, ed::ChunkedReverse::not_chunkable);
}

TEST(ReverseInChunks, AFailingChunkLeavesNoOutputAndNoScratchFile) {
    Folder folder;
    const fs::path input = folder.path() / "in.mp4";
    ASSERT_EQ(shell(kFfmpeg.string() + kTestSource +
                    "30 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 "
                    "-preset ultrafast -pix_fmt yuv420p -c:a aac " +
                    input.string()),
              0);
    // An earlier result stays as it was.
    std::ofstream(folder.path() / "out.mp4") << "earlier";
    // The clip has 60 frames, so ten a chunk makes at least six runs. The failure at the third
    // comes after some chunks were decoded and before the last ones are due.
    ChunkLauncher launcher(3);
    const auto r = ed::reverse_in_chunks(launcher, kFfmpeg, input.string(),
                                         (folder.path() / "out.mp4").string(),
                                         ed::raw_frame_bytes(320, 240) * 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ffmpeg生成倒放视频失败");
    // No further chunk run is started once one has failed.
    EXPECT_EQ(launcher.chunks(), 3);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"in.mp4", "out.mp4"}));
    std::ifstream earlier(folder.path() / "out.mp4");
    // The old text is still there, so the output name is not written to before the reverse has
    // succeeded.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "earlier");
}

}  // namespace
