/*
 * Delivers a finished picture to the clipboard or to a file. A copy encodes the view as PNG,
 * writes it to the clipboard with retries and then, if the stored setting is on, saves it through
 * the same save path that direct saves use. That path checks the target, writes the file and, for
 * the "save" type, reads the file back to build a thumbnail and tell the main window. Everything
 * runs on the calling thread, retry sleeps included, and failures come back as a status or end in
 * the log.
 */
#include "utils/screenshot/sinks.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "fw/log.hpp"
#include "lib/events.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "plugins/clipboard.hpp"
#include "utils/page_paths.hpp"
#include "utils/store.hpp"
#include "window/toast.hpp"

namespace nv_screenshot_lib::utils::screenshot {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
using Image = image::Image;

namespace {

constexpr const char* kTarget = "nv_screenshot_lib::utils::screenshot";
// Counts the tries after the first write. With the delay below, a copy that keeps failing sleeps
// 20 x 100 ms, about 2 s, before it gives up.
constexpr std::uint32_t kClipboardRetries = 20;
constexpr auto kClipboardRetryDelay = std::chrono::milliseconds(100);

// A missing plugin is reported like a failed write, so it goes through the same retries.
base::Status write_clipboard(const fw::AppHandle& app, const std::vector<std::uint8_t>& png) {
    auto* clipboard = app.plugin<fw::plugins::ClipboardPlugin>();
    if (!clipboard) return base::err("剪贴板插件不可用");
    return clipboard->write_png(png);
}

// Nearest integer with halves away from zero, saturated to unsigned 32 bits.
std::uint32_t nearest_u32(double v) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0 along with
    // zero and negatives.
    if (!(v > 0)) return 0;
    const double r = std::round(v);
    // Must come before the cast: converting a double outside the target's range is undefined
    // behaviour.
    if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

}  // namespace

base::Result<bool> copy_auto_save_on(const fw::AppHandle& app) {
    auto v = store::get_store_value(app, "copy_auto_save", fw::Json(false));
    if (!v) return base::err(v.error());
    // A stored value of another type, such as the string "true", counts as off; only a failed read
    // is an error.
    return v->is_boolean() && v->get<bool>();
}

// Succeeds once the clipboard holds the picture. Encoding errors return before the clipboard is
// touched, and a later auto-save error is only logged.
base::Status copy_image(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                        const std::string& auto_save_path) {
    base::log::info(kTarget, "[copy_image] 正在复制图片到剪贴板，图片尺寸: {}x{}", image.width,
                    image.height);
    // A clipboard payload is handed over once and never kept: the fast encoding.
    auto png = image::encode_png(image, image::PngSpeed::Fast);
    if (!png) {
        base::log::error(kTarget, "[crop_image] 图片编码失败: {}", png.error());
        return base::err(png.error());
    }
    base::log::info(kTarget, "[crop_image] 图片编码成功，大小: {} 字节", png->size());
    if (auto written = write_clipboard(app, *png); written) {
        base::log::info(kTarget, "[crop_image] 图片已成功复制到剪贴板");
    } else {
        base::log::error(kTarget, "[crop_image] 写入剪贴板失败: {}", written.error());
        // The first write was made without waiting; the retries reuse the same encoded bytes, and
        // the last retry's error becomes the result.
        if (auto retried = retry_clipboard_write(app, *png, 1, written.error()); !retried)
            return retried;
    }
    window::toast::show_toast(app, "success", "已复制到剪贴板");

    // The picture is on the clipboard: what follows cannot make the copy a failure.
    auto on = copy_auto_save_on(app);
    if (!on) {
        base::log::error(kTarget, "[copy_image] 读取自动保存设置失败: {}", on.error());
        return {};
    }
    if (!*on) return {};
    base::log::info(kTarget, "[crop_image] 已开启自动保存，正在保存图片到: {}", auto_save_path);
    if (auto saved = save_image(app, monitor_id, image, auto_save_path, "save"); !saved)
        base::log::error(kTarget, "[copy_image] 自动保存图片失败: {}", saved.error());
    return {};
}

// Blocks the caller until a write succeeds or the try numbered kClipboardRetries fails. Numbering
// starts at `attempt`, so starting from 1 allows 20 tries.
base::Status retry_clipboard_write(const fw::AppHandle& app, const std::vector<std::uint8_t>& png,
                                   std::uint32_t attempt, std::string previous_error) {
    (void)previous_error;  // each retry reports its own error
    for (std::uint32_t n = attempt;; ++n) {
        std::this_thread::sleep_for(kClipboardRetryDelay);
        base::log::warn(kTarget, "[crop_image] 第{}次重试写入剪贴板...", n);
        auto written = write_clipboard(app, png);
        if (written) {
            base::log::info(kTarget, "[crop_image] 第{}次重试成功写入剪贴板", n);
            return {};
        }
        base::log::warn(kTarget, "[crop_image] 第{}次重试失败: {}", n, written.error());
        // Tested after the write, so at least one try is made even if `attempt` starts at or
        // beyond the limit.
        if (n >= kClipboardRetries) {
            base::log::error(kTarget, "[crop_image] 写入剪贴板失败（重试20次后）: {}",
                             written.error());
            return written;
        }
    }
}

base::Status save_image(const fw::AppHandle& app, const std::string& /*monitor_id*/,
                        ImageView image, const std::string& path, const std::string& save_type) {
    base::log::info(kTarget, "[save_image] 正在保存图片，类型: {}, 路径: {}, 尺寸: {}x{}",
                    save_type, path, image.width, image.height);
    // Every road that saves a picture ends here (captures, the long capture's copy and save, the
    // editor, the frames), and the path comes from a page or from the store that pages write: it
    // passes the pages' scope before a folder is made or a byte written.
    auto checked = page_paths::checked(app, path);
    if (!checked) {
        base::log::error(kTarget, "[save_image] 保存图片失败: {}", checked.error());
        return base::err(checked.error());
    }
    // From here on the file work uses the checked path; the raw string serves only for messages.
    const fs::path& target = *checked;
    const fs::path folder = target.parent_path();
    // A bare file name such as "a.png" has an empty parent path, which leaves no folder to create.
    if (folder.empty()) return base::err(fmt::format("保存路径没有所在目录: {:?}", path));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::err(fmt::format("创建目录失败: {}: {}", folder.string(), ec.message()));
    // Files the user keeps get the library's default compression.
    if (auto written = platform::write_image_file(target, image, image::PngSpeed::Default);
        !written) {
        base::log::error(kTarget, "[save_image] 保存图片失败: {}", written.error());
        return written;
    }
    base::log::info(kTarget, "[save_image] 图片保存成功: {}", path);
    // The type decides what follows the write: "saveAs" shows a toast and makes no thumbnail,
    // "save" makes a thumbnail without a toast, and other values do neither.
    if (save_type == "saveAs") {
        base::log::info(kTarget, "[save_image] 显示保存成功提示");
        window::toast::show_toast(app, "success", "已保存");
        return {};
    }
    if (save_type == "save") {
        base::log::info(kTarget, "[save_image] 正在生成缩略图");
        // The thumbnail's status becomes the result, so an error here can mean that the picture
        // itself is already on disk.
        return gen_thumbnail(app, target);
    }
    return {};
}

// Auto-save without the clipboard step; it returns nothing, so the log is the only place a failure
// shows.
void handle_auto_save(const fw::AppHandle& app, const std::string& monitor_id, ImageView image,
                      const std::string& auto_save_path) {
    auto on = copy_auto_save_on(app);
    if (!on) {
        base::log::error(kTarget, "[handle_auto_save] 读取自动保存设置失败: {}", on.error());
        return;
    }
    if (!*on) return;
    if (auto saved = save_image(app, monitor_id, image, auto_save_path, "save"); !saved)
        base::log::error(kTarget, "[handle_auto_save] 自动保存图片失败: {}", saved.error());
}

// Fits the picture into 228x176, then enlarges the result where a side would fall below 114 wide
// or 88 high, even past the box. 1920x1080 gives 228x128.
std::pair<std::uint32_t, std::uint32_t> thumbnail_size(std::uint32_t w, std::uint32_t h) {
    // Returns the full box before the divisions below can meet a zero side.
    if (w == 0 || h == 0) return {228, 176};
    // Single precision, as the gallery's sizes were chosen with it.
    auto n = [](float v) { return nearest_u32(static_cast<double>(v)); };
    const float r = static_cast<float>(w) / static_cast<float>(h);
    const float box = 228.0f / 176.0f;
    std::uint32_t tw = 0, th = 0;
    if (r > box) {
        tw = 228;
        th = n(228.0f / r);
        // Very wide pictures keep the height at 88 and outgrow the box: 4000x1000 first gives
        // 228x57, then 352x88.
        if (th < 88) {
            tw = n(r * 88.0f);
            th = 88;
        }
    } else {
        tw = n(176.0f * r);
        th = 176;
        // Tall pictures keep the width at 114 instead: 1080x1920 first gives 99x176, then 114x203.
        if (tw < 114) {
            tw = 114;
            th = n(114.0f / r);
            if (th < 88) {
                tw = n(r * 88.0f);
                th = 88;
            }
        }
    }
    // Never enlarges beyond the source: 100x50 computes to 228x114 and stays 100x50.
    return {std::min(tw, w), std::min(th, h)};
}

base::Status gen_thumbnail(const fw::AppHandle& app, const fs::path& saved) {
    const std::string name = saved.filename().string();
    base::log::info(kTarget, "[gen_thumbnail] 正在为文件 {} 生成缩略图", name);
    const fs::path folder = app.path().app_local_data_dir() / "Thumbnails";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        base::log::error(kTarget, "[gen_thumbnail] 解析缩略图路径失败: {}", ec.message());
        return base::err(ec.message());
    }
    // The thumbnail keeps the picture's file name, so its path depends on that name and not on the
    // picture's folder.
    const fs::path thumb_path = folder / name;
    base::log::info(kTarget, "[gen_thumbnail] 缩略图将保存到: {}", thumb_path.string());

