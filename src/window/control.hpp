#pragma once
// The window toolbox of the whole program: show, hide, test and place windows by label, lay a
// whole-desktop panel over the virtual desktop, and the page-loaded handshake of one window.
// Every operation may be called from any thread; off the main thread each window request is
// carried out on the main thread and waited for, so none of them may be called while holding a
// lock that the main thread could be waiting for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/geometry.hpp"
#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/window.hpp"
#include "utils/helper.hpp"

namespace nv_screenshot_lib::window::control {

// ---- placement arithmetic (no window involved) ---------------------------------------------

// A monitor as the placement rules read it: position and size in physical pixels and its scale
// factor. A property the monitor layer could not read counts as 0 (the scale as 1).
struct MonitorGeometry {
    double scale_factor = 1.0;
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};
MonitorGeometry geometry_of(const utils::helper::Monitor& monitor);
MonitorGeometry geometry_of(const base::MonitorInfo& monitor);

// Nearest integer with halves away from zero, then clamped to 32 bits (not-a-number gives 0).
std::int32_t round_to_i32(double v);
// Logical to physical with the given scale factor, rounded as round_to_i32.
base::PhysicalPosition to_physical(base::LogicalPosition position, double scale_factor);

// The physical position that centres a window of `window` physical pixels on the monitor and
// then lifts it by `upward_offset` physical pixels.
base::PhysicalPosition centered_on_monitor(const MonitorGeometry& monitor,
                                           base::PhysicalSize window, double upward_offset);
// The physical position that centres a window of width x height logical pixels on the monitor
// (logical pixels of that monitor: physical = logical x its scale factor).
base::PhysicalPosition centered_in_screen(const MonitorGeometry& monitor, double width,
                                          double height);

inline constexpr double kToastWidth = 300, kToastHeight = 60, kToastTopOffset = 100;
inline constexpr double kModalWidth = 340, kModalHeight = 246;
// Logical position of a toast: centred horizontally, 100 logical pixels below the top edge.
base::LogicalPosition toast_position(const MonitorGeometry& monitor);
// Logical position of a modal: centred on the monitor.
base::LogicalPosition modal_position(const MonitorGeometry& monitor);

// Where a control bar of bar_width x bar_height logical pixels goes beside a region (device
// pixels relative to the desktop origin): its right edge on the region's, 10 scaled pixels
// below it, above it when the bar and a gap under it would not fit below, and kept inside the
// virtual desktop whose top-left corner and size are given (the left and top edges win on a
// desktop smaller than the bar). The result is an absolute physical position, truncated.
struct DesktopBox {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};
// The long-capture bar says on standard output which edge of the desktop held it back
// ("超出右边界", "超出左边界", "超出下边界", "超出上边界", in the order they are applied); the
// recorder bar keeps quiet.
enum class EdgeLines { Quiet, Printed };
// The position before it is truncated, in physical pixels.
struct BarPlace {
    double x = 0, y = 0;
};
BarPlace bar_place_beside_region(const DesktopBox& region, const DesktopBox& desktop,
                                 double scale_factor, double bar_width, double bar_height,
                                 EdgeLines edge_lines = EdgeLines::Quiet);
// bar_place_beside_region truncated toward zero, saturating (NaN gives 0).
base::PhysicalPosition truncated_position(BarPlace place);
base::PhysicalPosition bar_beside_region(const DesktopBox& region, const DesktopBox& desktop,
                                         double scale_factor, double bar_width, double bar_height,
                                         EdgeLines edge_lines = EdgeLines::Quiet);

// ---- window tests ---------------------------------------------------------------------------

bool window_exists(const fw::AppHandle& app, const std::string& label);
// False also when there is no such window or the query fails.
bool is_window_visible(const fw::AppHandle& app, const std::string& label);

// ---- show and place --------------------------------------------------------------------------

// Shows the window, then gives it the keyboard focus. Fails with "未找到窗口" when no window
// has the label, or with the window layer's error.
base::Status show_fullscreen_panel(const fw::AppHandle& app, const std::string& label);

// Centres the window on the monitor it is on and lifts it by the offset (physical pixels). Does
// nothing, silently, when the monitor or the window's size cannot be had.
void center_window_on_monitor(const fw::Window& window, double upward_offset);

// Centres a window of width x height logical pixels (the size the caller gave it, not the size
// it has) on the monitor under the mouse cursor. Without a monitor there, logs a warning and
// leaves the window where it is. Returns whether it placed the window.
bool center_window_in_cursor_screen(const fw::AppHandle& app, const fw::Window& window,
                                    double width, double height);

// Sets a logical position on a window, converted with the scale factor given: the one of the
// monitor the position was computed for, so the window lands on that monitor whatever scale
// factor the window itself reports before it is there.
base::Status set_logical_position(const fw::Window& window, base::LogicalPosition position,
                                  double scale_factor);

// ---- whole-desktop panels ---------------------------------------------------------------------

// The two steps of laying a panel over the virtual desktop, each with its own outcome so that
// each caller logs them with its own tags.
struct PanelPlacement {
    base::Status size;
    base::Status position;
    bool ok() const { return size.ok() && position.ok(); }
};

// Lays the panel `label` over the layout's virtual desktop: the desktop's device-pixel extent
// as its logical size, the desktop's top-left corner as its physical position. The panel keeps
// its visibility. Both steps fail with "未找到全屏窗口" when no window has the label.
PanelPlacement place_panel_over_desktop(const fw::AppHandle& app, const std::string& label,
                                        const utils::helper::MonitorLayout& layout);

// How long after showing a panel it is focused once more: the window manager may hand the focus
// back to the window it took it from while the panel maps.
inline constexpr std::chrono::milliseconds kReactivateDelay{200};

// Shows and focuses the panel (show_fullscreen_panel) and, 200 ms later by the program's clock
// (lib/clock.hpp) and off the caller's thread, focuses it again through the re-activation command
// of its overlay: the capture overlay's for `screenshot_panel_*`, the recording overlay's for
// `screen_recording_panel_*`, for any other label the focus is given again while the panel is
// visible. Returns at once.
void show_and_reactivate_panel(const fw::AppHandle& app, const std::string& label);

// ---- page-loaded handshake ---------------------------------------------------------------------

// Registers, for the window `label`, a one-time handler of the `page_loaded` event that its own
// page sends (Event::source is the label): a `page_loaded` of any other page does not fire it.
// Register it before the window is built, so that a page that loads fast cannot report itself
// before anyone listens. The handler runs on the thread that delivers the event. Returns the
// listener, which the caller removes with app.unlisten() if the window never comes.
fw::ListenerId once_page_loaded(const fw::AppHandle& app, const std::string& label,
                                std::function<void()> handler);
// The same for any event that a page sends about itself.
fw::ListenerId once_page_event(const fw::AppHandle& app, const std::string& label,
                               const std::string& event, std::function<void()> handler);

// A label made of the prefix and the current Unix time in milliseconds, unique within the
// process: a second request in the same millisecond takes the next millisecond instead.
std::string unique_millis_label(const std::string& prefix);

}  // namespace nv_screenshot_lib::window::control
