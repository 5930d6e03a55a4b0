#pragma once
// The whole-desktop background file of a capture with its crops: written once per capture,
// decoded once and kept in memory for the crops that follow, and the canvases that a new
// background is made in.
//
// Pixels are device pixels throughout. The background's pixel (0, 0) is the top-left corner of
// the virtual desktop's bounding box.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::screenshot {

using Image = kelvo::image::Image;
using ImageView = kelvo::image::ImageView;
using GrayImage = kelvo::image::GrayImage;
using GrayView = kelvo::image::GrayView;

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

}  // namespace nv_screenshot_lib::utils::screenshot
