#pragma once
// The clipboard plug-in. On X11 the clipboard lives as long as its owner, so the resident
// process stays the owner. Pages may only write images; native code writes text, images and
// file lists. All calls may come from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fw/app.hpp"

namespace fw::plugins {

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // top row first, not premultiplied
};

class ClipboardPlugin : public Plugin {
  public:
    virtual base::Status write_text(const std::string& text) = 0;
    // Offered as image/png (and what the toolkit derives from it).
    virtual base::Status write_image(const RgbaImage& image) = 0;
    virtual base::Status write_png(const std::vector<std::uint8_t>& png) = 0;
    // Offered as text/uri-list and x-special/gnome-copied-files.
    virtual base::Status write_files(const std::vector<std::filesystem::path>& files) = 0;
};

[[nodiscard]] std::unique_ptr<ClipboardPlugin> clipboard_plugin();

}  // namespace fw::plugins
