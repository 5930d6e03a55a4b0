/*
 * Finds the parts of a surface that no given area covers and returns them as rectangles that do
 * not overlap. The surface is cut into horizontal bands at the top and bottom edges of the areas,
 * so within a band each area either fills the full height or is absent. Each band is then swept
 * from left to right, and the stretches between areas become gaps.
 */
#include "fw/geometry.hpp"

#include <algorithm>
#include <utility>

namespace fw {

std::vector<ScreenArea> uncovered(std::uint32_t width, std::uint32_t height,
                                  std::span<const ScreenArea> areas) {
    struct Box {
        std::int64_t x0, y0, x1, y1;
    };
    const std::int64_t w = width, h = height;
    std::vector<Box> boxes;
    std::vector<std::int64_t> edges{0, h};
    for (const auto& a : areas) {
        const std::int64_t x0 = std::clamp<std::int64_t>(a.x, 0, w);
        const std::int64_t y0 = std::clamp<std::int64_t>(a.y, 0, h);
        // Widened to 64 bits before the addition, since position plus width may not fit in 32.
        const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{a.x} + a.width, 0, w);
        const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t{a.y} + a.height, 0, h);
        // Drops areas that are empty or lie wholly outside the surface.
        if (x0 >= x1 || y0 >= y1) continue;
        boxes.push_back({x0, y0, x1, y1});
        edges.push_back(y0);
        edges.push_back(y1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<ScreenArea> gaps;
    auto add = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        gaps.push_back({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                        static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
    };
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const std::int64_t y0 = edges[i], y1 = edges[i + 1];
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        for (const auto& b : boxes)
            if (b.y0 <= y0 && b.y1 >= y1) runs.emplace_back(b.x0, b.x1);
        std::sort(runs.begin(), runs.end());
        // x marks how far the band is covered. With w 100 and runs 10 to 40 and 20 to 30, the gaps
        // are 0 to 10 and 40 to 100; taking the maximum keeps the inner run from moving x back to
        // 30.
        std::int64_t x = 0;
        for (const auto& [r0, r1] : runs) {
            if (r0 > x) add(x, y0, r0, y1);
            x = std::max(x, r1);
        }
        if (x < w) add(x, y0, w, y1);
    }
    return gaps;
}

}  // namespace fw
