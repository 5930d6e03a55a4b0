#pragma once
// The capture's native work below the commands: monitor captures bounded by a time-out, the
// whole-desktop background file with its crops, and the image sinks that every capture flow ends
// in (clipboard, file, gallery copy with thumbnail and `file_saved`).
//
// Pixels are device pixels throughout. The background's pixel (0, 0) is the top-left corner of
// the virtual desktop's bounding box.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"
#include "platform/monitors.hpp"
#include "platform/window_list.hpp"

namespace nv_screenshot_lib::utils::screenshot {

using Image = kelvo::image::Image;
using ImageView = kelvo::image::ImageView;
using GrayImage = kelvo::image::GrayImage;
using GrayView = kelvo::image::GrayView;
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

// ---- the background file ----------------------------------------------------------------------

// "screenshot_bg_" + monitor id + ".png" in the private temporary folder. The id must be a plain
// name (letters, digits, "-" and "_", at most 128 characters): a page's text never reaches a
// path outside that folder.
base::Result<std::filesystem::path> background_path(const fw::AppHandle& app,
                                                    std::string_view monitor_id);

// Writes the picture as `screenshot_bg_all.png` (uncompressed PNG, mode 0600, through a temporary
// name renamed over the old file, so a reader never sees half a file) and keeps it as the decoded
// copy that crops of that file use while the file is unchanged. Returns the path.
base::Result<std::filesystem::path> write_background(const fw::AppHandle& app,
                                                     std::shared_ptr<const Image> canvas);

// The decoded background `screenshot_bg_<monitor id>.png`: from memory while the file's identity
// (device, inode, size, modification time) is the one last read or written, else decoded afresh.
// The errors carry the "[crop_image]" lines' texts (they are logged here).
base::Result<std::shared_ptr<const Image>> load_background(const fw::AppHandle& app,
                                                           std::string_view monitor_id);

// Held while a capture makes its background: load_background (and so every crop) off the main
// thread waits until no capture holds one, so that it never cuts from the file of the capture
// before.
class BackgroundInMaking {
  public:
    BackgroundInMaking();
    ~BackgroundInMaking();
    BackgroundInMaking(const BackgroundInMaking&) = delete;
    BackgroundInMaking& operator=(const BackgroundInMaking&) = delete;
};

// A canvas of w by h for a new background, every pixel (0, 0, 0, 0). It reuses the memory of the
// previous background when nothing but the crop cache holds it any more: a fresh desktop-sized
// buffer costs more to fault in than to clear.
// Without `clear` a reused canvas keeps the old pixels, for callers that write every pixel.
std::shared_ptr<Image> take_canvas(std::uint32_t w, std::uint32_t h, bool clear = true);

// Pixels for the frozen frame under the overlay (see fw::Backdrop), all zero: the previous
// frame's buffer when no window holds it any more, else a new one.
std::shared_ptr<std::vector<std::uint32_t>> take_frame_pixels(std::size_t count);

// Lets the decoded background go once `delay` has passed without a newer one (the overlay has
// closed: the crops of its actions come within that time). A later crop decodes the file.
void release_background_later(std::chrono::milliseconds delay);

// Cuts the rectangle out of the background, clamped to it (a rectangle outside gives a picture
// with no pixels, not an error).
base::Result<Image> crop_image(const fw::AppHandle& app, std::string_view monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height);
// The same rectangle where it lies in the background, with the background that holds it: the
// view is valid while `background` is held. For work that only reads the cut-out (encoding it),
// which then needs no copy of a desktop-sized picture.
struct BackgroundCut {
    std::shared_ptr<const Image> background;
    ImageView view;
};
base::Result<BackgroundCut> cut_background(const fw::AppHandle& app, std::string_view monitor_id,
                                           std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                           std::uint32_t height);
// The same rectangle of the background's luminance (BT.709, see image::to_luma), where it lies
// in the luminance of the whole background that is kept with it: the view is valid while `luma`
// is held. A background decoded from its file gets its luminance here, at the first cut.
struct LumaCut {
    std::shared_ptr<const GrayImage> luma;
    GrayView view;
};
base::Result<LumaCut> cut_luma(const fw::AppHandle& app, std::string_view monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height);

// ---- sinks ----------------------------------------------------------------------------------

// Puts the picture on the clipboard as PNG (retried up to 20 times, 100 ms apart), shows the copy
// toast, then makes the gallery copy at `auto_save_path` while `copy_auto_save` is true. Fails
// only when the clipboard does not hold the picture: a failed gallery copy afterwards is logged,
// it does not undo the copy.
base::Status copy_image(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                        const std::string& auto_save_path);

// The retries after a failed first write; `attempt` counts from 1. Sleeps on the calling thread.
base::Status retry_clipboard_write(const fw::AppHandle& app, const std::vector<std::uint8_t>& png,
                                   std::uint32_t attempt, std::string previous_error);

// Writes the picture in the format of the path's extension, creating missing folders. A path
// outside the pages' file-system scope (utils::page_paths::checked) is refused with its text
// before anything is made, whichever road it came by. "saveAs"
// then shows the "已保存" toast; "save" writes the thumbnail and sends `file_saved` to `main`.
base::Status save_image(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                        const std::string& path, const std::string& save_type);

// The gallery copy with save type "save" while `copy_auto_save` is true; failures are logged.
void handle_auto_save(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                      const std::string& auto_save_path);

// The thumbnail of a file just written, in `Thumbnails` (created when missing) under the same
// file name, then `file_saved` with that name to `main`.
base::Status gen_thumbnail(const fw::AppHandle& app, const std::filesystem::path& saved);

// The thumbnail box for a picture of w by h: 228 by 176 as far as the aspect ratio allows, at
// least 114 wide or 88 high, never larger than the picture.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t w, std::uint32_t h);

// True only while `copy_auto_save` holds the boolean true; a read failure is returned.
base::Result<bool> copy_auto_save_on(const fw::AppHandle& app);

}  // namespace nv_screenshot_lib::utils::screenshot
