/*
 * Works out where a capture and a device frame picture go, then draws them. Each layout function
 * turns a frame model and a scale into plain pixel numbers, and the compose function of the same
 * kind takes those numbers together with the pictures. All three compositions lay the screen
 * picture on a transparent canvas first and the frame picture last, so the frame's opaque parts
 * cover the screen's edges. For the assembled desktop, the layout must be computed from the size
 * of the very canvas that is then cropped. No state is kept between calls.
 */
#include "utils/wrap/compose.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nv_screenshot_lib::utils::wrap {

namespace image = kelvo::image;

namespace {

// Halves away from zero, at least 1, saturated to 32 bits.
std::uint32_t fitted_side(double v) {
    // Written as a negation so that NaN, which fails every comparison, also gives 1 and never
    // reaches the cast.
    if (!(v >= 1)) return 1;
    const double r = std::round(v);
    // Tested before the cast, because converting a double outside the target's range is undefined
    // behaviour.
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

std::int32_t saturate_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The picture at exactly width x height: unchanged when it has that size already.
base::Result<Image> resized(const Image& image, std::uint32_t width, std::uint32_t height) {
    // A picture of the right size is copied as it is, which spares it a resampling pass.
    if (image.width == width && image.height == height) return image;
    return image::resize_lanczos3(image, width, height);
}

// One side of the frame kept inside a canvas side: the start moved inward, the length cut.
void keep_inside(std::int64_t position, std::uint32_t length, std::uint32_t canvas,
                 std::uint32_t& start, std::uint32_t& kept) {
    // The room is how far the start may go with the whole length still inside. Canvas 1000, length
    // 300, position 900: room 700, start 700, kept 300. With length 1200 the room is 0, so the
    // start is 0 and 1000 are kept. The subtraction is done in 64 bits because an unsigned one
    // would wrap when the length exceeds the canvas.
    const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{canvas} - length);
    const std::int64_t x0 = std::clamp<std::int64_t>(position, 0, room);
    start = static_cast<std::uint32_t>(x0);
    kept = static_cast<std::uint32_t>(std::min<std::int64_t>(length, std::int64_t{canvas} - x0));
}

// The screen area's side inside a frame crop side: its start limited so that the whole area
// fits where it can, its length cut to what remains.
void screen_inside(std::uint32_t start, std::uint32_t length, std::uint32_t crop,
                   std::uint32_t& kept_start, std::uint32_t& kept) {
    // As above, but an unsigned start needs no lower limit. Crop 500, length 400, start 150: room
    // 100, so the area starts at 100 and stays whole. With length 600 it starts at 0 and is cut to
    // 500.
    const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{crop} - length);
    kept_start = static_cast<std::uint32_t>(std::min<std::int64_t>(start, room));
    kept =
        static_cast<std::uint32_t>(std::min<std::int64_t>(length, std::int64_t{crop} - kept_start));
}

}  // namespace

// ---- computer frames ----------------------------------------------------------------------

PcFrameLayout pc_frame_layout(const DeviceFrameModel& model, double scale) {
    PcFrameLayout l;
    l.canvas_width = as_size(model.frame_width * scale);
    l.canvas_height = as_size(model.frame_height * scale);
    l.screen_width = as_size(model.screen_width * scale);
    l.screen_height = as_size(model.screen_height * scale);
    // Offset and size are truncated separately, so the far edge can fall a pixel short: at scale
    // 1, offset 100.5 and width 200.5 give 100 + 200 = 300, not 301.
    l.screen_x = as_offset(model.screen_x * scale);
    l.screen_y = as_offset(model.screen_y * scale);
    return l;
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t box_width,
                                                   std::uint32_t box_height) {
    if (width == box_width && height == box_height) return {box_width, box_height};
    // A 400 x 200 picture in a 100 x 100 box has ratios 0.25 and 0.5; 0.25 wins and gives 100 x
    // 50. A zero width gives infinity here, or NaN when the box width is zero too.
    const double rw = static_cast<double>(box_width) / width;
    const double rh = static_cast<double>(box_height) / height;
    // Only the first ratio needs the NaN test: std::min returns its first argument when the
    // comparison with the second is false, so a NaN in rh already yields rw.
    const double r = std::isnan(rw) ? rh : std::min(rw, rh);
    return {fitted_side(r * width), fitted_side(r * height)};
}

base::Result<Image> compose_pc_frame(const Image& capture, const Image& frame,
                                     const PcFrameLayout& layout) {
    if (layout.canvas_width == 0 || layout.canvas_height == 0) return base::err("带壳画布尺寸为0");
    if (frame.empty()) return base::err("模型图片没有像素");
    auto screen = image::resize_lanczos3(capture, layout.screen_width, layout.screen_height);
    if (!screen) return base::err(screen.error());
    Image canvas = Image::blank(layout.canvas_width, layout.canvas_height);
    auto [fw_, fh] = fit_within(frame.width, frame.height, canvas.width, canvas.height);
    // A frame of another aspect ratio fills the canvas along one side only; laid from (0, 0), it
    // leaves a strip at the right or bottom that it does not cover.
    auto fitted = resized(frame, fw_, fh);
    if (!fitted) return base::err(fitted.error());
    image::overlay(canvas, *screen, layout.screen_x, layout.screen_y);
    image::overlay(canvas, *fitted, 0, 0);
    return canvas;
}

// ---- phone frames: one monitor -------------------------------------------------------------

