#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fw {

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
std::vector<ScreenArea> uncovered(std::uint32_t width, std::uint32_t height,
                                  std::span<const ScreenArea> areas);

// A monitor as the window layer sees it.
struct MonitorInfo {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

}  // namespace fw
