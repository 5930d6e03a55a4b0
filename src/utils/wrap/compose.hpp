#pragma once
// The picture work of the device frames, free of windows, monitors and files: where a capture
// goes inside a frame at a scale factor, and the compositions themselves. Every size and
// position here is in device pixels unless its name says logical.
#include <cstdint>
#include <utility>

#include "base/result.hpp"
#include "image/image.hpp"
#include "utils/wrap/frames.hpp"

namespace nv_screenshot_lib::utils::wrap {

using Image = kelvo::image::Image;

// ---- computer frames ----------------------------------------------------------------------

// The frame's geometry at scale s: the canvas is the whole frame, the capture is resized to the
// screen area and laid at (screen_x, screen_y). Fractions are truncated.
struct PcFrameLayout {
    std::uint32_t canvas_width = 0, canvas_height = 0;
    std::uint32_t screen_width = 0, screen_height = 0;
    std::int64_t screen_x = 0, screen_y = 0;
};
PcFrameLayout pc_frame_layout(const DeviceFrameModel& model, double scale);

// The size of a w x h picture fitted into a box with its aspect ratio kept: the smaller of the
// two ratios (the second when the first is not a number), each side rounded half away from
// zero and at least 1. The box itself when the picture already has its size.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t box_width,
                                                   std::uint32_t box_height);

// The monitor capture resized (Lanczos3, aspect ratio not kept) into the screen area of a
// transparent canvas, with the frame picture fitted to the canvas laid over it from (0, 0).
// Fails when a side of the layout or of a picture is zero.
base::Result<Image> compose_pc_frame(const Image& capture, const Image& frame,
                                     const PcFrameLayout& layout);

// ---- phone frames: one monitor -------------------------------------------------------------

// The phone frame over one monitor. Sizes are rounded up; the capture crop starts at the
// window's logical offset on the monitor plus the truncated screen offset, scaled; the screen
// is laid back at the screen offset scaled, truncated only then.
struct PhoneSingleLayout {
    std::uint32_t canvas_width = 0, canvas_height = 0;
    std::uint32_t screen_width = 0, screen_height = 0;
    std::uint32_t crop_x = 0, crop_y = 0;
    std::int64_t paste_x = 0, paste_y = 0;
    std::uint32_t radius = 0;
};
// window_x/y: the window's logical position; monitor_left/top: the monitor's logical corner.
PhoneSingleLayout phone_single_layout(const DeviceFrameModel& model, double scale,
                                      std::int32_t window_x, std::int32_t window_y,
                                      std::int32_t monitor_left, std::int32_t monitor_top);

// The screen area cut from the capture (clipped to it), its corners rounded, on a transparent
// canvas under the frame picture resized to the canvas.
base::Result<Image> compose_phone_single(const Image& capture, const Image& frame,
                                         const PhoneSingleLayout& layout);

// ---- phone frames: the assembled desktop ---------------------------------------------------

// Logical rectangle of a frame window: right and bottom are exclusive.
struct FrameBounds {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// left/top: the window's logical position; right and bottom add the frame's size truncated
// (saturating at the 32-bit range).
FrameBounds frame_bounds(const DeviceFrameModel& model, std::int32_t left, std::int32_t top);

// Where the frame lies on an assembled canvas of canvas_width x canvas_height at scale s whose
// logical origin is (origin_left, origin_top): moved inward until it lies inside the canvas and
// cut to it. The screen area inside that crop is clipped to it the same way.
struct PhoneCrossLayout {
    // The frame's position before it was moved (logical relative and physical), for the log.
    std::int32_t relative_x = 0, relative_y = 0;
    std::int32_t physical_x = 0, physical_y = 0;
    std::uint32_t frame_width = 0, frame_height = 0;
    // The rectangle actually cut from the canvas.
    std::uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
    // The screen area inside the crop.
    std::uint32_t screen_x = 0, screen_y = 0, screen_width = 0, screen_height = 0;
    std::uint32_t radius = 0;
};
PhoneCrossLayout phone_cross_layout(const DeviceFrameModel& model, double scale,
                                    const FrameBounds& bounds, std::int32_t origin_left,
                                    std::int32_t origin_top, std::uint32_t canvas_width,
                                    std::uint32_t canvas_height);

// The frame crop of the assembled canvas with its screen area rounded, under the frame picture
// resized to the crop.
base::Result<Image> compose_phone_cross(const Image& canvas, const Image& frame,
                                        const PhoneCrossLayout& layout);

}  // namespace nv_screenshot_lib::utils::wrap