PhoneSingleLayout phone_single_layout(const DeviceFrameModel& model, double scale,
                                      std::int32_t window_x, std::int32_t window_y,
                                      std::int32_t monitor_left, std::int32_t monitor_top) {
    PhoneSingleLayout l;
    l.canvas_width = as_rounded_up_size(model.frame_width * scale);
    l.canvas_height = as_rounded_up_size(model.frame_height * scale);
    l.screen_width = as_rounded_up_size(model.screen_width * scale);
    l.screen_height = as_rounded_up_size(model.screen_height * scale);
    // The screen offset is truncated before scaling for the crop, after it for the paste.
    const double dx = double(window_x) - monitor_left + as_coordinate(model.screen_x);
    // The window position becomes a double before the subtraction, so distant coordinates cannot
    // overflow 32 bits.
    const double dy = double(window_y) - monitor_top + as_coordinate(model.screen_y);
    l.crop_x = as_size(dx * scale);
    l.crop_y = as_size(dy * scale);
    // Crop and paste can differ by the early truncation. With screen_x 10.6, scale 1.5 and the
    // window at the monitor's corner, the crop starts at 10 * 1.5 = 15; with scale 2 it starts at
    // 20 while the paste goes to 21.
    l.paste_x = as_offset(model.screen_x * scale);
    l.paste_y = as_offset(model.screen_y * scale);
    l.radius = corner_radius(model.wrap_file, scale);
    return l;
}

base::Result<Image> compose_phone_single(const Image& capture, const Image& frame,
                                         const PhoneSingleLayout& layout) {
    if (frame.empty()) return base::err("模型图片没有像素");
    auto fitted = image::resize_lanczos3(frame, layout.canvas_width, layout.canvas_height);
    if (!fitted) return base::err(fitted.error());
    Image screen = image::crop(capture, layout.crop_x, layout.crop_y, layout.screen_width,
                               layout.screen_height);
    // Rounded before it is laid down, since on the canvas the same call would round the canvas's
    // corners. The radius applies to the clipped picture if the capture ended early.
    image::round_image_corners(screen, layout.radius);
    Image canvas = Image::blank(layout.canvas_width, layout.canvas_height);
    image::overlay(canvas, screen, layout.paste_x, layout.paste_y);
    image::overlay(canvas, *fitted, 0, 0);
    return canvas;
}

// ---- phone frames: the assembled desktop ---------------------------------------------------

FrameBounds frame_bounds(const DeviceFrameModel& model, std::int32_t left, std::int32_t top) {
    FrameBounds b;
    b.left = left;
    b.top = top;
    // Widened before adding: left 2147483600 plus 400 would overflow 32 bits, and is held at
    // 2147483647 instead.
    b.right = saturate_i32(std::int64_t{left} + as_coordinate(model.frame_width));
    b.bottom = saturate_i32(std::int64_t{top} + as_coordinate(model.frame_height));
    return b;
}

PhoneCrossLayout phone_cross_layout(const DeviceFrameModel& model, double scale,
                                    const FrameBounds& bounds, std::int32_t origin_left,
                                    std::int32_t origin_top, std::uint32_t canvas_width,
                                    std::uint32_t canvas_height) {
    PhoneCrossLayout l;
    // Monitors left of or above the main one have negative coordinates: left -1500 with origin
    // -1920 gives 420, which at scale 1.5 is 630 physical pixels.
    l.relative_x = saturate_i32(std::int64_t{bounds.left} - origin_left);
    l.relative_y = saturate_i32(std::int64_t{bounds.top} - origin_top);
    l.physical_x = as_coordinate(l.relative_x * scale);
    l.physical_y = as_coordinate(l.relative_y * scale);
    l.frame_width = as_size(model.frame_width * scale);
    l.frame_height = as_size(model.frame_height * scale);
    // These two calls must precede the screen ones, which read the crop sizes set here. Moving the
    // frame inward needs no correction of the screen offset, because that offset counts from the
    // crop's own corner.
    keep_inside(l.physical_x, l.frame_width, canvas_width, l.crop_x, l.crop_width);
    keep_inside(l.physical_y, l.frame_height, canvas_height, l.crop_y, l.crop_height);
    screen_inside(as_size(model.screen_x * scale), as_size(model.screen_width * scale),
                  l.crop_width, l.screen_x, l.screen_width);
    screen_inside(as_size(model.screen_y * scale), as_size(model.screen_height * scale),
                  l.crop_height, l.screen_y, l.screen_height);
    l.radius = corner_radius(model.wrap_file, scale);
    return l;
}

base::Result<Image> compose_phone_cross(const Image& canvas, const Image& frame,
                                        const PhoneCrossLayout& layout) {
    if (frame.empty()) return base::err("模型图片没有像素");
    Image frame_crop =
        image::crop(canvas, layout.crop_x, layout.crop_y, layout.crop_width, layout.crop_height);
    // A frame or canvas side of zero leaves a zero crop side, which is caught here before the
    // crop's size becomes the resize target.
    if (frame_crop.empty()) return base::err("手机壳不在画布内");
    // Cut from the frame crop and not from the canvas, as screen_x and screen_y are relative to
    // the crop.
    Image screen = image::crop(frame_crop, layout.screen_x, layout.screen_y, layout.screen_width,
                               layout.screen_height);
    image::round_image_corners(screen, layout.radius);
    // Resized to the crop actually obtained, so a frame larger than the canvas is squeezed to fit,
    // not cut off.
    auto fitted = image::resize_lanczos3(frame, frame_crop.width, frame_crop.height);
    if (!fitted) return base::err(fitted.error());
    // A new canvas, not frame_crop itself: desktop pixels outside the rounded screen area would
    // otherwise show through the frame's transparent parts.
    Image result = Image::blank(frame_crop.width, frame_crop.height);
    image::overlay(result, screen, layout.screen_x, layout.screen_y);
    image::overlay(result, *fitted, 0, 0);
    return result;
}

}  // namespace nv_screenshot_lib::utils::wrap
