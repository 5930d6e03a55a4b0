// The frame of a long capture: the selected rectangle out of the monitors it spans.
#include <algorithm>
#include <limits>

#include "fw/log.hpp"
#include "utils/desktop_area.hpp"
#include "utils/helper.hpp"
#include "utils/scrollscreen/screen/detail.hpp"

namespace nv_screenshot_lib::utils::scrollscreen::screen {

namespace area = utils::desktop_area;

base::Result<Image> capture_screen_by_area(const fw::AppHandle& app, std::int32_t x, std::int32_t y,
                                           std::uint32_t width, std::uint32_t height, double scale,
                                           const std::string& screen_id) {
    (void)screen_id;
    print("scale_factor: {}", scale);
    print("x:{},y:{},width:{},height:{}", x, y, width, height);
    auto monitors = helper::monitor_provider(app)->monitors();
    if (!monitors) return base::err("无法获取显示器列表");
    // Edges in 64 bits: a region near the end of the coordinate range does not wrap around.
    const std::int64_t right = std::int64_t{x} + width;
    const std::int64_t bottom = std::int64_t{y} + height;
    const auto overlapping =
        area::overlapping(*monitors, area::Units::Physical, x, y, right, bottom);
    if (overlapping.empty()) return base::err("没有找到与截图区域相交的显示器");

    area::Observer log;
    log.capturing = [](const area::AreaMonitor& m) {
        base::log::info(kLogTarget,
                        "[长截图][capture_screen_by_area] 屏幕 {} 开始捕获截图，位置=({}, {})",
                        m.id, m.left, m.top);
    };
    log.captured = [](const area::AreaMonitor& m, const Image& picture) {
        base::log::info(kLogTarget,
                        "[长截图][capture_screen_by_area] 屏幕 {} 截图捕获成功，尺寸={}x{}", m.id,
                        picture.width, picture.height);
    };
    log.failed = [](const area::AreaMonitor& m, const std::string& error) {
        base::log::warn(kLogTarget, "[长截图][capture_screen_by_area] 屏幕 {} 截图捕获失败: {}",
                        m.id, error);
    };
    auto canvas = area::capture_canvas(app, overlapping, 1.0, log);
    if (!canvas) return base::err(canvas.error());
    const auto& g = canvas->geometry;
    base::log::info(kLogTarget, "[长截图] 画布尺寸: 宽度={}, 高度={}", g.width, g.height);

    // A region that begins left of or above the canvas (where monitors of different sizes
    // leave the desktop uncovered) starts at the canvas's edge, as one that runs past the far
    // edge is moved back inside.
    std::uint32_t ox = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        std::int64_t{x} - g.left, 0, std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t oy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        std::int64_t{y} - g.top, 0, std::numeric_limits<std::uint32_t>::max()));
    base::log::info(kLogTarget, "[长截图] 最终裁剪区域: 位置=({}, {}), 尺寸={}x{}", ox, oy, width,
                    height);
    if (width <= g.width) ox = std::min(ox, g.width - width);
    if (height <= g.height) oy = std::min(oy, g.height - height);
    ox = std::min(ox, g.width);
    oy = std::min(oy, g.height);
    const std::uint32_t crop_width = std::min(width, g.width - ox);
    const std::uint32_t crop_height = std::min(height, g.height - oy);
    // A region that is the whole canvas (one monitor captured whole) is the canvas itself.
    const bool whole = ox == 0 && oy == 0 && crop_width == g.width && crop_height == g.height &&
                       canvas->image.width == g.width && canvas->image.height == g.height;
    Image frame = whole ? std::move(canvas->image)
                        : kelvo::image::crop(canvas->image, ox, oy, crop_width, crop_height);
    base::log::info(kLogTarget, "[长截图] 截图完成，最终图像尺寸={}x{}", frame.width, frame.height);
    return frame;
}

}  // namespace nv_screenshot_lib::utils::scrollscreen::screen
