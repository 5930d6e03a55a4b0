// Cost of the capture road's platform steps on desktop-like content: capture (XShm), PNG
// encoding of the background, decoding it again for a crop, crop and encode, QR reading of a
// selection, Lanczos3 of a 4K frame.
//
// Two private Xvfb servers (1920x1080 and 4480x1440, the second the size of a 1080p monitor
// beside a 1440p one) show a synthetic desktop. Baseline: copying the frame's bytes once
// (BM_CopyFrame); compare ratios, not times, on these noisy machines. The program's own road
// (the screen copied inside the server, read back, written as a stored PNG) is timed end to end
// by capture_bench.py against the goal of 60 ms at 4480x1440.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>

#include "image/image.hpp"
#include "image/qr.hpp"
#include "platform/image_files.hpp"
#include "platform/screen_capture.hpp"
#include "support/images.hpp"
#include "support/x_server.hpp"

namespace {

using namespace kelvo::image;
using namespace kelvo::platform;
using kelvo::testing::TestWindow;
using kelvo::testing::TestWindowSpec;
using kelvo::testing::XServer;

// A desktop: smooth wallpaper, light windows with lines of dark glyph-like marks, one photo.
Image synthetic_desktop(std::uint32_t w, std::uint32_t h) {
    Image img = Image::blank(w, h);
    // The fixed seed makes the same picture in each run, so encoded sizes and times compare
    // between runs. The multiplier steps wrap modulo 2^32 by unsigned arithmetic, and the shift
    // drops the lowest bits, which repeat after short periods in such a generator.
    std::uint32_t state = 99;
    auto rnd = [&] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            // Each ramp keeps its sum below 256, so the casts lose nothing: red runs from 40 to 99
            // because x * 60 / w stops at 59. Alpha is set here once; the windows and photos drawn
            // later leave it at 255.
            p[0] = static_cast<std::uint8_t>(40 + x * 60 / w);
            p[1] = static_cast<std::uint8_t>(70 + y * 80 / h);
            p[2] = static_cast<std::uint8_t>(150 + (x + y) * 50 / (w + h));
            p[3] = 255;
        }
    }
    // Windows are 900 wide at a pitch of 1000, and one is drawn only when it ends before the right
    // edge. Width 1920 gives one, 3840 three and 4480 four. The fourth has wy = 200 and height h -
    // 200, so it ends exactly at the last row; a fifth would start 40 rows lower and write past
    // the picture.
    for (std::uint32_t wx = 60; wx + 900 < w; wx += 1000) {
        const std::uint32_t wy = 80 + (wx / 1000) * 40, ww = 900, wh = h - 200;
        for (std::uint32_t y = wy; y < wy + wh; ++y) {
            for (std::uint32_t x = wx; x < wx + ww; ++x) {
                std::uint8_t* p = img.pixel(x, y);
                const bool title = y < wy + 32;
                // Text lines repeat every 22 rows with 14 inked, and cells every 9 columns with 6
                // inked; every eleventh cell along a line stays blank like a word gap. The
                // generator advances only for pixels that pass the earlier tests, so reordering
                // the conditions changes the picture and the PNG sizes.
                const bool glyph = !title && (y - wy) % 22 < 14 && (x - wx) % 9 < 6 &&
                                   ((x - wx) / 9 + (y - wy) / 22) % 11 != 0 && rnd() % 3 != 0;
                const std::uint8_t v = title ? 230 : glyph ? 30 : 250;
                p[0] = p[1] = p[2] = v;
            }
        }
        // A photo in the window: smooth colours with fine noise.
        for (std::uint32_t y = wy + 300; y < std::min(wy + 700, h); ++y) {
            for (std::uint32_t x = wx + 100; x < wx + 700; ++x) {
                std::uint8_t* p = img.pixel(x, y);
                // The noise is at most 23 and the largest base is 199, so the sum stays at 222 or
                // less and does not wrap.
                const std::uint32_t n = rnd() % 24;
                p[0] = static_cast<std::uint8_t>(((x * 3 + y) % 200) + n);
                p[1] = static_cast<std::uint8_t>(((y * 2) % 180) + n);
                p[2] = static_cast<std::uint8_t>(((x + y * 5) % 160) + n);
            }
        }
    }
    return img;
}

