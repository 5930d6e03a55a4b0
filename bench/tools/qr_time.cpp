// The QR decoder's own time on a region of a picture, for the capture's whole-program benchmark
// (overlay_bench.py): the region is decoded from the PNG, cut and turned into luminance once,
// then zxing-cpp reads it with the hints the program gives, RUNS times.
//
//   kelvo_qr_time PICTURE.png X Y WIDTH HEIGHT RUNS
//   -> "<median ms> <codes found>", exit 0; exit 1 with the reason on standard error.
//
// With RUNS "-" it reads once to warm up, prints "ready", then reads once for each line on its
// standard input and prints "<ms> <codes found>" for it, until the input ends: the benchmark
// times the program's command and this reading alternately, in the same moments.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.hpp"

namespace image = kelvo::image;

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s PICTURE.png X Y WIDTH HEIGHT RUNS\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    auto picture = image::decode_image(bytes);
    if (!picture) {
        std::fprintf(stderr, "%s: %s\n", argv[1], picture.error().c_str());
        return 1;
    }
    const auto number = [&](int i) {
        return static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
    };
    const std::uint32_t x = number(2), y = number(3), width = number(4), height = number(5);
    const bool on_request = std::string_view(argv[6]) == "-";
    const int runs = on_request ? 1 : std::max(1, std::atoi(argv[6]));
    if (x >= picture->width || y >= picture->height) {
        std::fprintf(stderr, "the region starts outside the %ux%u picture\n", picture->width,
                     picture->height);
        return 1;
    }
    const auto luma = image::to_luma(image::crop(*picture, x, y, width, height));
    const ZXing::ImageView view(luma.luma.data(), static_cast<int>(luma.width),
                                static_cast<int>(luma.height), ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    std::size_t found = 0;
    const auto timed_read = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        found = ZXing::ReadBarcodes(view, hints).size();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
            .count();
    };
    if (on_request) {
        timed_read();
        std::printf("ready\n");
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
            const double ms = timed_read();
            std::printf("%.1f %zu\n", ms, found);
            std::fflush(stdout);
        }
        return 0;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(timed_read());
    std::sort(times.begin(), times.end());
    std::printf("%.1f %zu\n", times[times.size() / 2], found);
    return 0;
}
