#pragma once
// The long capture's engine: it scrolls the content under a selected region one wheel notch at a
// time, captures the region after every notch the wheel hook accepts and stitches the frame onto
// one growing picture kept in memory, whose preview the overlay page is told to fetch after each
// step. The picture is written to the work image `ScrollScreenshot/screen_scroll.png` in the
// local data folder at the start (the first frame) and again whenever it has stayed as it is for
// a second, no more often than lets writing take a tenth of the time; a step never waits for a
// write of its own. The scrolling waits while the pointer is outside the region (the overlay
// shows its tip meanwhile) and stops at the end of the content, once the content has stood still
// for a few steps, until the user turns the wheel or continues.
//
// Threads: the task that starts a long capture; the main thread, which stops, pauses and
// continues it; for each long capture a wheel listener (the hook's thread: every wheel press of
// the desktop waits there for the hook's answer), an auto-scroll thread and the work image's
// writer, all ended by the stop; one detached worker per accepted notch; one tip thread per
// continue; joiners started by the stop. Steps never overlap: the hook admits one at a time.
//
// Coordinates: the region given to start is in device pixels relative to the virtual desktop's
// origin; everything else here is in absolute device pixels, the monitors' coordinate space.
//
// Diagnostic lines of the engine and its hook go to standard output (or to the devices' print
// sink); the region capture and the step log with the target kLogTarget.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"
#include "platform/image_files.hpp"
#include "platform/wheel.hpp"
#include "utils/scrollscreen/screen/preview.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

using Image = kelvo::image::Image;

inline constexpr const char* kLogTarget = "nv_screenshot_lib::utils::scrollscreen::screen";
inline constexpr const char* kWorkFolder = "ScrollScreenshot";
inline constexpr const char* kWorkImage = "screen_scroll.png";

// What the engine needs of the desktop besides the screen capture. The program uses the X
// server's; an application that manages a value of this type (a test) gets its own instead.
struct LongCaptureDevices {
    // A new wheel hook for one long capture.
    std::function<base::Result<std::unique_ptr<kelvo::platform::WheelHook>>()> open_hook;
    std::shared_ptr<kelvo::platform::WheelInjector> injector;
    // One diagnostic line, without its line break; empty: standard output.
    std::function<void(std::string_view)> print;
    // The step's clock (for its slow-capture rule); empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// ---- the engine ---------------------------------------------------------------------------------

// Starts a long capture of the region (x, y relative to the virtual desktop's origin). Installs
// the wheel hook, captures the first frame, writes it as the work image, tells the window
// `panel_label` to reload it and starts scrolling. Started again while a long capture runs, it
// takes a new first frame and resets the counters but keeps the hook and the scrolling.
// Error texts: "安装鼠标钩子失败: {}" (another program holds the wheel: nothing is captured or
// scrolled), "无法创建 ScrollScreenshot 目录: {}", "截图失败: {}", "保存截图失败: {}".
base::Status start_scroll_capture(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                  std::uint32_t width, std::uint32_t height, double scale,
                                  const std::string& screen_id, const std::string& panel_label);

// Sends `scroll_screenshot_click_stop` to every window, deletes the work image, releases the
// hook (the wheel reaches the windows directly again at once) and ends the threads without
// waiting for them. A step still under way finishes without touching the work image or the next
// long capture. Main thread.
base::Status stop_scroll_capture(const fw::AppHandle& app);

// true pauses the automatic scrolling (the user's own notches are then accepted one at a time);
// false sends `show_scroll_tip` true, false 2 s later, and resumes 2.2 s after the call unless
// paused again meanwhile.
void set_auto_scroll_paused(const fw::AppHandle& app, bool pause);

// Injects amount / 10 notches (at least one for a non-zero amount): down for a positive amount,
// up for a negative one. Failures are ignored.
void scroll_wheel_notches(std::int32_t amount);

// The hook's decision for one wheel press; runs on the wheel listener's thread.
kelvo::platform::WheelVerdict scroll_wheel_hook_proc(kelvo::platform::WheelDirection direction);

// The preview rows of the running capture's picture changed after revision `since` (see
// PicturePreview::since); none while no long capture has a picture. Any thread.
std::optional<PreviewBand> scroll_preview_since(std::uint64_t since);
// A copy of the running capture's picture, once the step under way has finished with it; none
// while no long capture has a picture (or when there is no memory for the copy).
std::optional<Image> long_picture_copy();

// ---- the region capture and the step ----------------------------------------------------------

// The rectangle (absolute device pixels) out of a canvas of every monitor it overlaps,
// transparent where no monitor is or a capture failed; `scale` is only printed and the screen id
// not used. A rectangle running past the canvas's right or bottom edge is moved inside it (and
// one beginning left of or above it is moved to its edge), so the picture keeps its size unless
// it is larger than the canvas. Errors: "无法获取显示器列表", "没有找到与截图区域相交的显示器",
// "画布过大: WxH".
base::Result<Image> capture_screen_by_area(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                           std::uint32_t width, std::uint32_t height, double scale,
                                           const std::string& screen_id);

// The path of the work image (the folder is not created).
std::filesystem::path work_image_path(const fw::AppHandle& app);

#if KELVO_TEST_HOOKS
// Test builds: lets the end-to-end tests start, stop, pause and continue a long capture through
// events of the control channel (see test_entry.cpp).
std::unique_ptr<fw::Plugin> long_capture_test_plugin();
#endif

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