// Members are destroyed in reverse order, so the capturer and the window go before the server they
// are connected to. Keep the server first.
struct Screen {
    std::unique_ptr<XServer> server;
    std::unique_ptr<TestWindow> desktop;
    std::unique_ptr<ScreenCapturer> capturer;
};

// Builds the server, window and capturer for one size on first use and hands back the same set
// afterwards. The library may call a benchmark function several times while it settles the
// iteration count, and this keeps those calls from starting new servers. References stay valid
// because a map does not move its elements when others are added.
Screen& screen(std::uint32_t w, std::uint32_t h) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, Screen> screens;
    Screen& s = screens[{w, h}];
    if (s.server) return s;
    auto server = XServer::start({.width = w, .height = h, .depth = 24});
    if (!server) {
        fprintf(stderr, "Xvfb: %s\n", server.error().c_str());
        std::abort();
    }
    s.server = std::move(*server);
    const Image content = synthetic_desktop(w, h);
    TestWindowSpec spec{.x = 0, .y = 0, .width = w, .height = h, .override_redirect = true};
    spec.pixels.reserve(std::size_t{w} * h * 3);
    // The window takes three bytes per pixel, so the alpha byte of each group of four is left out.
    for (std::size_t i = 0; i < content.rgba.size(); i += 4) {
        spec.pixels.insert(spec.pixels.end(), content.rgba.begin() + i,
                           content.rgba.begin() + i + 3);
    }
    s.desktop = std::make_unique<TestWindow>(*s.server, spec);
    // A capture taken before the window is on screen would not show the drawn desktop.
    XServer::wait_until([&] { return s.desktop->viewable(); });
    auto capturer = ScreenCapturer::open(s.server->display());
    if (!capturer) {
        fprintf(stderr, "capture: %s\n", capturer.error().c_str());
        std::abort();
    }
    s.capturer = std::move(*capturer);
    return s;
}

// Keeps one captured frame per size, shared by the benchmarks that need an input but do not time
// the capture. Call it before the timed loop, since the first call may also start a server.
const Image& captured(std::uint32_t w, std::uint32_t h) {
    static std::map<std::pair<std::uint32_t, std::uint32_t>, Image> frames;
    Image& f = frames[{w, h}];
    if (f.empty()) f = *screen(w, h).capturer->capture_desktop();
    return f;
}