    // Read back from disk: the thumbnail shows exactly what was stored.
    auto bytes = platform::read_file(saved);
    if (!bytes) {
        base::log::error(kTarget, "[gen_thumbnail] 打开原图失败: {}", bytes.error());
        return base::err(bytes.error());
    }
    auto format = image::format_from_path(saved);
    // An unrecognised format is turned into a failed decode, so the one check below covers both.
    auto image = format ? image::decode_image(*bytes, *format)
                        : base::Result<Image>(base::err(format.error()));
    if (!image) {
        base::log::error(kTarget, "[gen_thumbnail] 解码原图失败: {}", image.error());
        return base::err(image.error());
    }
    const std::uint32_t w = image->width, h = image->height;
    base::log::info(kTarget, "[gen_thumbnail] 原图尺寸: {}x{}", w, h);
    auto [tw, th] = thumbnail_size(w, h);
    const double ratio = h == 0 ? 0.0 : static_cast<double>(static_cast<float>(w) / h);
    base::log::info(kTarget, "[gen_thumbnail] 原图宽高比: {:.2f}, 缩略图尺寸: {}x{}", ratio, tw,
                    th);

    // The smaller ratio keeps the source's proportions within both limits despite their rounding:
    // for 1920x1080 and 228x128 it is 128/1080, giving 228x128 again.
    const double factor = std::min(static_cast<double>(tw) / w, static_cast<double>(th) / h);
    // At least one pixel per side. With a zero side the floating division yields infinity, and 0
    // times infinity is NaN, which nearest_u32 makes 0 and this raises to 1.
    const std::uint32_t sw = std::max<std::uint32_t>(1, nearest_u32(w * factor));
    const std::uint32_t sh = std::max<std::uint32_t>(1, nearest_u32(h * factor));
    auto thumb = image::resize_area(*image, sw, sh);
    base::Status written = thumb ? platform::write_image_file(thumb_path, *thumb)
                                 : base::Status(base::err(thumb.error()));
    if (!written) {
        base::log::error(kTarget, "[gen_thumbnail] 保存缩略图失败: {}", written.error());
        return written;
    }
    base::log::info(kTarget, "[gen_thumbnail] 缩略图生成成功: {}", thumb_path.string());
    // Sent only after the thumbnail is written, so a listener that reacts at once can find it; it
    // carries the bare file name, not the path.
    fw::emit_to(app, "main", events::kFileSaved, name);
    base::log::info(kTarget, "[gen_thumbnail] 已通知前端文件保存完成");
    return {};
}
}  // namespace nv_screenshot_lib::utils::screenshot
