#pragma once
// Monitors and the cursor as the display server reports them. Coordinates and sizes are
// physical pixels of the virtual desktop, whose origin is the top-left corner of the primary
// monitor; monitors left of or above it have negative coordinates.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"

namespace kelvo::platform {

// One monitor as enumerated. Every property can be missing on its own (a monitor that went away
// while it was read); the name is an error only when not even a fallback could be formed.
struct Monitor {
    // The system's own identifier of the monitor (on X11 the atom of its RandR name).
    std::uint64_t handle = 0;
    base::Result<std::string> name = std::string();
    std::optional<std::int32_t> x, y;
    std::optional<std::uint32_t> width, height;
    std::optional<float> scale_factor;
};

class MonitorProvider {
  public:
    virtual ~MonitorProvider() = default;
    // Every monitor in the system's enumeration order.
    virtual base::Result<std::vector<Monitor>> monitors() = 0;
    // The monitor that contains the point (right and bottom edges excluded); an error when none
    // does. No fallback to a nearest or primary monitor.
    virtual base::Result<Monitor> monitor_at(std::int32_t x, std::int32_t y) = 0;
    // Physical pixels of the virtual desktop.
    virtual base::Result<base::PhysicalPositionF> cursor_position() = 0;
};

// XRandR 1.5 monitors (so layouts set with `xrandr --setmonitor` count) on a connection of its
// own; when RandR lists none, the root window is the one monitor. The name is the EDID product
// name of the monitor's first output that has one, else the RandR monitor name ("Unknown
// Monitor <root window>" for the root window). The scale is Xft.dpi / 96 when the resource database
// sets Xft.dpi, else 1. Thread-safe; each call asks the server afresh.
std::unique_ptr<MonitorProvider> x11_monitor_provider();

// The display product name (descriptor 0xFC) of an EDID block, without its padding; none when the
// block is not an EDID or has no such descriptor.
[[nodiscard]] std::optional<std::string> edid_product_name(const std::uint8_t* data,
                                                           std::size_t size);

}  // namespace kelvo::platform