void set_pixels(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    // The items are pixels. Widening before the multiplication matters: 4480x1440 is 6451200
    // pixels, so a 32-bit product would overflow after 665 iterations.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * w * h);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

void BM_CopyFrame(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const Image& frame = captured(w, h);
    for (auto _ : state) {
        // Allocation, zero fill and release of the buffer fall inside the timed body, so they are
        // part of the baseline that the ratios refer to.
        std::vector<std::uint8_t> copy(frame.rgba.size());
        std::memcpy(copy.data(), frame.rgba.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    set_pixels(state, w, h);
}

void BM_Capture(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    Screen& s = screen(w, h);
    for (auto _ : state) {
        auto img = s.capturer->capture({0, 0, w, h});
        benchmark::DoNotOptimize(img->rgba.data());
    }
    // A run that did not use shared memory is reported as an error, so its time cannot pass for
    // the XShm cost.
    if (!s.capturer->uses_shm()) state.SkipWithError("captured without shared memory");
    set_pixels(state, w, h);
}

void BM_EncodePng(benchmark::State& state, std::uint32_t w, std::uint32_t h, PngSpeed speed) {
    const Image& frame = captured(w, h);
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = encode_png(frame, speed);
        size = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    // A plain value, not a rate: the bytes of the last encoding, shown beside the time so that
    // speed can be weighed against size.
    state.counters["png_bytes"] = static_cast<double>(size);
    set_pixels(state, w, h);
}

void BM_CaptureAndFastEncode(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    Screen& s = screen(w, h);
    for (auto _ : state) {
        auto img = s.capturer->capture_desktop();
        auto png = encode_png(*img, PngSpeed::Fast);
        benchmark::DoNotOptimize(png->data());
    }
    set_pixels(state, w, h);
}

void BM_DecodePng(benchmark::State& state, std::uint32_t w, std::uint32_t h, PngSpeed speed) {
    // Encoded outside the loop; the speed selects only what kind of PNG the decoder is given.
    const auto png = *encode_png(captured(w, h), speed);
    for (auto _ : state) {
        auto img = decode_image(png);
        benchmark::DoNotOptimize(img->rgba.data());
    }
    set_pixels(state, w, h);
}

void BM_CropAndEncode(benchmark::State& state, PngSpeed speed) {
    const Image& frame = captured(4480, 1440);
    for (auto _ : state) {
        // The cut spans columns 1500 to 3419 and rows 200 to 1279, inside the frame, and takes in
        // parts of three windows with their photos and the wallpaper between them.
        const Image cut = crop(frame, 1500, 200, 1920, 1080);
        auto png = encode_png(cut, speed);
        benchmark::DoNotOptimize(png->data());
    }
    set_pixels(state, 1920, 1080);
}

void BM_QrDecode(benchmark::State& state) {
    // A copy of its own, because the code is pasted into it and the shared frame must stay
    // unchanged for the other benchmarks.
    Image region = crop(captured(4480, 1440), 0, 0, 1920, 1080);
    kelvo::testing::TempDir dir;
    if (kelvo::testing::run_program({"qrencode", "-s", "6", "-o", (dir / "qr.png").string(),
                                     "https://example.com/benchmark"}) == 0) {
        // This place lies over the photo of the second window, so the reader has to find the code
        // amid noisy colours.
        overlay(region, *read_image_file(dir / "qr.png"), 1300, 500);
    } else {
        // An error set before the loop keeps its body from running.
        state.SkipWithError("qrencode is missing");
    }
    for (auto _ : state) {
        // The luma conversion is timed together with the reading.
        auto codes = decode_qr_codes(to_luma(region));
        if (!codes || codes->size() != 1) state.SkipWithError("the code was not found");
        benchmark::DoNotOptimize(codes->data());
    }
    set_pixels(state, 1920, 1080);
}

void BM_Lanczos3_4KToFullHd(benchmark::State& state) {
    // Drawn directly, so this benchmark needs no X server.
    const Image frame = synthetic_desktop(3840, 2160);
    for (auto _ : state) {
        auto out = resize_lanczos3(frame, 1920, 1080);
        benchmark::DoNotOptimize(out->rgba.data());
    }
    // Counts source pixels, not the quarter as many that come out.
    set_pixels(state, 3840, 2160);
}

}  // namespace

// The first argument after the function becomes the name's suffix, as in BM_Capture/1920x1080. The
// last statement has no semicolon because the place of use supplies it.
#define SIZES(fn)                                                                \
    BENCHMARK_CAPTURE(fn, 1920x1080, 1920, 1080)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, 4480x1440, 4480, 1440)->Unit(benchmark::kMillisecond)

SIZES(BM_CopyFrame);
SIZES(BM_Capture);
// Takes the enumerator and the label separately, since the label is pasted into names such as
// fast_1920x1080.
#define ENCODE_SIZES(speed, name)                                                  \
    BENCHMARK_CAPTURE(BM_EncodePng, name##_1920x1080, 1920, 1080, PngSpeed::speed) \
        ->Unit(benchmark::kMillisecond);                                           \
    BENCHMARK_CAPTURE(BM_EncodePng, name##_4480x1440, 4480, 1440, PngSpeed::speed) \
        ->Unit(benchmark::kMillisecond)

ENCODE_SIZES(Fast, fast);
ENCODE_SIZES(Stored, stored);
ENCODE_SIZES(Default, default);
SIZES(BM_CaptureAndFastEncode);
BENCHMARK_CAPTURE(BM_DecodePng, fast_4480x1440, 4480, 1440, PngSpeed::Fast)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePng, stored_4480x1440, 4480, 1440, PngSpeed::Stored)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePng, default_4480x1440, 4480, 1440, PngSpeed::Default)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CropAndEncode, fast, PngSpeed::Fast)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CropAndEncode, default, PngSpeed::Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QrDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos3_4KToFullHd)->Unit(benchmark::kMillisecond);

// Servers start when a benchmark first asks for a screen, so a filter that selects only the
// Lanczos3 case starts none.
BENCHMARK_MAIN();
