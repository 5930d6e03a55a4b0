// Cost of the device-frame pictures on a 3840 x 2160 monitor at scale 2: the Lanczos3 resize of
// the capture into a frame's screen area, the whole computer-frame composition (two resizes and
// two blends) and the phone frame's assembly. Baseline: copying the capture's bytes once
// (BM_CopyCapture); compare ratios, not times, on these noisy machines.
#include <benchmark/benchmark.h>

#include <cstring>

#include "image/image.hpp"
#include "utils/wrap/compose.hpp"
#include "utils/wrap/frames.hpp"

namespace {

using kelvo::image::Image;
namespace wrap = nv_screenshot_lib::utils::wrap;

// A desktop-like picture: flat areas, hard edges and a little noise.
Image desktop(std::uint32_t w, std::uint32_t h) {
    Image img = Image::blank(w, h);
    std::uint32_t state = 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            std::uint8_t* p = img.pixel(x, y);
            const bool window = (x / 480 + y / 270) % 2 == 0;
            p[0] = window ? 240 : static_cast<std::uint8_t>(x * 255 / w);
            p[1] = window ? 240 : static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>(window ? 245 : (state >> 16) & 0x3f);
            p[3] = 255;
        }
    return img;
}

// An opaque frame picture with a transparent screen area.
Image frame_picture(std::uint32_t w, std::uint32_t h, std::uint32_t hx, std::uint32_t hy,
                    std::uint32_t hw, std::uint32_t hh) {
    Image img = Image::blank(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.pixel(x, y);
            p[0] = p[1] = p[2] = 60;
            p[3] = (x >= hx && x < hx + hw && y >= hy && y < hy + hh) ? 0 : 255;
        }
    return img;
}

const Image& capture() {
    static const Image c = desktop(3840, 2160);
    return c;
}

void set_pixels(benchmark::State& state) {
    state.counters["Mpx/s"] =
        benchmark::Counter(3840.0 * 2160.0 / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CopyCapture(benchmark::State& state) {
    std::vector<std::uint8_t> out(capture().rgba.size());
    for (auto _ : state) {
        std::memcpy(out.data(), capture().rgba.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    set_pixels(state);
}

// MacBookPro13 at scale 2: 3840 x 2160 into 2878 x 1796.
void BM_Lanczos3_4KIntoScreenArea(benchmark::State& state) {
    const auto layout =
        wrap::pc_frame_layout(*wrap::find_device_frame_model("MacBookPro13.png"), 2.0);
    for (auto _ : state) {
        auto out =
            kelvo::image::resize_lanczos3(capture(), layout.screen_width, layout.screen_height);
        benchmark::DoNotOptimize(out->rgba.data());
    }
    set_pixels(state);
}

// The whole composition at scale 2, with a frame picture of 1.5 times the table's size, which
// is resized to the 3900 x 2340 canvas too.
void BM_ComputerFrame_4K(benchmark::State& state) {
    const auto layout =
        wrap::pc_frame_layout(*wrap::find_device_frame_model("MacBookPro13.png"), 2.0);
    const Image frame = frame_picture(2925, 1755, 380, 163, 2160, 1348);
    for (auto _ : state) {
        auto out = wrap::compose_pc_frame(capture(), frame, layout);
        benchmark::DoNotOptimize(out->rgba.data());
    }
    set_pixels(state);
}

// iPhone13ProMax on the 4K monitor at scale 2, from the capture to the framed picture.
void BM_PhoneFrame_4K(benchmark::State& state) {
    const auto& model = *wrap::find_device_frame_model("iPhone13ProMax.png");
    const auto layout = wrap::phone_single_layout(model, 2.0, 700, 200, 0, 0);
    const Image frame = frame_picture(1170, 2363, 69, 66, 1032, 2232);
    for (auto _ : state) {
        auto out = wrap::compose_phone_single(capture(), frame, layout);
        benchmark::DoNotOptimize(out->rgba.data());
    }
    set_pixels(state);
}

}  // namespace

BENCHMARK(BM_CopyCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lanczos3_4KIntoScreenArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputerFrame_4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhoneFrame_4K)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
