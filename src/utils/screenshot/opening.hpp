#pragma once
// The capture opening: a capture asked for is prepared on a thread of its own and handed over
// to the overlay `screenshot_panel_all`, and the overlay, once hidden for a while, is built anew.
//
// The monitors are captured on that thread (each bounded by 5 s), and every window request hops
// to the main thread. No lock is held while it waits for the main thread. A trigger that comes
// while a capture is being prepared, or before the overlay's page has loaded, is kept (the latest
// one) and served as soon as that is over. Where the display server can copy the screen itself,
// the overlay shows that copy first and the monitors are read back from it.
//
// The page gets its data and the window list before the panel shows, and paints its mask over
// the frozen desktop at once: it reads no picture to do so. It reads pixels only where it shows
// them (the magnifier), and those reads wait for the background.
#include <chrono>
#include <string>

#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::screenshot {

// The capture overlay's window.
inline constexpr const char* kCapturePanel = "screenshot_panel_all";

// Asks for a capture from `origin` (shown in the page's data as `from`) and returns at once: it
// is prepared now on a thread of its own, or kept when another is being prepared or the overlay
// cannot show yet (no window, and its page has not loaded), and served once that is over.
void open_capture(const fw::AppHandle& app, std::string origin);

// The overlay was hidden: once it has stayed hidden and unused for `after`, its window and page
// are dropped and built anew, the page loading in the background. A shown composited page
// keeps its render targets (several desktop-sized pictures in the web process) for as long
// as its view lives, hidden or not; a fresh view has none until it is first shown. Nothing
// happens while a capture is prepared or asked for, or after the overlay was opened again; a
// capture asked for during the rebuild is served once the new window exists.
void recycle_panel_later(const fw::AppHandle& app, std::chrono::milliseconds after);
// How long the overlay stays hidden before it is built anew (test builds: the
// KELVO_TEST_OVERLAY_RECYCLE_MS variable when set).
std::chrono::milliseconds panel_recycle_delay();

}  // namespace nv_screenshot_lib::utils::screenshot
