#pragma once
#include <cstdint>
#include <string>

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

// A monitor as the window layer sees it.
struct MonitorInfo {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

}  // namespace fw
