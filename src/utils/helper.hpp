#pragma once
// The monitor layout as every feature sees it: stable monitor ids, the bounding box of the
// virtual desktop, the main scale factor and the monitor at a point or under the cursor. All
// values are physical pixels. Nothing is cached: every call asks the display server afresh, so
// callers that need one consistent picture call get_all_monitors once and use its lists.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "platform/monitors.hpp"
#include "platform/process.hpp"

namespace nv_screenshot_lib::utils::helper {

using Monitor = kelvo::platform::Monitor;

struct MonitorLayout {
    std::vector<Monitor> monitors;         // enumeration order
    std::vector<std::string> monitor_ids;  // same order
    std::int32_t x = 0, y = 0;             // smallest left and top edges
    std::int32_t width = 1920, height = 1080;
    double main_scale_factor = 1.0;  // of the monitor whose top-left corner is (0, 0)
};

struct MonitorAtPoint {
    double scale_factor = 1.0;
    std::int32_t x = 0, y = 0;  // the monitor's top-left corner
    std::string id = "default";
};

// The monitors and the cursor that one application sees. The program runs with the X server's;
// an application that manages a MonitorService (a test's fake) sees that one instead.
struct MonitorService {
    std::shared_ptr<kelvo::platform::MonitorProvider> provider;
};
// The application's provider, held: work on another thread keeps it for as long as it runs.
std::shared_ptr<kelvo::platform::MonitorProvider> monitor_provider(const fw::AppHandle& app);

// Lower-case hex MD5 of the name without its blanks (U+0020 only) followed by x, y, width and
// height in decimal (unreadable ones as 0). Fails only when the name cannot be read.
base::Result<std::string> monitor_id(const Monitor& monitor);

// Every monitor with its id and the bounding box; 1920 x 1080 at (0, 0) with scale 1 when none
// is found. is_setup only prefixes the log lines with "[Setup] ". Fails only through monitor_id.
base::Result<MonitorLayout> get_all_monitors(kelvo::platform::MonitorProvider& monitors,
                                             bool is_setup);
base::Result<MonitorLayout> get_all_monitors(const fw::AppHandle& app, bool is_setup);

// The first monitor in enumeration order whose rectangle holds the point, edges included (a
// point on an edge two monitors share belongs to the one enumerated first); the first monitor
// when none does; the fallback value when there is no monitor.
base::Result<MonitorAtPoint> monitor_at_point(kelvo::platform::MonitorProvider& monitors,
                                              std::int32_t x, std::int32_t y);
base::Result<MonitorAtPoint> monitor_at_point(const fw::AppHandle& app, std::int32_t x,
                                              std::int32_t y);

// As monitor_at_point but with the right and bottom edges excluded, returning the monitor
// itself. With no monitor it enumerates once more; two empty enumerations in a row fail with
// "无法获取显示器信息".
base::Result<Monitor> monitor_at_point_retry(kelvo::platform::MonitorProvider& monitors,
                                             std::int32_t x, std::int32_t y);
base::Result<Monitor> monitor_at_point_retry(const fw::AppHandle& app, std::int32_t x,
                                             std::int32_t y);

// The monitor holding the cursor, with no fallback. The cursor's coordinates are truncated to
// 32-bit integers toward zero, saturating, NaN as 0. Fails with a text and logs nothing.
base::Result<Monitor> monitor_under_cursor(kelvo::platform::MonitorProvider& monitors);
base::Result<Monitor> monitor_under_cursor(const fw::AppHandle& app);

// What starts child processes for the features: a Launcher that the application manages (tests
// pass a fake in that way), else the operating system's.
kelvo::platform::process::Launcher& process_launcher(const fw::AppHandle& app);

// Saturating truncation toward zero; NaN becomes 0.
std::int32_t saturating_i32(double v);

}  // namespace nv_screenshot_lib::utils::helper
