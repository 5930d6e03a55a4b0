#pragma once
// The builders of every secondary window, one per label. A builder expects that no window with
// its label exists (the callers look first, except where a builder says it does so itself).
// Sizes are logical pixels. Builders may run on any thread: each window request is carried out
// on the main thread and waited for, in the order of the window's steps.
#include <functional>
#include <string>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "fw/json.hpp"
#include "fw/window.hpp"

namespace nv_screenshot_lib::window::builder::runtime {

// The three attribute sets of the catalogue.
enum class AttributeSet {
    Settings,  // visible, centred at creation, on the taskbar, fixed size, not minimisable
    Popup,     // always on top, off the taskbar, fixed size, no system commands
    Preview,   // hidden, on the taskbar, resizable, minimisable and maximisable
};

// What every window of the catalogue shares (transparent, undecorated, no shadow, no close
// command, no native drag and drop, no page zoom) plus the attributes of its set. The windows
// share the web process of `main` (one of their own costs about three times the memory), except
// the toasts and modals, which the toast and modal builders give a process of their own.
fw::WindowConfig window_config(const std::string& label, const std::string& url,
                               const std::string& title, AttributeSet set, bool visible);

// The font scale factor as stored under `system_font_scale_factor`: a JSON number as it is
// (an integer widened), anything else, or a value that is not a positive finite number, 1.0.
double font_scale_from(const fw::Json& stored);
// Reads `system_font_scale_factor` (default 1.0) afresh; 1.0 when the store cannot be read.
double font_scale_factor(const fw::AppHandle& app);

// The page of the local-model chooser: "/localModelInstall" for exactly "install", otherwise
// "/localModel".
std::string model_select_page(const std::string& mode);

// Settings-type windows: built visible and focused.
base::Status build_shortcut_window(const fw::AppHandle& app);
base::Status build_about_window(const fw::AppHandle& app);
base::Status build_save_window(const fw::AppHandle& app);
base::Status build_more_setting_window(const fw::AppHandle& app);
base::Status build_feedback_window(const fw::AppHandle& app);
base::Status build_model_select_window(const fw::AppHandle& app, const std::string& mode);
base::Status build_model_damage_window(const fw::AppHandle& app);
base::Status build_local_model_start_window(const fw::AppHandle& app);
base::Status build_device_no_support_window(const fw::AppHandle& app);
base::Status build_local_model_first_tip_window(const fw::AppHandle& app);
base::Status build_update_window(const fw::AppHandle& app);
// Show and focus the existing window instead of building a second one.
base::Status build_choose_wrap_window(const fw::AppHandle& app);
void build_join_community_window(const fw::AppHandle& app);

// A pin at (x, y) physical pixels (fractions dropped, clamped to 32 bits), width x height
// logical; visible.
base::Status build_pin_window(const fw::AppHandle& app, const std::string& label, double x,
                              double y, double width, double height);
// Hidden, centred on the cursor's monitor as a 1280 x 720 window whatever the font scale.
base::Result<fw::Window> build_preview_window(const fw::AppHandle& app, const std::string& label);
base::Result<fw::Window> build_video_crop_window(const fw::AppHandle& app,
                                                 const std::string& label);
// Visible, centred on the cursor's monitor.
base::Result<fw::Window> build_mobile_wrap_window(const fw::AppHandle& app,
                                                  const std::string& label, double width,
                                                  double height);

// `ai_dialog_window_` + milliseconds, hidden, centred as a 420 x 440 window. on_loaded receives
// the window on the main thread when its own page sends `ai_dialog_window_loaded`.
base::Result<fw::Window> build_ai_dialog_window(const fw::AppHandle& app,
                                                std::function<void(fw::Window)> on_loaded);

// The long capture's control bar at a physical position, visible from creation; on_loaded
// receives it when its own page sends `scroll_screenshot_bar_panel_loaded`.
// The recording's control bar `recorder_bar_panel` (/recorderBar, 256 x 44 logical pixels),
// shown beside the recorded region (x, y relative to the desktop origin, device pixels). Once
// its page reports `recorder_bar_panel_loaded`, it is sent `start_screen_recording_event` with
// the recording's format ("MP4", ...) and focused.
inline constexpr double kRecorderBarWidth = 256, kRecorderBarHeight = 44;
base::Status build_recorder_bar_panel(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                      std::uint32_t width, std::uint32_t height,
                                      std::int32_t origin_x, std::int32_t origin_y,
                                      std::uint32_t desktop_width, std::uint32_t desktop_height,
                                      double main_scale_factor, const std::string& format);
base::Status build_scroll_renderbar_panel(const fw::AppHandle& app, base::PhysicalPosition position,
                                          std::function<void(fw::Window)> on_loaded);

// Toasts and modals, built hidden and unplaced: their callers place, show and fill them.
// The label-less toast builder takes `toast_window_` + milliseconds (unique in the process).
base::Result<fw::Window> build_toast_window(const fw::AppHandle& app);
base::Result<fw::Window> build_toast_window(const fw::AppHandle& app, const std::string& label);
// While the label is still taken (its window closing), tries again every 10 ms, at most
// kModalBuildAttempts times.
inline constexpr int kModalBuildAttempts = 200;
base::Result<fw::Window> build_modal_window(const fw::AppHandle& app, const std::string& label);

// Under the AppState lock: the tray's shortcut-settings item back to "快捷键设置"; then
// `show_shortcut_conflict_tip` = false and `sync_setting` to `main`.
void clear_shortcut_conflict_tip(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::window::builder::runtime
