#pragma once
// The live desktop under an overlay while a recording or a long capture runs: the overlay gives
// up its frozen picture of the desktop and keeps only the outline, tips and bars its page draws,
// the region (and the control bar beside it) cut out of it, so that clocks outside tick, moved
// windows show where they are and clicks reach the windows the user sees. With a compositor the
// desktop outside the region shows under a translucent dim; without one it shows undimmed
// (fw::Window::set_live_desktop). One road for both overlays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::live_desktop {

// How dark the live desktop outside the region shows, as the overlays dim it.
inline constexpr double kDim = 0.3;

// What the region showed on the screen before it was cut out of the overlay.
struct Before {
    // The frozen desktop there (the picture the overlay showed), when the caller has it.
    std::optional<kelvo::image::Image> frozen;
    // The screen there as it was just before the cut (the overlay's own pixels), when the caller
    // has no frozen picture.
    std::optional<kelvo::image::Image> shown;
};

// The region `watched` (absolute device pixels) as the screen shows it now; none when it cannot
// be read.
std::optional<kelvo::image::Image> look(const fw::AppHandle& app, const base::ScreenArea& watched);

// Cuts `holes` (device pixels from the overlay's corner) out of overlay `label`, lets the live
// desktop show around what its page draws, and returns once `watched` (absolute device pixels)
// shows what lies below the overlay (see wait_for_content_under_hole). Call off the main thread.
void show_live_desktop(const fw::AppHandle& app, const std::string& label,
                       std::vector<base::ScreenArea> holes, const base::ScreenArea& watched,
                       const Before& before);

// Without a compositor nothing repaints what a new hole uncovers but the windows below, on
// their own time: until then the screen there still holds the overlay's last pixels, or the
// bare background of the window below. Looks at `watched` every 40 ms, at most 40 times, and
// returns when it shows the frozen desktop (content that has not changed since), when it has
// kept the overlay's own pixels for five looks (the desktop there shows the same), or when it
// changed and two looks in a row agree.
void wait_for_content_under_hole(const fw::AppHandle& app, const base::ScreenArea& watched,
                                 const Before& before);

}  // namespace nv_screenshot_lib::utils::live_desktop
