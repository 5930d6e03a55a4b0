#pragma once
// The image sinks that every capture flow ends in: the clipboard, a file, and the gallery copy
// with its thumbnail and `file_saved`.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"
#include "image/image.hpp"

namespace nv_screenshot_lib::utils::screenshot {

using ImageView = kelvo::image::ImageView;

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
