#pragma once
// The device frames: the built-in table of the 15 device models with their geometry, the
// lookup by frame file name, and the pixel conversions that every frame composition shares.
//
// All geometry of the table is in logical pixels (the frame's size on a monitor of scale 1.0);
// compositions multiply it by a monitor's scale factor to get device pixels.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace nv_screenshot_lib::utils::wrap {

// One row of the table; `wrap_file` is its key.
struct DeviceFrameModel {
    std::string_view wrap_file;
    double frame_width;
    double frame_height;
    double screen_x;
    double screen_y;
    double screen_width;
    double screen_height;
};

// Exactly the table's 15 rows, in table order (which is not the chooser's order: Dell XPS comes
// before Dell there).
std::span<const DeviceFrameModel> device_frame_models();

// The row whose `wrap_file` equals the whole name byte for byte (no case folding, no prefix,
// the extension included), else the error "未找到对应的模型配置".
base::Result<DeviceFrameModel> find_device_frame_model(std::string_view wrap_file);

// A frame file name as it may reach the file system and the download address: one plain name
// of at most 255 bytes (the longest a file name can be), without "/", "\\", NUL or "..", and not
// ".". The error names the text.
base::Status check_wrap_name(std::string_view wrap_name);

// The address of a frame image on the static resource server: base + "/wrappers/" + the name
// percent-encoded (everything but letters, digits and "-._~"; the table's names stay as they
// are).
std::string frame_url(std::string_view static_base_url, std::string_view wrap_name);

// ---- conversions of a scaled value to whole pixels ------------------------------------------

// Truncated toward zero, clamped to 0 .. 4294967295; not-a-number gives 0.
std::uint32_t as_size(double v);
// Rounded up, then as_size.
std::uint32_t as_rounded_up_size(double v);
// Truncated toward zero, clamped to the 32-bit signed range; not-a-number gives 0.
std::int32_t as_coordinate(double v);
// Truncated toward zero, clamped to the 64-bit signed range; not-a-number gives 0.
std::int64_t as_offset(double v);

// The corner radius of a phone frame's screen at scale s: 30 x s for names beginning with
// "iPhone" (case-sensitive), else 10 x s, as a size.
std::uint32_t corner_radius(std::string_view wrap_file, double scale);

}  // namespace nv_screenshot_lib::utils::wrap
