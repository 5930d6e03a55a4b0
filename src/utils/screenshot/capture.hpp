#pragma once
// The capture's grabs: the desktop services that the capture takes its pixels and window list
// from (the X server's, or a test's fake), and monitor captures bounded by a time-out.
//
// Pixels are device pixels throughout.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"
#include "platform/monitors.hpp"
#include "platform/window_list.hpp"

namespace nv_screenshot_lib::utils::screenshot {

using Image = kelvo::image::Image;
using Monitor = kelvo::platform::Monitor;

// ---- desktop services -----------------------------------------------------------------------

// A picture of the screen frozen inside the display server (fw::FrozenScreen): the drawable,
// and where its pixel (0, 0) lies on the screen.
struct FrozenSource {
    std::uint64_t drawable = 0;
    std::int64_t origin_x = 0, origin_y = 0;
};

// What the capture takes from the display server.
class CaptureServices {
  public:
    virtual ~CaptureServices() = default;
    // The pixels of the monitor's rectangle as RGBA with alpha 255. Each call runs on a thread of
    // its own and may block for as long as the server does: callers bound the wait.
    virtual base::Result<Image> capture_monitor(const Monitor& monitor) = 0;
    // The monitor's pixels read back from a frozen picture of the screen (see FrozenSource), as
    // capture_monitor gives them, written into `canvas` at (x, y); nothing else of it changes.
    // The canvas outlives the call. Services without a display server capture the monitor.
    virtual base::Status capture_frozen_into(const Monitor& monitor, const FrozenSource& frozen,
                                             Image& canvas, std::uint32_t x, std::uint32_t y);
    // The viewable top-level windows, top of the stack first.
    virtual base::Result<std::vector<kelvo::platform::WindowInfo>> list_windows() = 0;
};

// The capture services of one application: the X server's, unless the application manages a
// CaptureService (a test's fake).
struct CaptureService {
    std::shared_ptr<CaptureServices> services;
};
// Held: a capture on another thread keeps them for as long as it runs.
std::shared_ptr<CaptureServices> capture_services(const fw::AppHandle& app);

// ---- monitor capture with a time-out ----------------------------------------------------------

// A capture of one monitor started on a detached worker thread. The worker looks the monitor up
// again by its handle (it may have gone meanwhile) and sends its one outcome; an abandoned
// worker's late picture is dropped.
class PendingCapture {
  public:
    struct Channel;
    explicit PendingCapture(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    // Waits until the deadline at most. `seconds` only names the limit in the time-out line.
    // None after one error line when the capture failed, timed out or the worker sent nothing.
    std::optional<Image> wait(std::chrono::steady_clock::time_point deadline,
                              std::uint64_t seconds);
    // The same, with the text of that error line as the error.
    base::Result<Image> result(std::chrono::steady_clock::time_point deadline,
                               std::uint64_t seconds);

  private:
    std::shared_ptr<Channel> channel_;
};

PendingCapture start_capture(const fw::AppHandle& app, const Monitor& monitor);
// Reads the monitor's area back from `frozen` into `canvas` at (x, y); the worker keeps the
// canvas until it is done, and a wait that succeeds gives an empty picture. After a time-out the
// worker may still write its area: the caller must not read the canvas then.
PendingCapture start_capture_into(const fw::AppHandle& app, const Monitor& monitor,
                                  const FrozenSource& frozen, std::shared_ptr<Image> canvas,
                                  std::uint32_t x, std::uint32_t y);

// The monitor's picture, or none after an error line; the calling thread blocks for at most
// `seconds` (whole seconds), however long the capture itself hangs.
std::optional<Image> capture_with_timeout(const fw::AppHandle& app, const Monitor& monitor,
                                          std::uint64_t seconds);
// The same, with the text of its error line as the error.
base::Result<Image> try_capture_with_timeout(const fw::AppHandle& app, const Monitor& monitor,
                                             std::uint64_t seconds);

}  // namespace nv_screenshot_lib::utils::screenshot
