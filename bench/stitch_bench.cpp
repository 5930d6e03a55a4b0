// One long-capture stitching step, 1920 wide with 1080-row frames, onto long pictures of 1080
// (the first step), 5000, 10000 and 20000 rows, split by stage:
//   decode   reading the work picture back (a stored PNG, as a step writes it)
//   grey     luma of the frame and of the long picture's bottom band
//   detect   fixed side strips, search regions, corners and descriptors
//   match    strict matcher, geometric filter (relaxed matcher when needed), row offset
//   vote     the shift vote
//   compose  pasting the frame (the long picture moved in and grown in place; and the copying
//            form, for comparison)
//   write    encoding and writing the work picture (stored PNG): every band summed, and with
//            the checksums of the rows above the frame kept from the last write; beside them
//            the same file's bytes written from one buffer, the machine's own cost of the write
// and whole steps with the long picture (and its file's checksums) kept between steps, and
// read back from disk.
//
// In the same run, two simple baselines find the same frames' shifts: whole-row hashes, and
// the normalised cross-correlation of a band of the frame. Before the timings a table tells,
// per synthetic case, whether each method stitches it exactly (every shift right and the long
// picture pixel-identical to the page). A second table holds the stitcher's goals: 10 pairs
// per case of tables with look-alike rows at three widths, frames with noise of their own,
// shifts of 1-9 rows and of most of a view, periodic rows (exact, refused, wrong; the chained
// picture against the page; the vote's first pass alone on the same pairs), and the cost of a
// step's stitching (the whole pair, the vote, the rows) at 1080 and 20000 rows of long picture.
// Compare ratios within one run: the machine is shared.
// The goals' pairs run over pictures this project did not make as well, given with --page; a
// page of text or a table rendered by another program does, for instance:
//   pango-view --font="Monospace 10" --margin=20 -q -o services.png /etc/services
//   pango-view --font="Sans 11" --width=1280 --margin=20 -q -o gpl.png
//   /usr/share/common-licenses/GPL-3 stitch_bench [--no-exactness] [--page FILE.png ...] [benchmark
//   options]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "image/image.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "synthetic_page.hpp"
#include "utils/scrollscreen/image_stitcher/image_stitcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace st = nv_screenshot_lib::utils::scrollscreen::image_stitcher;
using image::Image;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kFrame = 1080;
constexpr std::uint32_t kStep = 300;  // rows scrolled by the step measured
const st::PrintLine kQuiet = [](std::string_view) {};

// ---- Baselines -------------------------------------------------------------------------------

