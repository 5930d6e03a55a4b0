/*
 * Builds test pictures in memory, compares two of them channel by channel, and moves raw bytes to
 * and from files in a folder that lasts as long as its object. Pictures are four bytes per pixel,
 * red, green, blue, alpha.
 */
#pragma once
// Pictures and folders the image tests share.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace kelvo::testing {

// A deterministic picture with smooth areas, hard edges and noise: what resampling and
// compression find hard. Alpha 255 when `opaque`, else a diagonal alpha ramp.
inline image::Image pattern_image(std::uint32_t w, std::uint32_t h, bool opaque = true,
                                  std::uint32_t seed = 1) {
    image::Image img = image::Image::blank(w, h);
    // Unsigned arithmetic wraps by definition, so a seed gives the same noise on every platform.
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            std::uint8_t* p = img.pixel(x, y);
            const bool block = ((x / 7) + (y / 5)) % 3 == 0;
            // Blocks are 7 by 5 pixels, every third one flat: x = 0 and x = 21 in the top row fall
            // in one, x = 7 does not. The max() keeps a picture one pixel wide from dividing by
            // zero.
            p[0] = static_cast<std::uint8_t>(block ? 250 : (x * 255) / std::max(1u, w - 1));
            p[1] = static_cast<std::uint8_t>((y * 255) / std::max(1u, h - 1));
            // The low bits of such a generator repeat quickly, so the noise comes from bits 16 to
            // 23.
            p[2] = static_cast<std::uint8_t>(block ? 10 : (state >> 16) & 0xFF);
            p[3] =
                opaque ? 255 : static_cast<std::uint8_t>(((x + y) * 255) / std::max(1u, w + h - 2));
        }
    }
    return img;
}

inline image::Image solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b, std::uint8_t a) {
    image::Image img = image::Image::blank(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = r;
        img.rgba[i + 1] = g;
        img.rgba[i + 2] = b;
        img.rgba[i + 3] = a;
    }
    return img;
}

// Largest difference of any channel of any pixel; -1 when the sizes differ.
inline int max_channel_difference(const image::Image& a, const image::Image& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return -1;
    int worst = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    }
    return worst;
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string.
        std::string templ =
            (std::filesystem::temp_directory_path() / "kelvo-platform-test-XXXXXX").string();
        path_ = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        // With an error code remove_all reports failure instead of throwing, which in a destructor
        // would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty vector, just like an empty file.
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kelvo::testing
