// The video editor's back end: the FFmpeg argument lists and filter graphs of the variants and
// exports, the thumbnail arithmetic, and the editing commands in-process with Debian's FFmpeg on
// clips it made from test sources: set-up, boomerang, GIF and MP4 exports, copy without
// rendering, the refusals of paths that pages send, and the reverse's memory limit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fakes/fake_processes.hpp"
#include "fakes/in_process_app.hpp"
#include "fakes/wait.hpp"
#include "platform/image_files.hpp"
#include "utils/capture_folder/folders.hpp"
#include "utils/edit/export.hpp"
#include "utils/edit/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace ed = nv_screenshot_lib::utils::edit;
namespace capture_folder = nv_screenshot_lib::utils::capture_folder;
namespace proc = kelvo::platform::process;
using ed::Overlay;
using ed::PlayOrder;
using kelvo::fakes::Answer;
using kelvo::fakes::wait_for;
using Args = std::vector<std::string>;

// For comparing and searching only: nothing is quoted, so an argument that contains a space looks
// like two.
std::string join(const Args& a) {
    std::string out;
    for (auto& s : a) out += (out.empty() ? "" : " ") + s;
    return out;
}

// ---- argument lists ---------------------------------------------------------------------------

TEST(EditArguments, FilterChains) {
    // Rounds both sides down to even numbers, since H.264 with yuv420p cannot take odd ones: a
    // width of 171 becomes 170.
    const std::string even = "scale=trunc(iw/2)*2:trunc(ih/2)*2";
    // The longer side becomes 320 and -2 lets FFmpeg work out the other in proportion, as a
    // multiple of 2. The quotes keep the commas inside the expressions from ending the filter.
    const std::string p320 =
        "scale='if(gt(dar,1),320,-2)':'if(lt(dar,1),320,-2)':force_original_aspect_ratio=decrease,"
        "scale=trunc(iw/2)*2:trunc(ih/2)*2";
    const std::string gif = "fps=10,scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=lanczos";
    struct Case {
        float speed;
        const char* resolution;
        bool gif;
        std::string chain;
    } cases[] = {
        {1.0f, "1920", false, even},
        {1.0f + 1e-7f, "1920", false, even},  // within single precision's epsilon
        {2.0f, "1920", false, "setpts=0.500000*PTS," + even},
        {3.0f, "720", false, "setpts=0.333333*PTS," + even},
        {0.1f, "960", false,
         "setpts=10.000000*PTS,scale='if(gt(dar,1),960,-2)':'if(lt(dar,1),960,-2)':force_original_"
         "aspect_ratio=decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2"},
        {1.0f, "320", true, gif + "," + p320},
        {2.0f, "3200", true, "setpts=0.500000*PTS," + gif + "," + even},
        {0.5f, "320", true, "setpts=2.000000*PTS," + gif + "," + p320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        // The order inside the chain matters for GIFs: setpts comes before fps=10, so the ten
        // frames a second are taken from the retimed video and not from the recording.
        EXPECT_EQ(ed::filter_chain(c.speed, c.resolution, c.gif), c.chain);
    }
}

TEST(EditArguments, DropScaleFiltersKeepsQuotedCommasTogether) {
    // Splitting at every comma would break the quoted if(...) expressions into pieces that no
    // longer begin with scale and would survive. The first chain has three scale steps, and all
    // must go, leaving setpts and fps. Blanks around a step are trimmed, and a chain of nothing
    // but scale steps gives an empty list.
    const struct {
        std::string chain;
        Args kept;
    } cases[] = {
        {ed::filter_chain(2, "320", true), {"setpts=0.500000*PTS", "fps=10"}},
        {ed::filter_chain(1, "960", false), {}},
        {"setpts=2*PTS , scale=1:2,  fps=5 ", {"setpts=2*PTS", "fps=5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        EXPECT_EQ(ed::drop_scale_filters(c.chain), c.kept);
    }
}

TEST(EditArguments, OverlayGraphOfStillRotatedAndAnimatedSticker) {
    // The fields are path, x, y, width, height and rotation in degrees. One still is rotated and
    // one GIF is not, so both placement forms and both input forms appear in one graph.
    const std::vector<Overlay> overlays = {{"/w/overlays/still.png", 10, 20, 100, 50, 30},
                                           {"/a/sticker.gif", 200, 40, 64, 64, 0}};
    const auto args = ed::build_overlay_filter_args(
        {"-y", "-i", "/w/record.mp4"}, overlays,
        "setpts=0.500000*PTS,scale=trunc(iw/2)*2:trunc(ih/2)*2", 1.5f, 6.0f, "mp4", true);
    // Input 0 is the recording and overlay n is input n + 1. The cut comes before setpts, so 1.5
    // and 6 are times of the recording. The rotated still is centred on its box because rotation
    // enlarges it: 100 x 50 turned by 30 degrees is about 111.6 wide, so x becomes 10 + (100 -
    // 111.6) / 2 = 4.2. The unrotated sticker is scaled to its box and laid at its plain position.
    const std::string graph =
        "[0:v]trim=start=1.5:end=6,setpts=PTS-STARTPTS,setpts=0.500000*PTS,scale=trunc(iw/2)*2:"
        "trunc(ih/2)*2[v0];"
        "[1:v]format=rgba,rotate=30*PI/180:ow=rotw(30*PI/180):oh=roth(30*PI/180):c=none,scale=iw:"
        "ih:flags=lanczos,format=rgba[v1];"
        "[2:v]trim=start=1.5:end=6,setpts=PTS-STARTPTS,setpts=0.500000*PTS,scale=64:64:flags="
        "lanczos,format=rgba[v2];"
        "[v0][v1]overlay=10+(100-overlay_w)/2:20+(50-overlay_h)/2:format=auto,format=yuv420p[tmp0];"
        "[tmp0][v2]overlay=200:40:format=auto,format=yuv420p[v]"
        ";[v]setpts=PTS-STARTPTS,format=yuv420p[vout]"
        ";[0:a]atrim=start=1.5:end=6,asetpts=PTS-STARTPTS[aout]";
    // FFmpeg applies input options to the next -i, so each -stream_loop must stand directly before
    // its own file. -1 repeats the animated sticker without end; the trim in its filter branch is
    // what stops it. The inputs must keep the order of the overlays, since the graph addresses
    // them by number.
    const Args expected = {"-y",
                           "-i",
                           "/w/record.mp4",
                           "-stream_loop",
                           "1",
                           "-i",
                           "/w/overlays/still.png",
                           "-stream_loop",
                           "-1",
                           "-i",
                           "/a/sticker.gif",
                           "-filter_complex",
                           graph,
                           "-map",
                           "[vout]",
                           "-map",
                           "[aout]",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "ultrafast",
                           "-profile:v",
                           "baseline",
                           "-r",
                           "30",
                           "-x264opts",
                           "keyint=30:min-keyint=30:no-scenecut=1",
                           "-thread_queue_size",
                           "1024",
                           "-threads",
                           "0",
                           "-tune",
                           "fastdecode",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "128k",
                           "-ar",
                           "44100",
                           "-strict",
                           "experimental",
                           "-movflags",
                           "+faststart"};
    // Compares the complete list, so a moved option fails as well as a missing one.
    EXPECT_EQ(args, expected);
}

TEST(EditArguments, OverlayLabelsKindsAndGifOutput) {
    // Three overlays: tmp0, tmp1, then v; ".GIF" and ".gif.png" are stills; a GIF has no audio
    // part and the GIF encoder; a rotated animated sticker is fitted to its box.
    const std::vector<Overlay> overlays = {{"/o/a.GIF", -5, 7, 10, 20, 0},
                                           {"/o/b.gif.png", 0, 0, 8, 8, 360},
                                           {"/o/c.gif", 1, 2, 30, 40, 90}};
    const auto args = ed::build_overlay_filter_args(
        {"-y", "-i", "/s.mp4"}, overlays, ed::filter_chain(1, "320", true), 0, 2, "GIF", true);
    const std::string text = join(args);
    EXPECT_NE(text.find("-stream_loop 1 -i /o/a.GIF -stream_loop 1 -i /o/b.gif.png "
                        "-stream_loop -1 -i /o/c.gif"),
              std::string::npos)
        << text;
    // c.gif is scaled to 30 x 40 after its rotation, so overlay_w is 30 and the centring term is 1
    // + (30 - 30) / 2 = 1. The negative x of a.GIF is passed on unchanged. Intermediate labels
    // count from tmp0, and the last overlay always writes to v, which the output step reads.
    for (const char* part :
         {"[v0][v1]overlay=-5:7:format=auto,format=yuv420p[tmp0]",
          "[tmp0][v2]overlay=0+(8-overlay_w)/2:0+(8-overlay_h)/2:format=auto,format=yuv420p[tmp1]",
          "[tmp1][v3]overlay=1+(30-overlay_w)/2:2+(40-overlay_h)/2:format=auto,format=yuv420p[v]",
          "[1:v]format=rgba,scale=10:20:flags=lanczos", "rotate=360*PI/180", "scale=iw:ih",
          // The animated sticker: trim, the 10 fps step without the size steps, rotation, box.
          "[3:v]trim=start=0:end=2,setpts=PTS-STARTPTS,fps=10,rotate=90*PI/180:ow=rotw(90*PI/"
          "180):oh=roth(90*PI/180):c=none,scale=30:40:flags=lanczos,format=rgba[v3]"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // The call says the recording has audio, but a GIF cannot carry any, so the flag must have no
    // effect here.
    EXPECT_EQ(text.find("aout"), std::string::npos);
    EXPECT_TRUE(text.ends_with("-map [vout] -c:v gif -preset veryfast")) << text;

    // One overlay is laid straight onto v; without audio neither atrim nor a second map.
    const auto one =
        join(ed::build_overlay_filter_args({"-y", "-i", "/s.mp4"}, {{"/o/x.png", 1, 1, 2, 2, 0}},
                                           ed::filter_chain(1, "1080", false), 0, 1, "mp4", false));
    EXPECT_NE(one.find("[v0][v1]overlay=1:1:format=auto,format=yuv420p[v]"), std::string::npos);
    // With a single overlay the first is also the last, so no intermediate label may appear.
    EXPECT_EQ(one.find("tmp"), std::string::npos);
    EXPECT_EQ(one.find("[aout]"), std::string::npos);
}

TEST(EditArguments, ExportListsCutOnTheFilteredTimeLine) {
    ed::ExportRequest r;
    r.start_time = 10;
    r.end_time = 20;
    r.speed = 2;
    r.format = "mp4";
    r.resolution = "1920";
    // -ss and -to stand after the input and so cut the filtered output, whose times are already
    // divided by the speed: 10 / 2 = 5 and 20 / 2 = 10. This differs from the overlay graph, which
    // trims before the speed change.
    EXPECT_EQ(join(ed::export_arguments("/s.mp4", "/o.mp4", r)),
              "-y -i /s.mp4 -ss 5 -to 10 -vf setpts=0.500000*PTS,scale=trunc(iw/2)*2:trunc(ih/2)*2 "
              "-c:v libx264 -preset ultrafast -profile:v baseline -r 30 -x264opts "
              "keyint=30:min-keyint=30:no-scenecut=1 -thread_queue_size 1024 -threads 0 -tune "
              "fastdecode -c:a aac -strict experimental -movflags +faststart /o.mp4");
    // In FFmpeg's GIF output a loop value of 0 means endless. The infinite flag wins over a count
    // of 3, and a count of 0 without the flag also ends up as endless.
    const struct {
        bool infinite;
        std::uint32_t count;
        const char* loop;
    } loops[] = {{true, 3, "0"}, {false, 0, "0"}, {false, 2, "2"}};
    r.format = "GIF";
    r.speed = 0.5f;
    r.start_time = 0;
    // Half speed doubles the times: 12.5 / 0.5 = 25.
    r.end_time = 12.5f;
    for (const auto& l : loops) {
        r.is_infinite_loop = l.infinite;
        r.loop_count = l.count;
        const auto args = ed::export_arguments("/s.mp4", "/o.gif", r);
        // Skips -y, -i and the source, then takes the four cut arguments.
        EXPECT_EQ(join(Args(args.begin() + 3, args.begin() + 7)), "-ss 0 -to 25");
        // The last seven arguments are the encoder, the preset and the loop option with their
        // values, and the output path.
        EXPECT_EQ(join(Args(args.end() - 7, args.end())),
                  std::string("-c:v gif -preset veryfast -loop ") + l.loop + " /o.gif");
    }
}

TEST(EditArguments, BoomerangGraphsByAudio) {
    // a and b say whether the forward and the reversed file have sound. concat with a=1 needs an
    // audio stream for both segments, so when only one file has sound it serves both halves; with
    // none the graph and the maps leave audio out.
    const struct {
        bool a, b;
        const char* graph;
        bool audio_args;
    } cases[] = {
        {true, true, "[0:v][0:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]", true},
        {true, false, "[0:v][0:a][1:v][0:a]concat=n=2:v=1:a=1[v][a]", true},
        {false, true, "[0:v][1:a][1:v][1:a]concat=n=2:v=1:a=1[v][a]", true},
        {false, false, "[0:v][1:v]concat=n=2:v=1[v]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.graph);
        const auto text = join(ed::boomerang_arguments("/f", "/r", "/o", c.a, c.b));
        EXPECT_TRUE(text.starts_with(std::string("-y -i /f -i /r -filter_complex ") + c.graph +
                                     (c.audio_args ? " -map [v] -map [a] -c:v" : " -map [v] -c:v")))
            << text;
        // The audio encoder options must appear exactly when audio is mapped, neither more nor
        // less often.
        EXPECT_EQ(text.find("-c:a aac -b:a 128k -ar 44100") != std::string::npos, c.audio_args);
        EXPECT_TRUE(text.ends_with("-movflags +faststart /o"));
    }
    // Only the number of arguments is checked for these two lists; adding or removing an option
    // means changing it here.
    EXPECT_EQ(ed::reverse_arguments("/i", "/o").size(), 32u);
    EXPECT_EQ(ed::gif_to_mp4_arguments("/i", "/o").size(), 28u);
}

TEST(EditArguments, ThumbnailNamesSizesAndExportNames) {
    // Seconds are rounded to the nearest whole, with 12.5 going up to 13; negative times and NaN
    // become 0. Only mp4, in any case, gets a time in the name: gif and the unknown mov both get
    // _gif.
    EXPECT_EQ(ed::thumbnail_name("mp4", 1718000000123, 12.5), "1718000000123_13s.png");
    EXPECT_EQ(ed::thumbnail_name("MP4", 1718000000123, 12.4), "1718000000123_12s.png");
    EXPECT_EQ(ed::thumbnail_name("mp4", 1, -3), "1_0s.png");
    EXPECT_EQ(ed::thumbnail_name("mp4", 1, std::nan("")), "1_0s.png");
    EXPECT_EQ(ed::thumbnail_name("gif", 7, 3), "7_gif.png");
    EXPECT_EQ(ed::thumbnail_name("mov", 7, 3), "7_gif.png");
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // Landscape pictures get width 228 and a proportional height: 228 x 1080 / 1920 = 128.25, so
    // 128. Portrait ones get height 176: 176 x 1080 / 1920 = 99. Small pictures are enlarged, as
    // 100 x 50 shows. For 10000 x 1 the height would be about 0.02 and is raised to 1, since an
    // image needs at least one row.
    EXPECT_EQ(ed::preview_thumbnail_size(1920, 1080), (Size{228, 128}));
    EXPECT_EQ(ed::preview_thumbnail_size(1080, 1920), (Size{99, 176}));
    EXPECT_EQ(ed::preview_thumbnail_size(100, 50), (Size{228, 114}));
    EXPECT_EQ(ed::preview_thumbnail_size(10000, 1), (Size{228, 1}));

    std::tm t{};
    // tm counts years from 1900 and months from 0, so this is 16 December 2026, 01:02:03.
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 16, t.tm_hour = 1, t.tm_min = 2, t.tm_sec = 3;
    // Lets mktime find out whether summer time applies. The expected name then holds in any time
    // zone, as long as export_file_name also formats in local time.
    t.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
    EXPECT_EQ(ed::export_file_name("/x/1.gif", when), "kl_20261216010203.gif");
    // A source without an extension is exported as .mp4; otherwise the source's own extension is
    // kept.
    EXPECT_EQ(ed::export_file_name("/x/noext", when), "kl_20261216010203.mp4");
}

TEST(EditArguments, ReverseFrameBytes) {
    // 30 s of 1080p at 30 fps: 900 frames of 1920 x 1080 x 1.5 bytes.
    EXPECT_EQ(ed::reverse_frame_bytes(30, 30, 1920, 1080), 900ull * 3110400);
    EXPECT_EQ(ed::reverse_frame_bytes(0, 30, 1920, 1080), 0u);
    EXPECT_GT(ed::reverse_frame_bytes(46, 30, 1920, 1080), 0u);
    // Pins the budget between 45 s (4199040000 bytes) and 47 s (4385664000 bytes) of this video.
    // The larger figure does not fit into 32 bits, so the arithmetic must be done in 64: wrapped
    // round, it would look small and pass the limit.
    EXPECT_LT(ed::reverse_frame_bytes(45, 30, 1920, 1080), ed::kReverseFrameBudget);
    EXPECT_GT(ed::reverse_frame_bytes(47, 30, 1920, 1080), ed::kReverseFrameBudget);
}

// ---- in-process with FFmpeg -------------------------------------------------------------------

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// std::system returns a wait status, not an exit code, so it has to be unpacked. A command ended
// by a signal gives -1, which no expected code matches.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Clips made once per test program from FFmpeg's test sources: 320 x 240 at 30 fps.
struct Clips {
    fs::path folder;
    Clips() {
        // The process ID keeps test programs that run at the same time out of each other's clips.
        folder = fs::temp_directory_path() / ("kelvo-edit-clips-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        make("five_sound.mp4", 5, true);
        make("four_sound.mp4", 4, true);
        // Shorter than a second and silent, for the rounding of thumbnail times and for tests
        // where the content does not matter.
        make("half.mp4", 0.5, false);
        const std::string gif = (folder / "two.gif").string();
        EXPECT_EQ(shell(kFfmpeg.string() +
                        " -v error -y -f lavfi -i testsrc2=size=160x120:rate=10 "
                        "-t 2 " +
                        gif),
                  0);
    }
    // The object is a static inside clips(), so the folder is removed when the test program ends
    // and not after a single test.
    ~Clips() { fs::remove_all(folder); }
    // Both lavfi sources are endless, and -t before the output name limits them together. Without
    // sound neither the second input nor the audio encoder is named.
    void make(const std::string& name, double seconds, bool sound) {
        std::string cmd =
            kFfmpeg.string() + " -v error -y -f lavfi -i testsrc2=size=320x240:rate=30" +
            (sound ? " -f lavfi -i sine=frequency=440:sample_rate=44100" : "") + " -t " +
            std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p" +
            (sound ? " -c:a aac" : "") + " " + (folder / name).string();
        EXPECT_EQ(shell(cmd), 0) << cmd;
    }
    fs::path operator[](const std::string& name) const { return folder / name; }
};
// The clips are made at the first call, so tests of argument lists alone do not start FFmpeg. They
// are shared: tests copy them and must not change them in place.
const Clips& clips() {
    static Clips c;
    return c;
}

// What a shell command writes to its standard output.
std::string command_output(const std::string& cmd) {
    // Only standard output is read and the exit status is dropped, so a failing command shows up
    // as empty or unusable text, which the callers have to handle.
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    // fgets takes at most 63 characters at a time; a longer line arrives in pieces, which are
    // joined again.
    std::array<char, 64> buf{};
    std::string out;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
    return out;
}

double probe_duration(const fs::path& file) {
    // stod throws when the output is empty or no number, as for a missing or unreadable file. -1
    // then fails the caller's comparison instead of ending the test with an exception.
    try {
        return std::stod(command_output(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'"));
    } catch (...) {
        return -1;
    }
}

// The number of video frames the file holds, counted by decoding it; -1 when it cannot be read.
int probe_frames(const fs::path& file) {
    try {
        return std::stoi(
            command_output("ffprobe -v error -count_frames -select_streams v:0 "
                           "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                           file.string() + "'"));
    } catch (...) {
        return -1;
    }
}

// The status of a pipeline is that of its last command, so grep decides: any line of output means
// an audio stream. A file that ffprobe cannot read therefore also counts as having no sound.
bool has_audio(const fs::path& file) {
    return shell("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 '" +
                 file.string() + "' | grep -q .") == 0;
}

// The system's launcher, with every command it starts kept.
class CountingLauncher final : public proc::Launcher {
  public:
    // The command is noted before it is started, so attempts that fail to start are counted as
    // well. The lock covers only the list, which lets runs started from several threads go on side
    // by side.
    base::Result<std::unique_ptr<proc::Child>> spawn(const proc::Command& c) override {
        {
            std::lock_guard l(m_);
            commands_.push_back(c);
        }
        return proc::system_launcher().spawn(c);
    }
    // The FFmpeg runs other than the version probes.
    std::vector<proc::Command> runs() const {
        std::lock_guard l(m_);
        std::vector<proc::Command> out;
        // Only a command whose sole argument is -version is left out; other probes count as runs.
        // Tests compare the number before and after a call instead of expecting a fixed one.
        for (auto& c : commands_)
            if (c.args != Args{"-version"}) out.push_back(c);
        return out;
    }

  private:
    mutable std::mutex m_;
    std::vector<proc::Command> commands_;
};

// Paths are relative and include folders. They are sorted because the order of directory iteration
// is unspecified. A missing folder gives an empty list instead of an exception, so tests that need
// to know it exists must check that separately.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

struct EditApp : kelvo::fakes::InProcessApp {
    std::shared_ptr<proc::Launcher> launcher;
    // The long limit leaves room for real encoding runs. A test may hand in its own launcher; the
    // default counts and really runs the commands.
    explicit EditApp(std::shared_ptr<proc::Launcher> l = std::make_shared<CountingLauncher>())
        : InProcessApp("edit-commands", std::chrono::seconds(180)), launcher(std::move(l)) {
        auto b = builder();
        // Registered before start(), so the application's very first command already goes through
        // this launcher.
        b.manage<proc::Launcher>(launcher);
        fw::Context ctx;
        ctx.identity = {"Edit Test", "1.0.0", "com.example.edit-test"};
        ctx.windows = {kelvo::fakes::window_config("main", true)};
        start(std::move(b), std::move(ctx));
        // Listening starts before a test can call a command, so no file_saved event is missed.
        listen("main", {"file_saved"});
        set("ffmpeg_installed", true);
    }
    // Stops the application here, while launcher and the other members still exist.
    ~EditApp() { stop(); }
    // Renders saved into the recordings folder, exports into a folder of the profile (returned).
    fs::path save_automatically_into(const std::string& name) {
        set("copy_auto_save", true);
        set("manual_save", false);
        // The folder has to exist, be granted and be stored. A path that is merely stored is
        // refused with "forbidden path", as a later test shows.
        const fs::path folder = profile.root / name;
        fs::create_directories(folder);
        // As the user's choice leaves it: granted to the pages' scope, and stored.
        EXPECT_TRUE(capture_folder::grant_fs_scope(handle(), folder.string() + "/**").ok());
        set("manual_save_path", folder.string());
        return folder;
    }
    // The cast is unchecked: it holds for the default launcher, and calling it on an EditApp built
    // with another kind is undefined behaviour.
    CountingLauncher& counting() { return static_cast<CountingLauncher&>(*launcher); }
    fs::path recordings() const { return local_data() / "ScreenRecordings"; }
    // A work folder as the set-up leaves it, with the clip as record.mp4.
    fs::path work_folder(const std::string& clip, const std::string& name = "1718000000000") {
        // The clip is always placed as record.mp4, the name the commands look for. The default
        // name suits tests with one work folder; those with two must pass different ones.
        const fs::path folder = recordings() / name;
        fs::create_directories(folder / "covers");
        fs::copy_file(clips()[clip], folder / "record.mp4", fs::copy_options::overwrite_existing);
        // Only a placeholder and no real picture, there so that tests can see whether the covers
        // folder was kept or tidied away.
        std::ofstream(folder / "covers" / "cover_000.png") << "x";
        return folder;
    }
    Answer edited(const fw::Json& changes) {
        // The defaults describe an untouched copy as MP4. The empty outputPath is no usable
        // folder, so each caller has to supply one; entries in changes replace a default or add a
        // key.
        fw::Json args = {{"actionType", "copy"},  {"format", "mp4"},
                         {"startTime", 0},        {"endTime", 5},
                         {"outputPath", ""},      {"cropAdjusted", false},
                         {"playOrder", "normal"}, {"speed", 1},
                         {"loopCount", 0},        {"isInfiniteLoop", false},
                         {"resolution", "320"},   {"overlay", fw::Json::array()}};
        for (auto& [k, v] : changes.items()) args[k] = v;
        return call("edited_recording_event", args);
    }
    std::vector<std::string> saved_names() {
        std::vector<std::string> out;
        for (auto& e : events("main", "file_saved")) out.push_back(e.payload.get<std::string>());
        return out;
    }
    std::vector<std::string> toasts() {
        std::vector<std::string> out;
        for (auto& l : log.lines())
            if (l.starts_with("INFO [show_toast_window]")) out.push_back(l);
        return out;
    }
};

TEST(EditCommands, OpeningPreparesTheWorkFolderAndHandsItToThePage) {
    EditApp app;
    // The source lies in the application's own Screenshots folder; paths elsewhere are refused by
    // this command.
    const fs::path gallery = app.local_data() / "Screenshots";
    fs::create_directories(gallery);
    fs::copy_file(clips()["two.gif"], gallery / "1718000000001.gif");
    ASSERT_TRUE(
        app.call("open_recording_edit_window",
                 {{"format", "gif"}, {"realPath", (gallery / "1718000000001.gif").string()}})
            .ok);
    std::string label;
    // The window opens after the command has replied, so its label is found by polling for the
    // prefix.
    ASSERT_TRUE(wait_for([&] {
        auto l = app.labels("video_crop_window_");
        if (!l.empty()) label = l[0];
        return !label.empty();
    }));
    // The page has to listen before it reports itself loaded, since the data is sent in answer to
    // that report.
    app.listen(label, {"video_crop_data"});
    app.page_emit(label, "video_crop_window_loaded");
    ASSERT_TRUE(wait_for([&] { return !app.events(label, "video_crop_data").empty(); },
                         std::chrono::seconds(120)));
    const auto data = app.events(label, "video_crop_data")[0].payload;
    EXPECT_EQ(data["success"], true) << data.dump();
    EXPECT_EQ(data["format"], "gif");
    EXPECT_EQ(data["duration"], 2);
    EXPECT_EQ(data["width"], 160);
    EXPECT_EQ(data["height"], 120);
    const fs::path folder = data["outputPath"].get<std::string>();
    // The folder comes back with links resolved, so it is compared with the canonical form of the
    // recordings path. The GIF source has been turned into record.mp4, with twelve cover pictures
    // beside it.
    EXPECT_EQ(folder.parent_path(), fs::canonical(app.recordings()));
    EXPECT_TRUE(fs::exists(folder / "record.mp4"));
    EXPECT_EQ(listing(folder / "covers").size(), 12u);
    EXPECT_TRUE(app.log.contains("INFO [gif 编辑] 打开编辑窗口"));

    // A format it does not place: the length probe of the missing record.mp4 fails.
    ASSERT_TRUE(
        app.call("open_recording_edit_window",
                 {{"format", "GIF"}, {"realPath", (gallery / "1718000000001.gif").string()}})
            .ok);
    std::string second;
    ASSERT_TRUE(wait_for([&] {
        // The first window is still open, so the new one is recognised by its different label.
        for (auto& l : app.labels("video_crop_window_"))
            if (l != label) second = l;
        return !second.empty();
    }));
    app.listen(second, {"video_crop_data"});
    app.page_emit(second, "video_crop_window_loaded");
    ASSERT_TRUE(wait_for([&] { return !app.events(second, "video_crop_data").empty(); },
                         std::chrono::seconds(60)));
    // A failed preparation still answers the page, with the full set of fields emptied, so a page
    // waiting for the event is not left without one.
    EXPECT_EQ(app.events(second, "video_crop_data")[0].payload, (fw::Json{{"success", false},
                                                                          {"outputPath", ""},
                                                                          {"format", ""},
                                                                          {"duration", 0},
                                                                          {"width", 0},
                                                                          {"height", 0}}));
}

TEST(EditCommands, OpeningWithoutFfmpegOnlyWarns) {
    EditApp app;
    app.set("ffmpeg_installed", false);
    // The source path does not exist, yet the reply is a plain null: the missing FFmpeg is noticed
    // before the path is looked at.
    EXPECT_EQ(app.call("open_recording_edit_window", {{"format", "gif"}, {"realPath", "/x"}}).value,
              nullptr);
    // The flag records that an installation is awaited; it is read under the state's lock, which
    // lasts to the end of this statement.
    EXPECT_TRUE(app.state().lock()->awaiting_ffmpeg_install);
    EXPECT_TRUE(
        app.log.has("WARN [open_recording_edit_window] FFmpeg 未安装，gif编辑功能无法使用"));
    EXPECT_TRUE(app.labels("video_crop_window_").empty());
}

TEST(EditCommands, BoomerangOfAFiveSecondClipWithSound) {
    EditApp app;
    const fs::path folder = app.work_folder("five_sound.mp4");
    // The order is part of the test: boomerang joins record.mp4 with the file that reverse made
    // before it, and fails without it. normal has nothing to render but must be accepted.
    for (const char* order : {"normal", "reverse", "boomerang"}) {
        SCOPED_TRACE(order);
        const auto a = app.call("generate_video_play_order",
                                {{"outputPath", folder.string()}, {"playOrder", order}});
        EXPECT_TRUE(a.ok) << a.value.dump();
    }
    EXPECT_NEAR(probe_duration(folder / "record-reverse.mp4"), 5, 0.2);
    // Forward and backward together are twice the length, 5 + 5 = 10 s; the tolerance allows for
    // frame and audio packet borders.
    EXPECT_NEAR(probe_duration(folder / "record-boomerang.mp4"), 10, 0.3);
    EXPECT_TRUE(has_audio(folder / "record-boomerang.mp4"));
    EXPECT_EQ(listing(folder / "boomerang-covers").size(), 12u);
    EXPECT_TRUE(
        app.log.has("INFO [generate_boomerang_mp4] 音频流检测: 输入文件=true, 倒放文件=true"));
    EXPECT_TRUE(app.log.contains("INFO [generate_boomerang_mp4] 执行命令: ffmpeg -y -i " +
                                 folder.string() + "/record.mp4 -i "));
}

TEST(EditCommands, AClipTooLongForOneReverseRunGoesInChunks) {
    EditApp app;
    const fs::path folder = app.recordings() / "1718000000010";
    fs::create_directories(folder);
    // 6 s of 1080p: 560 MB of frames, more than one run takes.
    const std::string make = kFfmpeg.string() +
                             " -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100 -t 6 -c:v libx264 -preset "
                             "ultrafast -pix_fmt yuv420p -c:a aac " +
                             (folder / "record.mp4").string();
    ASSERT_EQ(shell(make), 0);
    // Guards the test itself: 180 frames x 3110400 bytes = 559872000. Should the limit for one run
    // be raised above that, this line fails instead of the test silently taking the short road.
    EXPECT_GT(ed::reverse_frame_bytes(6, 30, 1920, 1080), ed::kOneRunReverseBytes);
    const auto a = app.call("generate_video_play_order",
                            {{"outputPath", folder.string()}, {"playOrder", "reverse"}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    // 6 s at 30 fps are 180 frames. At 43 a piece that makes five pieces: four full ones with 172
    // frames and a last one with 8.
    EXPECT_TRUE(app.log.contains("[generate_reverse_mp4] 分段倒放: 180 帧，每段至多 43 帧"));
    EXPECT_NEAR(probe_duration(folder / "record-reverse.mp4"), 6, 0.2);
    EXPECT_TRUE(has_audio(folder / "record-reverse.mp4"));
    // The pieces and any lists of them must be gone; only the source and the result stay.
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"record-reverse.mp4", "record.mp4"}));
    // Looks for "reverse" as an argument of its own, the form of the single run. A filter graph
    // that merely contains the word would not match.
    for (auto& c : app.counting().runs())
        EXPECT_EQ(std::find(c.args.begin(), c.args.end(), "reverse"), c.args.end()) << join(c.args);
}

TEST(EditCommands, GifExportWithSpeedTrimAndInfiniteLoop) {
    EditApp app;
    const fs::path out_folder = app.save_automatically_into("exports");
    const fs::path folder = app.work_folder("four_sound.mp4");
    // At speed 2, seconds 1 to 3 of the recording become one second of GIF; the expected cut,
    // length and frame count below all follow from that.
    const auto a = app.edited({{"actionType", "export"},
                               {"format", "gif"},
                               {"outputPath", folder.string()},
                               {"startTime", 1},
                               {"endTime", 3},
                               {"speed", 2},
                               {"isInfiniteLoop", true},
                               {"loopCount", 0},
                               {"cropAdjusted", true},
                               {"resolution", "320"}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    // After an export that worked, the whole work folder is removed.
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(wait_for([&] { return !app.saved_names().empty(); }));
    const std::string thumb = app.saved_names()[0];
    ASSERT_TRUE(thumb.ends_with("_gif.png")) << thumb;
    // Cuts off the eight characters of "_gif.png". What is left is the shared stem of the
    // thumbnail and of the GIF in the recordings folder.
    const std::string stamp = thumb.substr(0, thumb.size() - 8);
    const fs::path gif = app.recordings() / (stamp + ".gif");
    EXPECT_TRUE(fs::exists(app.local_data() / "Thumbnails" / thumb));
    auto picture = kelvo::platform::read_image_file(app.local_data() / "Thumbnails" / thumb);
    ASSERT_TRUE(picture.ok());
    // The 320 x 240 video scaled to width 228: 228 x 240 / 320 = 171.
    EXPECT_EQ(picture->width, 228u);
    EXPECT_EQ(picture->height, 171u);
    const std::string line =
        "INFO [copy_video_without_crop] 执行 GIF 转换命令: ffmpeg -y -i " +
        (fs::canonical(folder.parent_path()) / folder.filename() / "record.mp4").string() +
        " -ss 0.5 -to 1.5 -vf "
        "setpts=0.500000*PTS,fps=10,scale=trunc(iw/2)*2:trunc(ih/2)*2:flags=lanczos,"
        "scale='if(gt(dar,1),320,-2)':'if(lt(dar,1),320,-2)':force_original_aspect_ratio="
        "decrease,scale=trunc(iw/2)*2:trunc(ih/2)*2 -c:v gif -preset veryfast -loop 0 -f gif ";
    // FFmpeg writes under a temporary name beside the output, which is renamed once it is done.
    const std::string partial = (app.recordings() / ("." + stamp + ".gif.")).string();
    const auto lines = app.log.lines();
    // The middle of the temporary name is not known to the test, so the line is matched by its
    // beginning and end, and exactly one such run must have been logged.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.starts_with(line) &&
                                       l.substr(line.size()).starts_with(partial) &&
                                       l.ends_with(".part");
                            }),
              1)
        << line;
    EXPECT_NEAR(probe_duration(gif), 1.0, 0.15);
    // 10 frames a second of the played GIF, whatever its speed.
    EXPECT_NEAR(probe_frames(gif), 10, 1);
    // Exported into the save folder under the time's name.
    auto exported = listing(out_folder);
    // Stops here when nothing was exported, since the next line reads the first entry.
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_TRUE(exported[0].starts_with("kl_") && exported[0].ends_with(".gif")) << exported[0];
}

TEST(EditCommands, GifsHaveTenFramesASecondAtEverySpeed) {
    const struct {
        double speed;
        // One second of recording divided by the speed: 1 / 0.5 = 2 and 1 / 2 = 0.5.
        double seconds;  // of the played GIF, from one second of the recording
    } cases[] = {{0.5, 2}, {1, 1}, {2, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        // A new application and profile for each speed, so the export folder holds exactly one
        // file.
        EditApp app;
        const fs::path out_folder = app.save_automatically_into("exports");
        const fs::path folder = app.work_folder("four_sound.mp4");
        const auto a = app.edited({{"actionType", "export"},
                                   {"format", "gif"},
                                   {"outputPath", folder.string()},
                                   {"startTime", 1},
                                   {"endTime", 2},
                                   {"speed", c.speed},
                                   {"cropAdjusted", true},
                                   {"resolution", "320"}});
        ASSERT_TRUE(a.ok) << a.value.dump();
        const auto exported = listing(out_folder);
        ASSERT_EQ(exported.size(), 1u);
        const fs::path gif = out_folder / exported[0];
        EXPECT_NEAR(probe_duration(gif), c.seconds, 0.15);
        // Half speed must give about 20 frames, normal speed 10 and double speed 5. Were the
        // frames picked before the speed change, all three would have about 10.
        EXPECT_NEAR(probe_frames(gif), 10 * c.seconds, 1);
    }
}

TEST(EditCommands, UntouchedMp4CopyPutsTheFileOnTheClipboardWithoutRendering) {
    EditApp app;
    app.set("copy_auto_save", false);
    const fs::path folder = app.work_folder("four_sound.mp4");
    // The count is taken after set-up, so that only runs caused by the edit can change it.
    const auto before = app.counting().runs().size();
    // Speed 2 and a size are not applied on this road.
    const auto a = app.edited({{"outputPath", folder.string()}, {"speed", 2}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(app.counting().runs().size(), before);
    // The clipboard refers to the recording itself in the work folder, not to a copy elsewhere.
    EXPECT_EQ(app.clipboard->files(), std::vector<fs::path>{fs::canonical(folder / "record.mp4")});
    // The covers are tidied away, but record.mp4 has to stay: the clipboard holds only its path,
    // and pasting needs the file.
    EXPECT_EQ(listing(folder), std::vector<std::string>{"record.mp4"});
    EXPECT_TRUE(app.log.has("INFO [录屏] 用户未调整裁剪点，跳过裁剪步骤，直接复制文件"));
}

TEST(EditCommands, Mp4ExportWithOverlaysKeepsSoundAndTidiesTheFolder) {
    EditApp app;
    app.set("copy_auto_save", false);
    const fs::path folder = app.work_folder("four_sound.mp4");
    fs::create_directories(folder / "overlays");
    // Overlays may come from two places: the work folder's own overlays folder and the
    // application's Assets folder. The test uses one of each.
    const fs::path sticker = app.local_data() / "Assets" / "overlays" / "s.png";
    fs::create_directories(sticker.parent_path());
    auto still = kelvo::image::Image::blank(20, 10);
    // All bytes at 255 make the picture opaque white, instead of whatever blank() leaves.
    std::fill(still.rgba.begin(), still.rgba.end(), 255);
    ASSERT_TRUE(kelvo::platform::write_image_file(folder / "overlays" / "text.png", still).ok());
    ASSERT_TRUE(kelvo::platform::write_image_file(sticker, still).ok());
    const fw::Json overlays =
        fw::Json::array({{{"path", (folder / "overlays" / "text.png").string()},
                          {"x", 10},
                          {"y", 10},
                          {"width", 40},
                          {"height", 20},
                          {"rotate", 30}},
                         {{"path", sticker.string()},
                          {"x", 100},
                          {"y", 50},
                          {"width", 20},
                          {"height", 10},
                          {"rotate", 0}}});
    // cropAdjusted stays false, so it is the overlays that force a rendering here.
    const auto a = app.edited({{"outputPath", folder.string()},
                               {"startTime", 1},
                               {"endTime", 3},
                               {"overlay", overlays},
                               {"resolution", "320"}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    // After the rendering only the result remains; the recording, the covers and the overlays are
    // gone. The count is asserted because the next lines use the first entry.
    const auto left = listing(folder);
    ASSERT_EQ(left.size(), 1u) << left.size();
    EXPECT_TRUE(left[0].ends_with(".mp4"));
    // The cut from 1 to 3 s at speed 1 leaves 2 s.
    EXPECT_NEAR(probe_duration(folder / left[0]), 2, 0.2);
    EXPECT_TRUE(has_audio(folder / left[0]));
    EXPECT_EQ(app.clipboard->files(), std::vector<fs::path>{folder / left[0]});
}

TEST(EditCommands, PathsFromPagesAreRefusedBeforeAnythingHappens) {
    EditApp app;
    const fs::path inside = app.work_folder("half.mp4");
    // Built like a real work folder, with the same name, so that its place is the only reason to
    // refuse it.
    const fs::path outside = app.profile.root / "elsewhere" / "1718000000000";
    fs::create_directories(outside / "covers");
    fs::copy_file(clips()["half.mp4"], outside / "record.mp4");
    const fs::path stray = app.profile.root / "stray.png";
    std::ofstream(stray) << "x";
    auto overlay = [](const std::string& path) {
        return fw::Json::array(
            {{{"path", path}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"rotate", 0}}});
    };
    const struct {
        const char* what;
        fw::Json changes;
        // How the error text must begin; the rest may vary with the path.
        const char* reply;
    } cases[] = {
        {"folder outside", {{"outputPath", outside.string()}}, "视频目录不存在: "},
        {"dot segments out",
         {{"outputPath", (inside / ".." / ".." / "elsewhere" / "1718000000000").string()}},
         "视频目录不存在: "},
        {"relative", {{"outputPath", "ScreenRecordings/1718000000000"}}, "视频目录不存在: "},
        {"the recordings folder", {{"outputPath", app.recordings().string()}}, "视频目录不存在: "},
        {"concat input",
         {{"outputPath", "concat:" + (inside / "record.mp4").string()}},
         "视频目录不存在: "},
        {"overlay outside",
         {{"outputPath", inside.string()}, {"overlay", overlay(stray.string())}},
         "贴纸图片不在编辑目录中: "},
        {"overlay dash",
         {{"outputPath", inside.string()}, {"overlay", overlay("-")}},
         "贴纸图片不在编辑目录中: "},
        {"overlay protocol",
         {{"outputPath", inside.string()}, {"overlay", overlay("concat:/a.png|/b.png")}},
         "贴纸图片不在编辑目录中: "},
    };
    // Taken once for all rows: none of the refusals below, including the play-order and open
    // calls, may start a run.
    const auto before = app.counting().runs().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = app.edited(c.changes);
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.value.get<std::string>().starts_with(c.reply)) << a.value.dump();
    }
    for (const char* order : {"reverse", "boomerang"}) {
        const auto a = app.call("generate_video_play_order",
                                {{"outputPath", outside.string()}, {"playOrder", order}});
        EXPECT_FALSE(a.ok);
    }
    // FFmpeg reads "-" as standard input and "concat:" as a protocol that joins files, so neither
    // is a plain file name to it. The last is an ordinary absolute path outside the application's
    // folders.
    for (const char* real : {"-", "concat:/a.mp4|/b.mp4", "/etc/passwd"}) {
        SCOPED_TRACE(real);
        const auto a =
            app.call("open_recording_edit_window", {{"format", "mp4"}, {"realPath", real}});
        EXPECT_FALSE(a.ok) << a.value.dump();
    }
    EXPECT_EQ(app.counting().runs().size(), before);
    EXPECT_TRUE(app.labels("video_crop_window_").empty());
    EXPECT_EQ(listing(outside), (std::vector<std::string>{"covers", "record.mp4"}));
    // A refused call must not tidy either: the valid folder used in the overlay rows keeps its
    // covers and recording.
    EXPECT_EQ(listing(inside),
              (std::vector<std::string>{"covers", "covers/cover_000.png", "record.mp4"}));
    EXPECT_TRUE(fs::exists(stray));
}

// Any page can write the settings store: a capture or save folder that the store names but the
// user never chose receives no export, and the edit is kept for another try.
TEST(EditCommands, StoredFoldersTheUserDidNotChooseReceiveNothing) {
    const struct {
        const char* what;
        // The setting that holds the unapproved folder; it also decides below which road is
        // switched on.
        const char* key;
        fw::Json changes;
    } cases[] = {
        {"rendered into the capture folder",
         "custom_screenshots_path",
         {{"actionType", "copy"}, {"cropAdjusted", true}}},
        {"copied into the capture folder", "custom_screenshots_path", {{"actionType", "copy"}}},
        {"exported into the save folder",
         "manual_save_path",
         {{"actionType", "export"}, {"cropAdjusted", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditApp app;
        // Automatic copying is what brings the capture folder into play, so it is on just for
        // those rows; the export row uses the save folder instead.
        app.set("copy_auto_save", std::string(c.key) == "custom_screenshots_path");
        app.set("manual_save", false);
        const fs::path outside = app.profile.root / "outside" / "folder";
        // Only stored and not granted, unlike in save_automatically_into.
        app.set(c.key, outside.string());
        const fs::path folder = app.work_folder("half.mp4");
        fw::Json changes = c.changes;
        changes["outputPath"] = folder.string();
        // The clip lasts half a second, and the default end of 5 would lie beyond it.
        changes["endTime"] = 0.5;
        const auto before = app.counting().runs().size();
        const auto a = app.edited(changes);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.value.get<std::string>().find("forbidden path"), std::string::npos)
            << a.value.dump();
        // Checks the parent, so that even creating the missing folders on the way counts as a
        // failure.
        EXPECT_FALSE(fs::exists(outside.parent_path()));
        // The export row is left out: its refusal concerns the save folder, and this test makes no
        // claim there about earlier runs or the work folder.
        if (std::string(c.key) == "custom_screenshots_path") {
            // Refused before anything ran or was tidied away.
            EXPECT_EQ(app.counting().runs().size(), before);
            EXPECT_EQ(listing(folder),
                      (std::vector<std::string>{"covers", "covers/cover_000.png", "record.mp4"}));
        }
    }
}

TEST(EditCommands, AFormatThatWouldLeadOutOfTheFolderIsRefused) {
    EditApp app;
    app.set("copy_auto_save", false);
    const fs::path folder = app.work_folder("half.mp4");
    // The format ends up in the output's file name, so a slash in it would change the folder. Even
    // "mp4/", which begins like a valid one, must be refused.
    for (const char* format : {"gif/../../../escaped", "../x", "mp4/"}) {
        SCOPED_TRACE(format);
        const auto before = app.counting().runs().size();
        const auto a = app.edited(
            {{"outputPath", folder.string()}, {"format", format}, {"cropAdjusted", true}});
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.value.get<std::string>().starts_with("裁剪视频失败: 无效的格式: "))
            << a.value.dump();
        // The refusal comes before FFmpeg starts, so there is no partial output to clean up.
        EXPECT_EQ(app.counting().runs().size(), before);
    }
    EXPECT_EQ(listing(folder),
              (std::vector<std::string>{"covers", "covers/cover_000.png", "record.mp4"}));
    EXPECT_FALSE(fs::exists(app.profile.root / "escaped"));
}

TEST(EditCommands, FailuresAreReportedAndLoseNothing) {
    EditApp app;
    app.set("copy_auto_save", false);
    // A source FFmpeg cannot read: the export fails, the work folder stays as it was.
    const fs::path folder = app.recordings() / "1718000000005";
    fs::create_directories(folder / "covers");
    // The file exists under the right name, so the checks of the path pass and the failure comes
    // from FFmpeg itself.
    std::ofstream(folder / "record.mp4") << "not a video";
    auto a = app.edited({{"outputPath", folder.string()}, {"cropAdjusted", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("裁剪视频失败: ")) << a.value.dump();
    // Nothing of the run is left, under the final name or the temporary one.
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"covers", "record.mp4"}));

    // An unknown action renders nothing.
    const fs::path good = app.work_folder("half.mp4", "1718000000006");
    const auto before = app.counting().runs().size();
    // Action names are compared exactly: "Export" with a capital is not "export". The crop flag is
    // set, so a rendering would have been due had the action been accepted.
    a = app.edited(
        {{"outputPath", good.string()}, {"actionType", "Export"}, {"cropAdjusted", true}});
    EXPECT_EQ(a.value, "未知的操作类型: Export");
    EXPECT_EQ(app.counting().runs().size(), before);

    // An export whose copy fails says so.
    app.set("manual_save", false);
    // An ordinary file where a folder is needed: nothing can be created beneath it, whatever the
    // permissions.
    const fs::path file = app.profile.root / "a-file";
    std::ofstream(file) << "x";
    app.set("manual_save_path", (file / "sub").string());
    // No crop and no overlay, so the recording is copied as it is and the copy is the step that
    // fails.
    a = app.edited({{"outputPath", good.string()}, {"actionType", "export"}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("复制文件失败: ")) << a.value.dump();

    // "boomerang" without the reverse file.
    a = app.call("generate_video_play_order",
                 {{"outputPath", good.string()}, {"playOrder", "boomerang"}});
    // good never had a reverse made for it, so there is nothing to join; the reply is the general
    // text and not FFmpeg's.
    EXPECT_EQ(a.value, "ffmpeg生成正放后倒放视频失败");
}

TEST(EditCommands, ShortClipsGetThumbnailsAndSameSecondExportsKeepBoth) {
    EditApp app;
    const fs::path out_folder = app.save_automatically_into("exports");
    // Two different work folders exported one after the other, usually within the same second, for
    // which the time-based export names would be equal.
    for (const char* name : {"1718000000007", "1718000000008"}) {
        const fs::path folder = app.work_folder("half.mp4", name);
        const auto a = app.edited(
            {{"outputPath", folder.string()}, {"actionType", "export"}, {"endTime", 0.5}});
        ASSERT_TRUE(a.ok) << a.value.dump();
    }
    // The events arrive after the replies, so both are awaited before the names are read.
    ASSERT_TRUE(wait_for([&] { return app.saved_names().size() == 2; }));
    for (auto& n : app.saved_names()) {
        // Half a second rounds up to 1, as thumbnail_name does with 12.5. A picture must exist
        // although the clip has no frame at 1 s.
        EXPECT_TRUE(n.ends_with("_1s.png")) << n;
        EXPECT_TRUE(fs::exists(app.local_data() / "Thumbnails" / n));
    }
    // Both exports are there, whether or not they fell in one second.
    EXPECT_EQ(listing(out_folder).size(), 2u);
    // The first copy gets the wanted name. The second finds it taken and adds _2 before the
    // extension, leaving the first file as it is.
    EXPECT_EQ(ed::copy_under_free_name(clips()["half.mp4"], out_folder, "kl_1.mp4").value(),
              out_folder / "kl_1.mp4");
    EXPECT_EQ(ed::copy_under_free_name(clips()["half.mp4"], out_folder, "kl_1.mp4").value(),
              out_folder / "kl_1_2.mp4");
}

TEST(EditCommands, ReverseOfAClipTooLongForMemoryIsRefused) {
    // FFmpeg answers the probe of an hour of 4K; the reverse run itself never starts.
    auto fake = std::make_shared<kelvo::fakes::FakeLauncher>([](const proc::Command& c) {
        kelvo::fakes::FakeRun r;
        if (c.args == Args{"-version"})
            r.out = "ffmpeg version 5.1.9\n";
        else if (!c.args.empty() && c.args[0] == "-hide_banner")
            r.err =
                "Input #0, mov,mp4\n  Duration: 01:00:00.00, start: 0.000000, bitrate: 1 kb/s\n"
                "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
                "yuv420p(progressive), 3840x2160 [SAR 1:1 DAR 16:9], 1 kb/s, 30 fps, 30 tbr\n",
            r.exit_code = 1;
        return r;
    });
    // With this launcher counting() must not be used; the commands are read from fake itself.
    EditApp app(fake);
    const fs::path folder = app.recordings() / "1718000000009";
    fs::create_directories(folder);
    // The content is irrelevant, since the fake answers without opening the file; it only has to
    // exist.
    std::ofstream(folder / "record.mp4") << "x";
    fs::create_directories(app.local_data() / "Sidecars");
    // The reported video has 3600 x 30 = 108000 frames of 3840 x 2160 x 1.5 = 12441600 bytes,
    // about 1.34 TB and far above the budget.
    const auto a = app.call("generate_video_play_order",
                            {{"outputPath", folder.string()}, {"playOrder", "reverse"}});
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.value.get<std::string>().starts_with("视频过长，无法生成倒放视频"))
        << a.value.dump();
    for (auto& c : fake->commands())
        EXPECT_EQ(std::find(c.args.begin(), c.args.end(), "reverse"), c.args.end());
    // Nothing may be left under the result's name, since a boomerang call would take it for a
    // finished reverse.
    EXPECT_FALSE(fs::exists(folder / "record-reverse.mp4"));
}

}  // namespace
