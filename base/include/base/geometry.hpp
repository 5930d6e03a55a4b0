#pragma once
// Positions, sizes and rectangles of the screen, in device (physical) or logical pixels.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace base {

// Physical pixels are device pixels; logical pixels are physical divided by the scale factor.
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPositionF {
    double x = 0, y = 0;
};
struct LogicalPosition {
    double x = 0, y = 0;
};
struct LogicalSize {
    double width = 0, height = 0;
};

// A rectangle of the screen in device pixels.
struct ScreenArea {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const ScreenArea&) const = default;
};

// The parts of a width by height picture that none of the areas (in the picture's coordinates,
// clipped to it) covers, as disjoint rectangles: bands between the areas' top and bottom edges,
// and in each band the runs that no area spanning it covers.
inline std::vector<ScreenArea> uncovered(std::uint32_t width, std::uint32_t height,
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
        const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t{a.x} + a.width, 0, w);
        const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t{a.y} + a.height, 0, h);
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
        std::int64_t x = 0;
        for (const auto& [r0, r1] : runs) {
            if (r0 > x) add(x, y0, r0, y1);
            x = std::max(x, r1);
        }
        if (x < w) add(x, y0, w, y1);
    }
    return gaps;
}

// The parts of `area` that none of `minus` covers, as disjoint rectangles in the same
// coordinates as `area` (see uncovered).
inline std::vector<ScreenArea> difference(const ScreenArea& area,
                                          std::span<const ScreenArea> minus) {
    std::vector<ScreenArea> within;
    within.reserve(minus.size());
    for (const auto& m : minus)
        within.push_back({static_cast<std::int32_t>(std::int64_t{m.x} - area.x),
                          static_cast<std::int32_t>(std::int64_t{m.y} - area.y), m.width,
                          m.height});
    std::vector<ScreenArea> parts;
    if (area.width == 0 || area.height == 0) return parts;
    for (const auto& g : uncovered(area.width, area.height, within))
        parts.push_back({static_cast<std::int32_t>(std::int64_t{g.x} + area.x),
                         static_cast<std::int32_t>(std::int64_t{g.y} + area.y), g.width, g.height});
    return parts;
}

// A monitor as the window layer sees it.
struct MonitorInfo {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

}  // namespace base
