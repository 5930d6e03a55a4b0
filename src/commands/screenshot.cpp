// The capture overlay's commands: they read the page's arguments and call the capture's work in
// utils/screenshot (the opening, crops with the annotation mask and the actions on them, QR
// reading), and carry the overlay's small signals.
#include "commands/screenshot.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "fw/runtime.hpp"
#include "image/image.hpp"
#include "lib/events.hpp"
#include "platform/image_files.hpp"
#include "utils/page_paths.hpp"
#include "utils/pin.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/crop.hpp"
#include "utils/screenshot/opening.hpp"
#include "utils/shortcuts.hpp"
#include "utils/store.hpp"
#include "utils/system/update.hpp"
#include "utils/transform.hpp"
#include "window/focus.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::commands::screenshot {

namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace shot = utils::screenshot;
using Image = image::Image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::commands::screenshot";

}  // namespace

base::Status open_screenshot_event(const fw::AppHandle& app, std::optional<std::string> from) {
    std::string origin = from.value_or("screenshot");
    base::log::info(kTarget, "[截图][open_screenshot_event] 开始执行截图操作，来源: {}", origin);
    if (utils::system::is_forbidden(app)) {
        base::log::warn(kTarget, "[截图][open_screenshot_event] 禁止操作");
        return {};
    }
    shot::open_capture(app, std::move(origin));
    return {};
}

base::Status screenshot_panel_loaded_event(SharedState& state) {
    state.lock()->screenshot_panel_loaded = true;
    return {};
}

// The page asks for this once it has set a capture. An overlay that showed before its page had
// loaded gives the page the input it held from here: handed to the page before the focus
// moved, the input never reached it.
base::Status activate_screenshot_window_by_cursor(const fw::AppHandle& app) {
    auto focused = window::focus::refocus_capture_overlay(app);
    if (auto panel = app.get_window(shot::kCapturePanel)) (void)panel->hold_input(false);
    return focused;
}

fw::Task<base::Result<std::string>> read_screenshot_pixels(fw::AppHandle app,
                                                           std::string monitor_id, std::uint32_t x,
                                                           std::uint32_t y, std::uint32_t width,
                                                           std::uint32_t height) {
    constexpr std::uint64_t kMaxPixels = 256 * 256;
    if (std::uint64_t{width} * height > kMaxPixels)
        co_return base::Result<std::string>(base::err(fmt::format(
            "读取像素失败: 区域过大 ({}x{}，最多 {} 像素)", width, height, kMaxPixels)));
    auto body = [=]() -> base::Result<std::string> {
        auto background = shot::load_background(app, monitor_id);
        if (!background) return base::err(fmt::format("读取像素失败: {}", background.error()));
        return image::base64_encode(image::crop(**background, x, y, width, height).rgba);
    };
    co_return co_await fw::blocking(std::move(body));
}

base::Status drawn_screenshot_event(const fw::AppHandle& app) {
    fw::emit(app, events::kScreenshotDrawn);
    return {};
}

base::Status switch_color_picker_mode(const fw::AppHandle& app, std::string mode) {
    if (auto s = utils::store::set_store_value(app, "color_picker_mode", mode); !s)
        base::log::error(kTarget, "[switch_color_picker_mode] 保存设置失败: {}", s.error());
    fw::emit(app, events::kSwitchColorPickerMode, mode);
    return {};
}

fw::Task<base::Result<std::string>> crop_image_event(fw::AppHandle app, std::string monitor_id,
                                                     std::uint32_t x, std::uint32_t y,
                                                     std::uint32_t width, std::uint32_t height,
                                                     std::string mask_data) {
    base::log::info(kTarget, "[截图][crop_image_event] 开始裁剪图片");
    // Off the main thread: the cut, the mask and the encoding take tens of milliseconds at 4K,
    // and a crop asked for while the capture is being made waits there for its background
    // (on the main thread it would read the previous capture's file, or none).
    auto body = [=] {
        return shot::crop_to_base64_png(app, monitor_id, x, y, width, height, mask_data);
    };
    co_return co_await fw::blocking(std::move(body));
}

base::Result<std::string> overlay_image_event(const fw::AppHandle& app, std::string path,
                                              std::string mask_data) {
    auto file = utils::page_paths::checked(app, path);
    auto bytes = file ? platform::read_file(*file)
                      : base::Result<std::vector<std::uint8_t>>(base::err(file.error()));
    if (!bytes) {
        base::log::error(kTarget, "[overlay_image_event] 打开 path 图片文件失败: {}",
                         bytes.error());
        return std::string();
    }
    auto format = image::format_from_path(path);
    auto image = format ? image::decode_image(*bytes, *format)
                        : base::Result<Image>(base::err(format.error()));
    if (!image) {
        base::log::error(kTarget, "[overlay_image_event] 解码 path 图片失败: {}", image.error());
        return std::string();
    }
    auto mask = utils::transform::decode_base64_image(mask_data);
    if (!mask) {
        base::log::error(kTarget, "[overlay_image_event] 读取 mask_data 失败: {}", mask.error());
        return std::string();
    }
    image::overlay_mask(*image, *mask);
    auto text = utils::transform::image_to_base64_png(*image);
    if (!text) {
        base::log::error(kTarget, "[overlay_image_event] 图片转 base64 失败: {}", text.error());
        return std::string();
    }
    return std::move(text.value());
}

fw::Task<base::Status> screenshot_crop_event(fw::AppHandle app, std::string monitor_id,
                                             std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                             std::uint32_t height, std::string mask_data,
                                             std::string action_type, std::string file_path,
                                             std::string auto_save_path) {
    base::log::info(kTarget, "[截图][screenshot_crop_event] 截图完成，开始裁剪");
    // A named body: GCC 12 destroys a temporary argument of a co_await expression twice.
    auto body = [=] {
        shot::crop_and_act(app, monitor_id, x, y, width, height, mask_data, action_type, file_path,
                           auto_save_path);
        return true;
    };
    co_await fw::blocking(std::move(body));
    co_return base::Status{};
}

fw::Task<base::Result<std::vector<QrCodeResult>>> screenshot_qr_code_event(
    fw::AppHandle app, std::string monitor_id, std::uint32_t x, std::uint32_t y,
    std::uint32_t width, std::uint32_t height) {
    base::log::info(kTarget, "[截图][screenshot_qr_code_event] 开始识别二维码");
    std::vector<QrCodeResult> codes;
    try {
        auto body = [=] { return shot::read_qr_codes(app, monitor_id, x, y, width, height); };
        codes = co_await fw::blocking_on(shot::qr_reader(), std::move(body));
    } catch (const std::exception& e) {
        base::log::error(kTarget, "[screenshot_qr_code_event] 线程执行失败: {}", e.what());
        codes.clear();
    }
    co_return codes;
}

fw::Task<base::Status> show_pin_window(fw::AppHandle app, std::string label, std::string img_url) {
    return utils::pin::show_pin_window_impl(std::move(app), std::move(label), std::move(img_url));
}

// Re-registers every global shortcut after a settings change.
base::Status sync_global_shortcut_event(const fw::AppHandle& app) {
    utils::shortcuts::register_global_shortcuts(app);
    return {};
}

base::Status sync_screenshot_shortcut_event(const fw::AppHandle& app, SharedState& state) {
    utils::shortcuts::sync_shortcut_label(app, state, "shortcut_screenshot",
                                          &AppState::tray_screenshot_item);
    return {};
}

}  // namespace nv_screenshot_lib::commands::screenshot
