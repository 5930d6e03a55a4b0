#pragma once
// The desktop under a whole-desktop overlay: its extent, the frozen picture that the overlay
// shows over it, and the monitors' pixels that the capture's background is made from.
//
// Pixels are device pixels. The canvas's pixel (0, 0) is the desktop's origin (the top-left
// corner of the monitors' bounding box).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "fw/window.hpp"
#include "image/image.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::utils::screenshot {

using Image = kelvo::image::Image;

// What the hand-over gives the overlay page; the desktop's extent in device pixels.
struct HandOver {
    std::string label;
    std::string file_name;
    std::uint32_t total_width = 0, total_height = 0;
    double origin_x = 0, origin_y = 0;
    double main_scale_factor = 1.0;
    std::string from;
    helper::MonitorLayout layout;
};

// The hand-over's desktop of a layout: the bounding box of its monitors, device pixels.
HandOver desktop_of(const std::string& label, const helper::MonitorLayout& layout);

// One monitor's own picture, and where its top-left corner lies on the screen.
struct Captured {
    Image picture;
    double x = 0, y = 0;
};

// What the monitors gave: read back from a frozen screen straight into the background's canvas,
// or captured each into a picture of its own; and the areas (canvas pixels) that came and that
// gave nothing.
struct DesktopPixels {
    std::shared_ptr<Image> canvas;
    std::vector<Captured> captured;
    std::vector<base::ScreenArea> arrived, missing;
};

// Main thread: the panel's backdrop frozen from the screen inside the display server, every
// monitor's area copied and the rest transparent; none where the server cannot do that.
std::optional<fw::FrozenScreen> freeze_panel(const fw::AppHandle& app, const HandOver& h);

// Every monitor at once, each bounded by 5 s (a hung one costs 5 s in all, not per monitor):
// read back from `frozen` into one canvas made whole (transparent where a monitor gave nothing,
// on the panel's frozen backdrop too), or without it captured each on its own. The frozen
// screen is let go once read: the panel alone keeps it then.
DesktopPixels read_monitors(const fw::AppHandle& app, const HandOver& h,
                            std::optional<fw::FrozenScreen> frozen);

// The frozen frame in the window layer's pixel layout, made straight from the captures (the
// canvas is made beside it): source-over in list order, gaps transparent.
std::optional<fw::Backdrop> frozen_frame(const HandOver& h, const std::vector<Captured>& captured);

// The background from pictures captured each on its own: source-over in list order, gaps
// transparent.
std::shared_ptr<Image> compose_canvas(const HandOver& h, const std::vector<Captured>& captured);

// The capture's frozen desktop for another whole-desktop overlay. Main thread, the panel placed
// over the layout's desktop and still hidden: the desktop as it is now becomes the panel's
// backdrop (inside the display server where it can), and the background `screenshot_bg_all.png`
// is made from the same pixels on a thread of its own, every monitor bounded by 5 s, so a crop of
// "all" cuts what the panel shows; crops wait for it from the call on. Without the server's copy
// the monitors are captured and the backdrop follows once they are in.
void freeze_desktop_under_panel(const fw::AppHandle& app, const std::string& label,
                                const helper::MonitorLayout& layout);
// Main thread: the background of the last capture ("all") as the panel's backdrop.
base::Status show_background_under_panel(const fw::AppHandle& app, const std::string& label);

}  // namespace nv_screenshot_lib::utils::screenshot
