/*
 * Places and opens pin windows along two routes. For a selection, the overlay's offsets are
 * shifted by the desktop origin, the monitor found there supplies the scale, the picture is
 * written to `Pins`, and then the window is built under a label that shares the file's stem. For a
 * gallery file, a window already open under the label is refreshed; otherwise the path is checked,
 * the picture read and a centred window built. The geometry functions and pin_stem keep no state
 * and touch no window, so they can be worked through with plain numbers.
 */
#include "utils/pin.hpp"
#include "base/numbers.hpp"
#include "base/print.hpp"
#include "lib/events.hpp"
#include "platform/image_files.hpp"
#include "utils/page_paths.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/helper.hpp"
#include "window/builder/runtime.hpp"

namespace nv_screenshot_lib::utils::pin {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;

namespace {

// The pins are the capture's: their lines read with the capture's.
constexpr const char* kTarget = "nv_screenshot_lib::commands::screenshot";
// The gallery pin's bounds for the picture's sides, in pixels.
constexpr double kGalleryLargest = 800, kGallerySmallest = 100;

std::uint64_t now_millis() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The scale multiplies or divides window sizes, so zero, negative values, NaN and infinity must
// not reach that arithmetic.
bool usable_scale(double s) {
    return std::isfinite(s) && s > 0;
}

bool valid_utf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned c = *p++;
        int more = 0;
        std::uint32_t cp = 0, least = 0;
        if (c < 0x80) continue;
        // The lead byte gives the number of bytes that follow, its own payload bits and the
        // smallest code point that needs this length. For E2 82 AC: two more bytes, cp starts at
        // 2, becomes 0x82 and ends as 0x20AC, which is above the least value 0x800.
        if ((c & 0xE0) == 0xC0)
            more = 1, cp = c & 0x1F, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            more = 2, cp = c & 0x0F, least = 0x800;
        else if ((c & 0xF8) == 0xF0)
            more = 3, cp = c & 0x07, least = 0x10000;
        else
            return false;
        // Must come before the loop, which reads `more` bytes without looking at the end again.
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += more;
        // Refuses overlong forms, surrogates and values beyond Unicode. C0 80, for instance,
        // decodes to 0, which is below the 0x80 a two-byte form must reach.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}

using base::clamp_i32;

// The monitor a gallery pin is centred on: the primary one, else the first; a 1920 x 1080
// monitor at the origin when the window layer reports none.
base::MonitorInfo gallery_monitor(const fw::AppHandle& app) {
    if (auto primary = app.primary_monitor()) return *primary;
    auto all = app.monitors();
    if (!all.empty()) return all.front();
    base::log::warn(kTarget, "[show_pin_window] 未找到显示器，按 1920x1080 居中");
    base::MonitorInfo fallback;
    fallback.size = {1920, 1080};
    return fallback;
}

}  // namespace

double gallery_pin_scale(std::uint32_t w, std::uint32_t h) {
    const double dw = w, dh = h;
    if (dw >= kGallerySmallest && dh >= kGallerySmallest) {
        // The smaller ratio wins, so both sides fit: 1600 x 400 gives min(0.5, 2) = 0.5 and a
        // picture of 800 x 200. A very long picture can end with its short side under 100, as 4000
        // x 100 becomes 800 x 20.
        if (dw <= kGalleryLargest && dh <= kGalleryLargest) return 1.0;
        return std::min(kGalleryLargest / dw, kGalleryLargest / dh);
    }
    // The larger ratio wins, so the short side reaches 100 and the long one may pass 800: 50 x
    // 1000 gives max(2, 0.1) = 2, hence 100 x 2000.
    return std::max(kGallerySmallest / dw, kGallerySmallest / dh);
}

PinGeometry gallery_pin_geometry(std::uint32_t w, std::uint32_t h,
                                 const base::MonitorInfo& monitor) {
    const double k = gallery_pin_scale(w, h);
    const double s = usable_scale(monitor.scale_factor) ? monitor.scale_factor : 1.0;
    PinGeometry g;
    g.width = w * k + 2 * kPinMargin;
    g.height = h * k + 2 * kPinMargin;
    // The size is logical and the monitor physical, so the size is multiplied by the scale before
    // centring. A 1600 x 400 picture on a 1920 x 1080 monitor at the origin with scale 2 has a
    // window of 840 x 240, and lands at (1920 - 1680) / 2 = 120 and (1080 - 480) / 2 = 300.
    g.x = monitor.position.x + (static_cast<double>(monitor.size.width) - g.width * s) / 2;
    g.y = monitor.position.y + (static_cast<double>(monitor.size.height) - g.height * s) / 2;
    return g;
}

PinGeometry selection_pin_geometry(std::int64_t abs_x, std::int64_t abs_y, std::uint32_t width,
                                   std::uint32_t height, double scale_factor) {
    const double s = usable_scale(scale_factor) ? scale_factor : 1.0;
    PinGeometry g;
    g.x = static_cast<double>(abs_x) - kPinMargin;
    g.y = static_cast<double>(abs_y) - kPinMargin;
    // Margin and selection are added as physical pixels and then divided together. A 300 x 200
    // selection at (100, 50) with scale 2 gives position (80, 30) and size 170 x 120.
    g.width = (width + 2 * kPinMargin) / s;
    g.height = (height + 2 * kPinMargin) / s;
    return g;
}

std::string pin_stem(const std::string& auto_save_path, std::uint64_t now) {
    if (!auto_save_path.empty()) {
        // Taking the stem drops folders and the last extension, so no path separator gets into the
        // label: a path ending in `shots/a.b.png` yields `a.b`.
        std::string stem = fs::path(auto_save_path).stem().string();
        // The stem becomes a window label and a file name in `Pins`.
        if (!stem.empty() && stem != "." && stem != ".." && valid_utf8(stem)) return stem;
    }
    return std::to_string(now);
}

base::Status pin_screenshot_selection(const fw::AppHandle& app, const std::string&, std::uint32_t x,
                                      std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                      const image::Image& image,
                                      const std::string& auto_save_path) {
    base::log::info(kTarget, "[截图] pin");
    base::log::info(kTarget, "[截图] auto_save_path: {}", auto_save_path);

    // A failed layout query does not stop the pin: the origin stays (0, 0) and the offsets are
    // used as desktop coordinates.
    std::int64_t origin_x = 0, origin_y = 0;
    if (auto layout = helper::get_all_monitors(app, false)) {
        origin_x = layout->x;
        origin_y = layout->y;
    } else {
        base::log::error(kTarget, "[截图] pin 获取显示器布局失败: {}", layout.error());
    }
    // Summed in 64 bits with sign, since a monitor left of the primary one makes the origin
    // negative: -1920 + 100 = -1820.
    const std::int64_t abs_x = origin_x + x, abs_y = origin_y + y;

    // Without a monitor there the selection's pixels are taken as logical ones (scale 1).
    double s = 1.0;
    // The clamped values serve the monitor lookup alone; the placement below keeps the full 64-bit
    // ones.
    if (auto monitor = helper::monitor_at_point_retry(app, clamp_i32(abs_x), clamp_i32(abs_y))) {
        s = monitor->scale_factor.value_or(1.0f);
        if (!usable_scale(s)) s = 1.0;
    } else {
        base::log::warn(kTarget, "[截图] pin 未找到显示器，按缩放 1 放置: {}", monitor.error());
    }
    base::print_line("scale_factor: {}", s);
    const PinGeometry g = selection_pin_geometry(abs_x, abs_y, width, height, s);

    const fs::path folder = app.path().app_local_data_dir() / "Pins";
    std::error_code ec;
    // A folder that already exists is no error here, so repeated pins pass.
    fs::create_directories(folder, ec);
    if (ec) {
        base::log::error(kTarget, "[截图] pin 创建目录失败: {}", ec.message());
        return base::err(fmt::format("创建目录失败: {}", ec.message()));
    }
    const std::string stem = pin_stem(auto_save_path, now_millis());
    const fs::path file = folder / (stem + ".png");
    // Written before the window is built, because the pin page looks for its picture as soon as it
    // has its label.
    if (auto written = platform::write_image_file(file, image); !written) {
        base::log::error(kTarget, "[截图] pin 保存图片失败: {}", written.error());
        return written;
    }
    base::log::info(kTarget, "[截图] pin 保存路径: {}", file.string());
    base::print_line("x: {}, y: {}, width: {}, height: {}", g.x, g.y, g.width, g.height);
    // Label and file must keep the same stem: `pin_panel_shot` belongs to `Pins`/shot.png.
    const std::string label = kPinPrefix + stem;
    if (auto built =
            window::builder::runtime::build_pin_window(app, label, g.x, g.y, g.width, g.height);
        !built) {
        base::log::error(kTarget, "[截图] pin 创建窗口失败: {}: {}", label, built.error());
        return built;
    }
    return {};
}

namespace {

// The body of the command, kept out of the coroutine: GCC 12 mishandles locals with destructors
// in coroutine bodies (condition variables of if statements, co_await temporaries).
void show_pin_window_now(const fw::AppHandle& app, const std::string& label,
                         const std::string& img_url) {
    base::log::info(kTarget, "[show_pin_window] 创建 Pin 窗口: {}", label);
    // With the window already there, `img_url` is neither checked nor read. A failure to show or
    // focus is logged, and the refresh event is still sent.
    if (auto existing = app.get_window(label)) {
        base::log::info(kTarget, "[show_pin_window] Pin 窗口已存在，显示窗口: {}", label);
        if (auto s = existing->show(); !s)
            base::log::error(kTarget, "[show_pin_window] 显示窗口失败: {}", s.error());
        if (auto s = existing->set_focus(); !s)
            base::log::error(kTarget, "[show_pin_window] 窗口获取焦点失败: {}", s.error());
        fw::emit_to(app, label, events::kRefreshImage);
        return;
    }
    auto file = page_paths::checked(app, img_url);
    // Reads the resolved path that the scope check returned, not the text the page sent; a refusal
    // travels on as the image's error, so one branch below reports both.
    auto image = file ? platform::read_image_file(*file)
                      : base::Result<image::Image>(base::err(file.error()));
    // gallery_pin_scale divides by both sides, so a picture without pixels has to stop here.
    if (image && image->empty()) image = base::err(fmt::format("图片没有像素: {}", img_url));
    if (!image) {
        base::log::error(kTarget, "[show_pin_window] 打开图片失败: {}", image.error());
        return;
    }
    const PinGeometry g = gallery_pin_geometry(image->width, image->height, gallery_monitor(app));
    if (auto built =
            window::builder::runtime::build_pin_window(app, label, g.x, g.y, g.width, g.height);
        !built) {
        base::log::error(kTarget, "[show_pin_window] 创建窗口失败: {}: {}", label, built.error());
    }
}

}  // namespace

// The parameters are taken by value so that the coroutine's frame owns them, whenever the task
// gets to run.
fw::Task<base::Status> show_pin_window_impl(fw::AppHandle app, std::string label,
                                            std::string img_url) {
    show_pin_window_now(app, label, img_url);
    co_return base::Status{};
}

}  // namespace nv_screenshot_lib::utils::pin
