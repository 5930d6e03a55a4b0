#pragma once
// The overlay's selection cut out of the capture's background, with the page's annotation mask
// laid over it, and the actions on it (copy, save as, pin). Both calls block (decoding, encoding,
// files, clipboard retries): they run off the main thread, where they also wait for the
// background of a capture being made.
#include <cstdint>
#include <string>

#include "fw/app.hpp"

namespace nv_screenshot_lib::utils::screenshot {

// The cut-out (x, y: device pixels in the background) with the mask (base64 of a picture, none
// when empty) laid over it, as base64 of a PNG; an empty text after an error line on any failure.
std::string crop_to_base64_png(const fw::AppHandle& app, const std::string& monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, const std::string& mask_data);

// The masked cut-out put where `action_type` says: "copy" (the clipboard), "saveAs" (to
// `file_path`, then the gallery copy) or "pin" (the gallery copy, then a pin window over the
// selection); any other action does nothing after the cut. The page's paths pass the pages'
// file-system scope first: a refused gallery path makes no gallery copy. Failures are logged; a
// failed copy or save also shows an error toast.
void crop_and_act(const fw::AppHandle& app, const std::string& monitor_id, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height,
                  const std::string& mask_data, const std::string& action_type,
                  const std::string& file_path, const std::string& page_auto_save_path);

}  // namespace nv_screenshot_lib::utils::screenshot
