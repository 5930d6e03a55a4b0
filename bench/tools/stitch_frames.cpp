// Stitches PNG frames into one long picture the way a long capture does, one frame at a time
// onto the picture built so far, and tells each frame's shift and time. For reviewing the
// stitcher on real frames and for timing it from outside.
//
//   kelvo_stitch_frames [--scale S] [--quiet] -o OUT.png FRAME.png...
//   kelvo_stitch_frames --make-frames DIR [--width W] [--frame-height H] [--count N]
//                       [--min-step A] [--max-step B] [--seed N] [--content C] [--noise A]
//
// The second form writes frames of the synthetic test page (frame_000.png ...), the picture
// their stitch must give (expected.png; within the noise when frames carry some) and the true
// shifts (shifts.txt, one "dy" per pair). --content: 0 mixed, 1 a table of look-alike rows,
// 2 periodic rows; --noise: each frame's channels moved by up to A levels.
//
// Exit status: 0 done; 1 a frame could not be read or stitched, or the output not written;
// 2 wrong arguments.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "synthetic_page.hpp"
#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace st = nv_screenshot_lib::utils::scrollscreen::image_stitcher;

int usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: kelvo_stitch_frames [--scale S] [--quiet] -o OUT.png FRAME.png...\n"
                 "       kelvo_stitch_frames --make-frames DIR [--width W] [--frame-height H] "
                 "[--count N] [--min-step A] [--max-step B] [--seed N] [--content C] "
                 "[--noise A]\n",
                 why);
    return 2;
}

bool read_number(std::string_view text, unsigned long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const std::string s(text);
    out = std::strtoull(s.c_str(), &end, 10);
    return *end == '\0' && s[0] != '-';
}

int make_frames(const fs::path& dir,
                const std::vector<std::pair<std::string, unsigned long long>>& opts) {
    kelvo::testing::PageSpec spec;
    std::uint32_t frame_height = 1080, count = 8, min_step = 120, max_step = 480, noise = 0;
    for (const auto& [name, value] : opts) {
        const auto v = static_cast<std::uint32_t>(value);
        if (name == "--width")
            spec.width = v;
        else if (name == "--frame-height")
            frame_height = v;
        else if (name == "--count")
            count = v;
        else if (name == "--min-step")
            min_step = v;
        else if (name == "--max-step")
            max_step = v;
        else if (name == "--seed")
            spec.seed = value;
        else if (name == "--noise")
            noise = v;
        else if (name == "--content" && v <= 2)
            spec.content = static_cast<kelvo::testing::PageContent>(v);
        else
            return usage(fmt::format("unknown option {}", name).c_str());
    }
    if (spec.width < 8 || frame_height <= spec.header + spec.footer || count < 1 || min_step < 1 ||
        max_step < min_step) {
        return usage("the page does not fit these numbers");
    }
    spec.content_height = frame_height + count * max_step;
    const auto page = kelvo::testing::make_page(spec);
    const auto offsets =
        kelvo::testing::scroll_offsets(page, frame_height, count, min_step, max_step, spec.seed);
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string shifts;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const auto path = dir / fmt::format("frame_{:03}.png", i);
        auto st = platform::write_image_file(
            path, kelvo::testing::frame_at(page, frame_height, offsets[i], {noise, spec.seed + i}),
            image::PngSpeed::Fast);
        if (!st) {
            std::fprintf(stderr, "%s\n", st.error().c_str());
            return 1;
        }
        if (i > 0) shifts += fmt::format("{}\n", -static_cast<std::int64_t>(offsets[i]));
    }
    auto st = platform::write_image_file(
        dir / "expected.png", kelvo::testing::long_image(page, frame_height, offsets.back()),
        image::PngSpeed::Fast);
    if (st)
        st = platform::write_file(
            dir / "shifts.txt",
            {reinterpret_cast<const std::uint8_t*>(shifts.data()), shifts.size()});
    if (!st) {
        std::fprintf(stderr, "%s\n", st.error().c_str());
        return 1;
    }
    std::printf("%zu frames in %s\n", offsets.size(), dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--make-frames") {
        if (args.size() < 2 || args.size() % 2 != 0)
            return usage("--make-frames needs a folder and option values");
        std::vector<std::pair<std::string, unsigned long long>> opts;
        for (std::size_t i = 2; i + 1 < args.size(); i += 2) {
            unsigned long long v = 0;
            if (!read_number(args[i + 1], v))
                return usage(fmt::format("{} needs a number", args[i]).c_str());
            opts.emplace_back(args[i], v);
        }
        return make_frames(args[1], opts);
    }

    float scale = 1.0f;
    bool quiet = false;
    fs::path out;
    std::vector<fs::path> frames;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--scale" && i + 1 < args.size()) {
            char* end = nullptr;
            scale = std::strtof(args[++i].c_str(), &end);
            if (*end != '\0') return usage("--scale needs a number");
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "-o" && i + 1 < args.size()) {
            out = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return usage(fmt::format("unknown option {}", a).c_str());
        } else {
            frames.emplace_back(a);
        }
    }
    if (out.empty() || frames.empty()) return usage("an output and at least one frame are needed");

    std::atomic<bool> stop{false};
    std::atomic<std::int32_t> cache{0};
    st::StitchEnvironment env{&stop, &cache, {}};
    if (quiet) env.print = [](std::string_view) {};

    using Clock = std::chrono::steady_clock;
    image::Image long_picture;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto frame = platform::read_image_file(frames[i]);
        if (!frame) {
            std::fprintf(stderr, "%s: %s\n", frames[i].c_str(), frame.error().c_str());
            return 1;
        }
        if (i == 0) {
            long_picture = std::move(*frame);
            continue;
        }
        const bool matched =
            frame->width == long_picture.width && frame->height > 0 && long_picture.height > 0;
        const auto t0 = Clock::now();
        st::ImageStitcher stitcher;
        stitcher.scale = scale;
        stitcher.frames.push_back(std::move(long_picture));
        stitcher.frames.push_back(std::move(*frame));
        auto result = st::stitch_images(std::move(stitcher), env);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!result) {
            std::fprintf(stderr, "%s: %s\n", frames[i].c_str(), result.error().c_str());
            return 1;
        }
        long_picture = std::move(*result);
        const std::string shift = matched ? fmt::format("dy={}", cache.load()) : "not matched";
        std::fprintf(stderr, "frame %zu: %s, %ux%u, %.1f ms\n", i, shift.c_str(),
                     long_picture.width, long_picture.height, ms);
    }
    auto written = platform::write_image_file(out, long_picture, image::PngSpeed::Fast);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