// Whole-row hashes: every row that occurs once in the frame and once in the long picture's
// bottom band (as tall as the frame) votes for the shift between its two places; rows that do
// not move (fixed bars) do not vote.
std::optional<std::int32_t> row_hash_shift(const Image& a, const Image& b) {
    if (a.width != b.width || a.height < b.height || b.height == 0) return std::nullopt;
    auto hash = [](const Image& img, std::uint32_t y) {
        const std::uint8_t* p = img.pixel(0, y);
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i + 8 <= img.stride(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return h;
    };
    const std::uint32_t y0 = a.height - b.height;
    std::unordered_map<std::uint64_t, std::int64_t> in_a, in_b;  // row, -1 when repeated
    auto index = [](auto& map, std::uint64_t h, std::int64_t y) {
        auto [it, fresh] = map.emplace(h, y);
        if (!fresh) it->second = -1;
    };
    for (std::uint32_t y = y0; y < a.height; ++y) index(in_a, hash(a, y), y);
    for (std::uint32_t y = 0; y < b.height; ++y) index(in_b, hash(b, y), y);
    std::map<std::int64_t, std::uint32_t> votes;
    for (const auto& [h, yb] : in_b) {
        const auto it = in_a.find(h);
        if (yb < 0 || it == in_a.end() || it->second < 0 || yb == it->second) continue;
        ++votes[yb - it->second];
    }
    std::optional<std::int32_t> best;
    std::uint32_t most = 0;
    for (const auto& [d, n] : votes) {
        if (n > most) best = static_cast<std::int32_t>(d), most = n;
    }
    return best;
}

// Normalised cross-correlation of a 32-row band a quarter down the frame (grey) with every
// band of the long picture's bottom part; the best place other than the band's own row wins
// when it correlates above 0.9.
std::optional<std::int32_t> ncc_band_shift(const Image& a, const Image& b) {
    constexpr std::uint32_t kBand = 32;
    if (a.width != b.width || a.height < b.height || b.height < 2 * kBand) return std::nullopt;
    const std::uint32_t y0 = a.height - b.height, by = b.height / 4;
    const image::GrayImage ga = image::to_luma(a, y0, b.height);
    const image::GrayImage gb = image::to_luma(b, by, kBand);
    const std::size_t n = gb.luma.size();
    double sb = 0, sbb = 0;
    for (std::uint8_t v : gb.luma) sb += v, sbb += static_cast<double>(v) * v;
    const double var_b = sbb - sb * sb / static_cast<double>(n);
    if (var_b <= 0) return std::nullopt;
    std::optional<std::int32_t> best;
    double best_ncc = 0.9;
    for (std::uint32_t r = 0; r + kBand <= ga.height; ++r) {
        const std::int64_t d = std::int64_t{by} - (std::int64_t{y0} + r);
        if (d == 0) continue;
        const std::uint8_t* pa = ga.luma.data() + std::size_t{r} * ga.width;
        std::uint64_t sa = 0, saa = 0, sab = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sa += pa[i], saa += std::uint64_t{pa[i]} * pa[i],
                sab += std::uint64_t{pa[i]} * gb.luma[i];
        }
        const double var_a =
            static_cast<double>(saa) - double(sa) * double(sa) / static_cast<double>(n);
        if (var_a <= 0) continue;
        const double cov = static_cast<double>(sab) - double(sa) * sb / static_cast<double>(n);
        const double ncc = cov / std::sqrt(var_a * var_b);
        if (ncc > best_ncc) best_ncc = ncc, best = static_cast<std::int32_t>(d);
    }
    return best;
}

// ---- The stitcher's stages -------------------------------------------------------------------

st::GrayBand grey_band_of(const Image& a, const Image& b) {
    return st::gray_band(a, a.height > b.height ? a.height - b.height : 0);
}

// From the decoded pictures to the shift: the stitcher's first matching pass (the one that
// finds the synthetic frames' shifts) by its stages.
std::optional<std::int32_t> stitcher_shift(const Image& a, const Image& b, float scale = 1.0f) {
    const auto strips = st::detect_fixed_side_regions(scale, a, b, kQuiet);
    const auto regions =
        st::select_feature_regions(scale, grey_band_of(a, b), st::gray_band(b), strips, kQuiet);
    if (!regions) return std::nullopt;
    auto pairs = st::filter_geometric_consistency(
        st::match_features_strict(regions->features1, regions->features2, kQuiet), kQuiet);
    if (pairs.size() < 3)
        pairs = st::match_features_relaxed(regions->features1, regions->features2, kQuiet);
    return st::vote_displacement(st::offset_match_points(pairs, regions->region_offset_y, kQuiet),
                                 kQuiet);
}

// The whole stitcher on a pair (both passes), its shift read from the shift cache.
std::optional<std::int32_t> stitch_images_shift(const Image& a, const Image& b, float scale) {
    std::atomic<std::int32_t> cache{0};
    st::ImageStitcher s;
    s.frames = {a, b};
    s.scale = scale;
    if (!st::stitch_images(std::move(s), {nullptr, &cache, kQuiet})) return std::nullopt;
    return cache.load();
}

// ---- Synthetic cases -------------------------------------------------------------------------

struct StepCase {
    Image long_picture;
    Image frame;
    std::int32_t dy = 0;
    fs::path stored;  // the long picture as a stored PNG
};

const kelvo::testing::SyntheticPage& big_page() {
    static const auto page = [] {
        kelvo::testing::PageSpec spec;
        spec.width = kWidth;
        spec.content_height = 20000 + kFrame + kStep;
        spec.seed = 11;
        return kelvo::testing::make_page(spec);
    }();
    return page;
}

fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("kelvo-stitch-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

const StepCase& step_case(std::uint32_t rows) {
    static std::map<std::uint32_t, StepCase> cases;
    auto it = cases.find(rows);
    if (it != cases.end()) return it->second;
    const auto& page = big_page();
    StepCase c;
    const std::uint32_t last = rows - kFrame;
    c.long_picture = kelvo::testing::long_image(page, kFrame, last);
    c.frame = kelvo::testing::frame_at(page, kFrame, last + kStep);
    c.dy = -static_cast<std::int32_t>(last + kStep);
    c.stored = scratch() / ("long_" + std::to_string(rows) + ".png");
    if (!platform::write_png_stored(c.stored, c.long_picture)) std::abort();
    return cases.emplace(rows, std::move(c)).first->second;
}

// A long picture with spare capacity, as one grown step by step holds it.
Image with_room(const Image& image, std::uint32_t extra_rows) {
    Image copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.rgba.reserve(image.rgba.size() + std::size_t{extra_rows} * image.stride());
    copy.rgba = image.rgba;
    copy.rgba.reserve(image.rgba.size() + std::size_t{extra_rows} * image.stride());
    return copy;
}

// ---- Exactness table -------------------------------------------------------------------------

struct Scenario {
    const char* name;
    std::uint32_t width, header, footer, frame_height, count, min_step, max_step;
    float scale = 1.0f;
    bool identical = false;  // the view does not move: no method may find a shift
};

using ShiftFinder = std::function<std::optional<std::int32_t>(const Image&, const Image&, float)>;

struct Outcome {
    bool exact = false;  // every shift right (or none found where none exists) and the picture
    std::size_t right = 0, pairs = 0;
};

// A capture of the scenario's page from one seed by one method, step by step; a step whose
// shift is not found leaves the long picture as it was, as in a long capture.
Outcome capture(const Scenario& sc, std::uint64_t seed, const ShiftFinder& find) {
    kelvo::testing::PageSpec spec;
    spec.width = sc.width, spec.header = sc.header, spec.footer = sc.footer, spec.seed = seed;
    spec.content_height = sc.frame_height + sc.count * sc.max_step;
    const auto page = kelvo::testing::make_page(spec);
    Outcome out;
    if (sc.identical) {
        const Image f = kelvo::testing::frame_at(page, sc.frame_height, 0);
        out.pairs = 1;
        out.right = find(f, f, sc.scale) ? 0 : 1;
        out.exact = out.right == 1;
        return out;
    }
    const auto offsets = kelvo::testing::scroll_offsets(page, sc.frame_height, sc.count,
                                                        sc.min_step, sc.max_step, seed);
    Image long_picture = kelvo::testing::frame_at(page, sc.frame_height, 0);
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        const Image frame = kelvo::testing::frame_at(page, sc.frame_height, offsets[i]);
        const auto dy = find(long_picture, frame, sc.scale);
        if (dy == -static_cast<std::int32_t>(offsets[i])) ++out.right;
        if (!dy) continue;
        long_picture = st::compose_by_direct_shift(std::move(long_picture), frame, *dy, kQuiet);
    }
    out.pairs = offsets.size() - 1;
    out.exact = out.right == out.pairs &&
                long_picture == kelvo::testing::long_image(page, sc.frame_height, offsets.back());
    return out;
}

