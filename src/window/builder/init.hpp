#pragma once
// The three whole-desktop overlays, built hidden at start-up and kept for the program's life.
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/window.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::window::builder::init {

struct PanelEntry {
    const char* label;
    const char* page;
};
// In the order they are built.
inline constexpr PanelEntry kPanels[] = {
    {"screenshot_panel_all", "/screenshot.html"},
    {"screen_recording_panel_all", "/screenRecording.html"},
    {"scroll_screenshot_panel_all", "/scrollScreenshot.html"},
};

// The full-screen mode a panel asks for, decided by its label alone. On X11 the overlay
// attribute covers every monitor above panels and docks, which the window manager's full-screen
// state (one monitor) would undo; the mode is kept as the record of what each panel asks for.
enum class FullscreenMode { None, Borderless };
FullscreenMode panel_fullscreen_mode(const std::string& label);

// The attributes of a panel: hidden, undecorated, transparent, always on top, off the taskbar,
// no shadow, no system commands, no native drag and drop, no page zoom, an overlay.
fw::WindowConfig panel_config(const std::string& label, const std::string& page);

// Builds one panel: x and y are a physical position, width and height a logical size (the
// desktop's device-pixel extent, as every opener sizes its panel).
base::Result<fw::Window> build_fullscreen_panel_window(const fw::AppHandle& app,
                                                       const std::string& label, double x, double y,
                                                       double width, double height,
                                                       const std::string& page);

// Builds the capture panel anew, over the whole virtual desktop of the layout like the panel
// created at start-up (a panel over one monitor would leave the others uncovered).
base::Result<fw::Window> rebuild_screenshot_panel(const fw::AppHandle& app,
                                                  const std::string& label,
                                                  const utils::helper::MonitorLayout& layout);

// Reads the monitor layout, creates the three panels hidden over the virtual desktop and stores
// the monitor ids under `screen_ids`. Reports no failure; each is logged, and a panel that could
// not be built does not keep the others from being built.
void create_fullscreen_panels(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::window::builder::init
