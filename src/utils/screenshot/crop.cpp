/*
 * Both functions take the same road: the selection is cut out of the background as a view, copied
 * only when a mask has to be drawn on it, and then handed to the PNG encoder or to the sinks. The
 * view and the masked copy are locals of the call, so they last until the last reader is done. A
 * failed cut or an undecodable mask ends either call early with a log line.
 */
#include "utils/screenshot/crop.hpp"

#include <optional>

#include "base/log.hpp"
#include "utils/page_paths.hpp"
#include "utils/pin.hpp"
#include "utils/screenshot/background.hpp"
#include "utils/screenshot/sinks.hpp"
#include "utils/transform.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace image = kelvo::image;
using Image = image::Image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";

}  // namespace

std::string crop_to_base64_png(const fw::AppHandle& app, const std::string& monitor_id,
                               std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, const std::string& mask_data) {
    auto cut = cut_background(app, monitor_id, x, y, width, height);
    if (!cut) {
        base::log::error(kTarget, "[crop_image_event] 裁剪图片失败: {}", cut.error());
        return std::string();
    }
    // Unmasked, the cut-out is encoded where it lies in the background; a mask needs a copy.
    std::optional<Image> masked;
    // An empty text means that there are no annotations. A text that does not decode ends the
    // call, so the selection is not returned without the annotations that belong to it.
    if (!mask_data.empty()) {
        base::log::info(kTarget, "[crop_image_event] 检测到 mask_data，开始叠图");
        auto mask = transform::decode_base64_image(mask_data);
        if (!mask) {
            base::log::error(kTarget, "[crop_image_event] 读取 mask_data 失败: {}", mask.error());
            return std::string();
        }
        // overlay_mask draws into its first argument: without the copy the annotations would end
        // up in the background, which later crops read.
        masked = image::copy_of(cut->view);
        image::overlay_mask(*masked, *mask);
    }
    auto text = transform::image_to_base64_png(masked ? image::ImageView(*masked) : cut->view);
    if (!text) return std::string();
    return std::move(text.value());
}

void crop_and_act(const fw::AppHandle& app, const std::string& monitor_id, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height,
                  const std::string& mask_data, const std::string& action_type,
                  const std::string& file_path, const std::string& page_auto_save_path) {
    // The page's paths pass the pages' file-system scope before anything is written there; a
    // refused gallery path makes no gallery copy.
    std::string auto_save_path = page_auto_save_path;
    if (!auto_save_path.empty()) {
        if (auto ok = page_paths::checked(app, auto_save_path); ok) {
            // The path as checked replaces the page's text, so the later steps use exactly what
            // passed the scope.
            auto_save_path = ok->string();
        } else {
            base::log::error(kTarget, "[screenshot_crop_event] 自动保存图片失败: {}", ok.error());
            auto_save_path.clear();
        }
    }
    auto cut = cut_background(app, monitor_id, x, y, width, height);
    // From here to the dispatch a failure leaves only its log line; toast_error serves a failed
    // copy or save.
    if (!cut) {
        base::log::error(kTarget, "[screenshot_crop_event] 裁剪图片失败: {}", cut.error());
        return;
    }
    // Unmasked, the sinks read the cut-out where it lies in the background (a copy of a
    // desktop-sized picture costs more than encoding it); a mask is laid over a copy.
    std::optional<Image> masked;
    if (!mask_data.empty()) {
        base::log::info(kTarget, "[screenshot_crop_event] 开始叠图");
        auto mask = transform::decode_base64_image(mask_data);
        if (!mask) {
            base::log::error(kTarget, "[screenshot_crop_event] 读取画板图片失败: {}", mask.error());
            return;
        }
        masked = image::copy_of(cut->view);
        image::overlay_mask(*masked, *mask);
    }
    // A view owns no pixels: `cut` and `masked` must both stay untouched for as long as `picture`
    // is read.
    const image::ImageView picture = masked ? image::ImageView(*masked) : cut->view;
    base::log::info(kTarget, "[screenshot_crop_event] 裁剪图片完成");

    // The call waits for the main thread, so the inner function may refer to `message` and `app`
    // instead of copying them.
    auto toast_error = [&](const char* message) {
        app.run_on_main_sync([&] { window::toast::show_toast(app, "error", message); });
    };
    if (action_type == "copy") {
        // copy_image takes the gallery path itself, so this branch does not call handle_auto_save
        // as the other two do.
        if (auto s = copy_image(app, monitor_id, picture, auto_save_path); s) {
            base::log::info(kTarget, "[screenshot_crop_event] 复制图片到剪贴板成功");
        } else {
            base::log::error(kTarget, "[screenshot_crop_event] 复制图片到剪贴板失败: {}",
                             s.error());
            toast_error("复制失败");
        }
    } else if (action_type == "saveAs") {
        auto target = page_paths::checked(app, file_path);
        // A refused target becomes a failed status, so a refusal and a failed write share one log
        // line and one toast.
        if (auto s = target ? save_image(app, monitor_id, picture, target->string(), "saveAs")
                            : base::Status(base::err(target.error()));
            s) {
            base::log::info(kTarget, "[screenshot_crop_event] 保存图片成功");
        } else {
            base::log::error(kTarget, "[screenshot_crop_event] 保存图片失败: {}", s.error());
            toast_error("保存失败");
        }
        // This runs after a failed save too: the gallery copy does not depend on the target that
        // the user chose.
        handle_auto_save(app, monitor_id, picture, auto_save_path);
    } else if (action_type == "pin") {
        // The gallery copy has to come before the pin: the pin may move the pixels out of
        // `masked`, and `picture` must not be read after that.
        handle_auto_save(app, monitor_id, picture, auto_save_path);
        // The pin keeps its picture: a copy of its own.
        const Image pinned = masked ? std::move(*masked) : image::copy_of(picture);
        if (auto s = pin::pin_screenshot_selection(app, monitor_id, x, y, width, height, pinned,
                                                   auto_save_path);
            !s)
            base::log::error(kTarget, "[screenshot_crop_event] 打开贴图窗口失败: {}", s.error());
    }
}

}  // namespace nv_screenshot_lib::utils::screenshot