void print_exactness_table() {
    const Scenario scenarios[] = {
        {"1080p, header and footer, steps 100-250", 1920, 72, 36, 1080, 10, 100, 250},
        {"1080p, header and footer, steps 250-400", 1920, 72, 36, 1080, 10, 250, 400},
        {"1080p, largest steps 400-499", 1920, 72, 36, 1080, 8, 400, 499},
        {"1080p, no fixed strips, steps 100-300", 1920, 0, 0, 1080, 10, 100, 300},
        {"1080p, small steps 10-40", 1920, 72, 36, 1080, 10, 10, 40},
        {"1080p, tall header 240, steps 150-350", 1920, 240, 36, 1080, 10, 150, 350},
        {"800x600 frames, steps 60-250", 800, 48, 24, 600, 10, 60, 250},
        {"2560x1440 at scale 2, steps 200-499", 2560, 96, 48, 1440, 8, 200, 499},
        {"1080p, no movement", 1920, 72, 36, 1080, 1, 1, 1, 1.0f, true},
    };
    const std::pair<const char*, ShiftFinder> methods[] = {
        {"stitcher", [](const Image& a, const Image& b,
                        float scale) { return stitch_images_shift(a, b, scale); }},
        {"row hash", [](const Image& a, const Image& b, float) { return row_hash_shift(a, b); }},
        {"NCC band", [](const Image& a, const Image& b, float) { return ncc_band_shift(a, b); }},
    };
    constexpr std::uint64_t kSeeds[] = {1, 2, 3};
    std::printf(
        "Exact captures of synthetic pages (%zu seeds per case; a capture is exact when every\n"
        "shift is right and the long picture is pixel-identical to the page), shifts right:\n",
        std::size(kSeeds));
    std::printf("%-42s | %-18s | %-18s | %-18s\n", "case", methods[0].first, methods[1].first,
                methods[2].first);
    for (const Scenario& sc : scenarios) {
        std::printf("%-42s", sc.name);
        for (const auto& m : methods) {
            std::size_t exact = 0, right = 0, pairs = 0;
            for (std::uint64_t seed : kSeeds) {
                const Outcome o = capture(sc, seed, m.second);
                exact += o.exact, right += o.right, pairs += o.pairs;
            }
            std::printf(
                " | %-18s",
                fmt::format("{}/{} ({}/{})", exact, std::size(kSeeds), right, pairs).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // The steps measured below, one per long-picture height.
    for (std::uint32_t rows : {1080u, 5000u, 10000u, 20000u}) {
        const StepCase& c = step_case(rows);
        std::printf("%-42s", fmt::format("step onto {} rows (dy {})", rows, c.dy).c_str());
        for (const auto& m : methods) {
            const auto dy = m.second(c.long_picture, c.frame, 1.0f);
            std::printf(" | %-18s",
                        dy == c.dy ? "right" : fmt::format("wrong ({})", dy ? *dy : 0).c_str());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// ---- Goals -----------------------------------------------------------------------------------

struct GoalCase {
    const char* name;
    kelvo::testing::PageContent content;
    std::uint32_t width, frame, header, footer, min_step, max_step, noise;
    std::uint64_t seed;
};

struct Tally {
    std::size_t exact = 0, refused = 0, wrong = 0;
    bool chained = false;  // the long picture is the page (within the frames' noise)
    std::size_t vote_wrong = 0, vote_none = 0;  // the vote's first pass alone on the same pairs
};

// Same size and no channel further apart than `noise`.
bool within(const Image& a, const Image& b, std::uint32_t noise) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        if (static_cast<std::uint32_t>(std::abs(int{a.rgba[i]} - int{b.rgba[i]})) > noise)
            return false;
    }
    return true;
}

// A capture of 10 pairs as the long capture's step makes it: each frame onto the long picture
// where it lies; a refused frame leaves the picture as it was and the next one is matched
// against it.
Tally capture_pairs(const kelvo::testing::SyntheticPage& page, std::uint32_t frame,
                    std::uint32_t min_step, std::uint32_t max_step, std::uint32_t noise,
                    std::uint64_t seed) {
    constexpr std::uint32_t kPairs = 10;
    const auto offsets =
        kelvo::testing::scroll_offsets(page, frame, kPairs + 1, min_step, max_step, seed);
    auto noisy = [&](std::size_t i) {
        return kelvo::testing::frame_at(page, frame, offsets[i], {noise, seed * 1000 + i});
    };
    Image long_picture = noisy(0);
    std::uint32_t accepted = 0;
    Tally t;
    for (std::size_t i = 1; i < offsets.size(); ++i) {
        std::atomic<std::int32_t> cache{0};
        const Image next = noisy(i);
        if (const auto v = stitcher_shift(long_picture, next); !v) {
            ++t.vote_none;
        } else if (*v != -static_cast<std::int32_t>(offsets[i])) {
            ++t.vote_wrong;
        }
        if (!st::stitch_onto(long_picture, next, 1.0f, {nullptr, &cache, kQuiet})) {
            ++t.refused;
            continue;
        }
        if (cache.load() == -static_cast<std::int32_t>(offsets[i])) {
            ++t.exact;
        } else {
            ++t.wrong;
        }
        accepted = offsets[i];
    }
    t.chained = within(long_picture, kelvo::testing::long_image(page, frame, accepted), noise);
    return t;
}

Tally capture_goal(const GoalCase& g) {
    kelvo::testing::PageSpec spec;
    spec.width = g.width, spec.header = g.header, spec.footer = g.footer, spec.seed = g.seed;
    spec.content = g.content;
    spec.content_height = g.frame + 11 * g.max_step;
    return capture_pairs(kelvo::testing::make_page(spec), g.frame, g.min_step, g.max_step, g.noise,
                         g.seed);
}

void print_tally_row(const std::string& name, const Tally& t) {
    std::printf("%-50s | %5zu | %7zu | %5zu | %-8s | %zu / %zu\n", name.c_str(), t.exact, t.refused,
                t.wrong, t.chained ? "the page" : "NOT", t.vote_wrong, t.vote_none);
    std::fflush(stdout);
}

// The same pairs over a picture this program did not draw (a page rendered by another program,
// a screenshot): as it is, with noise, with shifts of 1-9 rows, and with its top and bottom rows
// standing still as a page's fixed bars do. Frames are as wide as the picture and a quarter of
// its height (at most 1080 rows); the largest step fits 11 of them in the picture.
std::size_t print_given_page(const std::string& name, const Image& picture) {
    const std::uint32_t frame = std::min(1080u, picture.height / 4);
    constexpr std::uint32_t kHeader = 60, kFooter = 30;
    if (frame < kHeader + kFooter + 100) {
        std::printf("%s: %ux%u is too short for frames of its own\n", name.c_str(), picture.width,
                    picture.height);
        return 0;
    }
    const kelvo::testing::SyntheticPage plain{Image::blank(picture.width, 0), picture,
                                              Image::blank(picture.width, 0)};
    const kelvo::testing::SyntheticPage barred{
        image::crop(picture, 0, 0, picture.width, kHeader),
        image::crop(picture, 0, kHeader, picture.width, picture.height - kHeader - kFooter),
        image::crop(picture, 0, picture.height - kFooter, picture.width, kFooter)};
    auto largest = [&](const kelvo::testing::SyntheticPage& p) {
        return std::min(400u, (p.content.height - frame) / 11);
    };
    struct Given {
        const char* what;
        const kelvo::testing::SyntheticPage& page;
        std::uint32_t min_step, max_step, noise;
    };
    const Given cases[] = {{"steps 40-400", plain, 40, largest(plain), 0},
                           {"noise +-2", plain, 40, largest(plain), 2},
                           {"shifts of 1-9 rows", plain, 1, 9, 0},
                           {"fixed bars, steps 40-400", barred, 40, largest(barred), 0}};
    std::size_t wrong = 0;
    std::uint64_t seed = 100;
    for (const Given& c : cases) {
        const Tally t = capture_pairs(c.page, frame, c.min_step, c.max_step, c.noise, seed++);
        wrong += t.wrong;
        print_tally_row(fmt::format("{}, {}", name, c.what), t);
    }
    return wrong;
}

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void print_goals(const std::vector<std::pair<std::string, Image>>& given) {
    using kelvo::testing::PageContent;
    const GoalCase cases[] = {
        {"table with look-alike rows, 800 wide", PageContent::Table, 800, 600, 48, 24, 40, 300, 0,
         1},
        {"table with look-alike rows, 1280 wide", PageContent::Table, 1280, 720, 60, 30, 40, 400, 0,
         2},
        {"table with look-alike rows, 1920 wide", PageContent::Table, 1920, 1080, 72, 36, 40, 499,
         0, 3},
        {"noise +-1 per channel", PageContent::Mixed, 1920, 1080, 72, 36, 80, 400, 1, 4},
        {"noise +-2 per channel", PageContent::Mixed, 1920, 1080, 72, 36, 80, 400, 2, 5},
        {"noise +-2 on a table", PageContent::Table, 1280, 720, 60, 30, 40, 400, 2, 6},
        {"shifts of 1-9 rows", PageContent::Mixed, 1920, 1080, 72, 36, 1, 9, 0, 7},
        {"shifts of 1-9 rows on a table", PageContent::Table, 1280, 720, 60, 30, 1, 9, 0, 8},
        {"large shifts, 600-900 of 972 rows", PageContent::Mixed, 1920, 1080, 72, 36, 600, 900, 0,
         9},
        {"periodic rows", PageContent::Periodic, 1920, 1080, 72, 36, 10, 400, 0, 10},
        {"periodic rows with noise +-2", PageContent::Periodic, 1280, 720, 60, 30, 10, 300, 2, 11},
    };
    std::printf(
        "\nGoals, 10 pairs per case (each frame onto the long picture as a step does it):\n");
    std::printf("%-50s | %5s | %7s | %5s | %-8s | %s\n", "case", "exact", "refused", "wrong",
                "chained", "the vote alone: wrong / none");
    std::size_t wrong = 0;
    for (const GoalCase& g : cases) {
        const Tally t = capture_goal(g);
        wrong += t.wrong;
        print_tally_row(g.name, t);
    }
    for (const auto& [name, picture] : given) wrong += print_given_page(name, picture);
    std::printf("%-50s | %5s | %7s | %5zu |\n", "wrong shifts reported as a success", "", "",
                wrong);

    // The cost of one step's stitching, 1920x1080 frames, at two heights of the long picture.
    std::printf(
        "\nMatch cost per step, 1920x1080 frames, median of 15 (ms; CPU of all threads"
        " beside the wall time):\n");
    std::printf("%-24s | %16s | %16s | %16s\n", "long picture", "whole pair", "vote", "rows");
    for (std::uint32_t rows : {1080u, 20000u}) {
        const StepCase& c = step_case(rows);
        std::vector<double> wall, cpu;
        for (int i = 0; i < 15; ++i) {
            Image copy = with_room(c.long_picture, kFrame);
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = cpu_ms();
            if (!st::stitch_onto(copy, c.frame, 1.0f, {nullptr, nullptr, kQuiet})) std::abort();
            cpu.push_back(cpu_ms() - c0);
            wall.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        auto both = [](auto&& fn) {
            std::vector<double> w, u;
            for (int i = 0; i < 15; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = cpu_ms();
                fn();
                u.push_back(cpu_ms() - c0);
                w.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
            }
            return fmt::format("{:.1f} ({:.1f} CPU)", median_ms(w), median_ms(u));
        };
        std::printf("%-24s | %16s | %16s | %16s\n", fmt::format("{} rows", rows).c_str(),
                    fmt::format("{:.1f} ({:.1f} CPU)", median_ms(wall), median_ms(cpu)).c_str(),
                    both([&] { (void)stitcher_shift(c.long_picture, c.frame); }).c_str(),
                    both([&] { (void)st::match_rows(c.long_picture, c.frame); }).c_str());
    }
    std::fflush(stdout);
}

// ---- Benchmarks ------------------------------------------------------------------------------

void rows_arg(benchmark::internal::Benchmark* b) {
    for (int rows : {1080, 5000, 10000, 20000}) b->Arg(rows);
    b->Unit(benchmark::kMillisecond);
}

void BM_Stage_Decode(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto image = platform::read_image_file(c.stored);
        if (!image) state.SkipWithError(image.error().c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Stage_Decode)->Apply(rows_arg);

void BM_Stage_Grey(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto g1 = grey_band_of(c.long_picture, c.frame);
        auto g2 = st::gray_band(c.frame);
        benchmark::DoNotOptimize(g1);
        benchmark::DoNotOptimize(g2);
    }
}
BENCHMARK(BM_Stage_Grey)->Apply(rows_arg);

void BM_Stage_Detect(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const auto g1 = grey_band_of(c.long_picture, c.frame);
    const auto g2 = st::gray_band(c.frame);
    for (auto _ : state) {
        const auto strips = st::detect_fixed_side_regions(1.0f, c.long_picture, c.frame, kQuiet);
        auto regions = st::select_feature_regions(1.0f, g1, g2, strips, kQuiet);
        benchmark::DoNotOptimize(regions);
    }
}
BENCHMARK(BM_Stage_Detect)->Apply(rows_arg);

st::FeatureRegions regions_of(const StepCase& c) {
    const auto strips = st::detect_fixed_side_regions(1.0f, c.long_picture, c.frame, kQuiet);
    return *st::select_feature_regions(1.0f, grey_band_of(c.long_picture, c.frame),
                                       st::gray_band(c.frame), strips, kQuiet);
}

void BM_Stage_Match(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const auto r = regions_of(c);
    for (auto _ : state) {
        auto pairs = st::filter_geometric_consistency(
            st::match_features_strict(r.features1, r.features2, kQuiet), kQuiet);
        if (pairs.size() < 3) pairs = st::match_features_relaxed(r.features1, r.features2, kQuiet);
        pairs = st::offset_match_points(pairs, r.region_offset_y, kQuiet);
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_Stage_Match)->Apply(rows_arg);

void BM_Stage_Vote(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const auto r = regions_of(c);
    const auto pairs = st::offset_match_points(
        st::filter_geometric_consistency(
            st::match_features_strict(r.features1, r.features2, kQuiet), kQuiet),
        r.region_offset_y, kQuiet);
    for (auto _ : state) {
        auto dy = st::vote_displacement(pairs, kQuiet);
        if (dy != c.dy) state.SkipWithError("wrong shift");
        benchmark::DoNotOptimize(dy);
    }
}
BENCHMARK(BM_Stage_Vote)->Apply(rows_arg);

void BM_Stage_ComposeInPlace(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Image long_picture = with_room(c.long_picture, kFrame);
        state.ResumeTiming();
        Image out = st::compose_by_direct_shift(std::move(long_picture), c.frame, c.dy, kQuiet);
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        out = Image{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Stage_ComposeInPlace)->Apply(rows_arg);

void BM_Stage_ComposeCopy(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        Image out = st::compose_by_direct_shift(c.long_picture, c.frame, c.dy, kQuiet);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Stage_ComposeCopy)->Apply(rows_arg);

void BM_Stage_Write(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const Image result = st::compose_by_direct_shift(c.long_picture, c.frame, c.dy, kQuiet);
    const fs::path out = scratch() / "screen_scroll.png";
    for (auto _ : state) {
        if (!platform::write_png_stored(out, result)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_Stage_Write)->Apply(rows_arg);

// The checksums of the long picture as its last write left them, and the rows of the step's
// result that are still the long picture's.
struct KeptWrite {
    image::StoredPngChecksums checksums;
    std::uint32_t unchanged_rows = 0;
};

KeptWrite kept_write_of(const StepCase& c) {
    KeptWrite k;
    if (!image::stored_png_parts(c.long_picture, &k.checksums)) std::abort();
    std::atomic<std::int32_t> cache{0};
    st::ImageStitcher s;
    s.frames = {c.long_picture, c.frame};
    if (!st::stitch_images(std::move(s), {nullptr, &cache, kQuiet, &k.unchanged_rows}))
        std::abort();
    return k;
}

void BM_Stage_WriteKept(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const Image result = st::compose_by_direct_shift(c.long_picture, c.frame, c.dy, kQuiet);
    const KeptWrite kept = kept_write_of(c);
    const fs::path out = scratch() / "screen_scroll.png";
    for (auto _ : state) {
        image::StoredPngChecksums checksums = kept.checksums;
        if (!platform::write_png_stored(out, result, false, &checksums, kept.unchanged_rows))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_Stage_WriteKept)->Apply(rows_arg);

// The machine's own cost of the same write: the file's bytes already encoded in one buffer and
// written the same way (a new file exchanged with the old one), one piece. Its growth with the
// height is what the kernel and the memory under it make of a larger file; the stored write's
// excess over it is ours (the layout of the pieces and the checksums still summed).
void BM_Baseline_PlainWrite(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const Image result = st::compose_by_direct_shift(c.long_picture, c.frame, c.dy, kQuiet);
    const auto encoded = image::encode_png(result, image::PngSpeed::Stored);
    if (!encoded) std::abort();
    const std::span<const std::uint8_t> whole[] = {*encoded};
    const fs::path out = scratch() / "screen_scroll.png";
    for (auto _ : state) {
        if (!platform::write_file_atomically(out, whole, {.owner_only = true, .scratch = true}))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_Baseline_PlainWrite)->Apply(rows_arg);

// Below the file system: the same number of bytes copied into memory just mapped (its pages
// met for the first time, as a new file's page cache is), then unmapped. Where this grows as
// the writes do, the growth is the memory's and not the file's.
void BM_Baseline_FreshCopy(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const Image result = st::compose_by_direct_shift(c.long_picture, c.frame, c.dy, kQuiet);
    const std::size_t size = result.rgba.size();
    for (auto _ : state) {
        void* fresh =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        std::memcpy(fresh, result.rgba.data(), size);
        benchmark::DoNotOptimize(fresh);
        ::munmap(fresh, size);
    }
}
BENCHMARK(BM_Baseline_FreshCopy)->Apply(rows_arg);

// A whole step without the capture: stitch (the long picture kept decoded from the last step)
// and write the work picture (with the checksums of the last write).
void BM_Step_KeptDecoded(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const fs::path out = scratch() / "screen_scroll.png";
    const KeptWrite kept = kept_write_of(c);
    for (auto _ : state) {
        state.PauseTiming();
        st::ImageStitcher s;
        s.frames.push_back(with_room(c.long_picture, kFrame));
        s.frames.push_back(c.frame);
        image::StoredPngChecksums checksums = kept.checksums;
        std::uint32_t unchanged = 0;
        state.ResumeTiming();
        auto result = st::stitch_images(std::move(s), {nullptr, nullptr, kQuiet, &unchanged});
        if (!result || result->height != c.long_picture.height + kStep)
            state.SkipWithError("stitch failed");
        if (!platform::write_png_stored(out, *result, false, &checksums, unchanged))
            state.SkipWithError("write failed");
        state.PauseTiming();
        result = Image{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Step_KeptDecoded)->Apply(rows_arg);

// The same, reading the work picture back from disk first.
void BM_Step_FromDisk(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    const fs::path out = scratch() / "screen_scroll.png";
    for (auto _ : state) {
        auto base = platform::read_image_file(c.stored);
        if (!base) state.SkipWithError(base.error().c_str());
        st::ImageStitcher s;
        s.frames.push_back(std::move(*base));
        s.frames.push_back(c.frame);
        auto result = st::stitch_images(std::move(s), {nullptr, nullptr, kQuiet});
        if (!result) state.SkipWithError("stitch failed");
        if (!platform::write_png_stored(out, *result)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_Step_FromDisk)->Apply(rows_arg);

// Finding one frame's shift (onto 5000 rows), from the decoded pictures to the shift.
void BM_Shift_Stitcher(benchmark::State& state) {
    const StepCase& c = step_case(5000);
    for (auto _ : state) {
        if (stitcher_shift(c.long_picture, c.frame) != c.dy) state.SkipWithError("wrong shift");
    }
}
BENCHMARK(BM_Shift_Stitcher)->Unit(benchmark::kMillisecond);

// The same by the rows alone (the check of every shift the step makes, and its second road).
void BM_Shift_Rows(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        const auto m = st::match_rows(c.long_picture, c.frame);
        if (m.verdict != st::RowMatch::Verdict::Shift || m.dy != c.dy)
            state.SkipWithError("wrong shift");
    }
}
BENCHMARK(BM_Shift_Rows)->Apply(rows_arg);

// A whole pair as the step makes it: the frame onto the long picture where it lies.
void BM_Pair_StitchOnto(benchmark::State& state) {
    const StepCase& c = step_case(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Image long_picture = with_room(c.long_picture, kFrame);
        state.ResumeTiming();
        if (!st::stitch_onto(long_picture, c.frame, 1.0f, {nullptr, nullptr, kQuiet}))
            state.SkipWithError("stitch failed");
        state.PauseTiming();
        long_picture = Image{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Pair_StitchOnto)->Apply(rows_arg);

void BM_Shift_RowHashBaseline(benchmark::State& state) {
    const StepCase& c = step_case(5000);
    for (auto _ : state) {
        if (row_hash_shift(c.long_picture, c.frame) != c.dy) state.SkipWithError("wrong shift");
    }
}
BENCHMARK(BM_Shift_RowHashBaseline)->Unit(benchmark::kMillisecond);

void BM_Shift_NccBandBaseline(benchmark::State& state) {
    const StepCase& c = step_case(5000);
    for (auto _ : state) {
        if (ncc_band_shift(c.long_picture, c.frame) != c.dy) state.SkipWithError("wrong shift");
    }
}
BENCHMARK(BM_Shift_NccBandBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // --no-exactness: the timings alone (for a profiler). --page FILE (any number of them): the
    // goals' pairs over that picture too.
    bool exactness = true;
    std::vector<std::pair<std::string, Image>> given;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--no-exactness") {
            exactness = false;
        } else if (a == "--page" && i + 1 < argc) {
            const fs::path file = argv[++i];
            auto read = platform::read_image_file(file);
            if (!read.ok()) {
                std::fprintf(stderr, "stitch_bench: %s\n", read.error().c_str());
                return 2;
            }
            given.emplace_back(file.filename().string(), std::move(*read));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (exactness) {
        print_exactness_table();
        print_goals(given);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
