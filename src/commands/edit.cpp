#include "commands/edit.hpp"

#include <filesystem>
#include <limits>
#include <optional>

#include "base/log.hpp"
#include "commands/not_available.hpp"
#include "commands/win.hpp"
#include "fw/plugins/clipboard.hpp"
#include "image/image.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "utils/page_paths.hpp"
#include "utils/screenshot.hpp"
#include "utils/transform.hpp"

namespace nv_screenshot_lib::commands::edit {

namespace {

namespace fs = std::filesystem;
namespace platform = kelvo::platform;
namespace image = kelvo::image;
namespace shot = utils::screenshot;

constexpr const char* kTarget = "nv_screenshot_lib::commands::edit";
// The monitor id of the preview's toasts.
constexpr const char* kPrimary = "primary";

fs::path previews_dir(const fw::AppHandle& app) {
    return app.path().app_local_data_dir() / "Previews";
}

// A file directly in `Previews`.
bool inside_previews(const fw::AppHandle& app, const fs::path& path) {
    return platform::is_entry_of(previews_dir(app), path);
}

// The composed picture on the clipboard as PNG, without retries.
base::Status copy_to_clipboard(const fw::AppHandle& app, const image::Image& image) {
    auto png = image::encode_png(image, image::PngSpeed::Fast);
    if (!png) return base::err(png.error());
    auto* clipboard = app.plugin<fw::plugins::ClipboardPlugin>();
    if (!clipboard) return base::err("剪贴板插件不可用");
    return clipboard->write_png(*png);
}

}  // namespace

void to_json(fw::Json& j, const Overlay& o) {
    j = fw::Json::object();
    j["path"] = o.path;
    j["x"] = o.x;
    j["y"] = o.y;
    j["width"] = o.width;
    j["height"] = o.height;
    j["rotate"] = o.rotate;
}

std::string_view play_order_text(PlayOrder order) {
    switch (order) {
        case PlayOrder::Normal:
            return "normal";
        case PlayOrder::Reverse:
            return "reverse";
        case PlayOrder::Boomerang:
            return "boomerang";
    }
    return "normal";
}

base::Status edit_image_save_event(const fw::AppHandle& app, std::string preview_file_path,
                                   std::string screenshot_file_path, std::string mask_data,
                                   bool save_as_auto_save, std::string action_type,
                                   std::string file_path) {
    // The working copy is deleted at the end: only a file of `Previews` may be named here. Every
    // path of the page passes the pages' file-system scope first.
    if (!inside_previews(app, preview_file_path)) return base::err("预览图片不在预览目录中");
    auto preview = utils::page_paths::checked(app, preview_file_path);
    if (!preview) return base::err("预览图片打开失败");
    auto image = platform::read_image_file(*preview);
    if (!image) return base::err("预览图片打开失败");
    auto capture = utils::page_paths::checked(app, screenshot_file_path);
    if (!mask_data.empty()) {
        auto mask = utils::transform::decode_base64_image(mask_data);
        if (!mask) return base::err("画板图片打开失败");
        image::overlay_mask(*image, *mask);
    }

    if (action_type == "saveAs") {
        auto target = utils::page_paths::checked(app, file_path);
        if (!target || !shot::save_image(app, kPrimary, *image, target->string(), "saveAs"))
            return base::err("图片另存为失败");
        if (save_as_auto_save &&
            (!capture || !shot::save_image(app, kPrimary, *image, capture->string(), "save")))
            return base::err("图片保存失败");
    } else if (action_type == "save") {
        if (!capture || !shot::save_image(app, kPrimary, *image, capture->string(), "save"))
            return base::err("图片保存失败");
        if (!copy_to_clipboard(app, *image)) return base::err("复制到剪贴板失败");
        auto shown = app.run_on_main_sync(
            [&] { return win::show_toast_window(app, "success", "已复制到剪贴板", kPrimary); });
        if (!shown) base::log::warn(kTarget, "[edit_image_save_event] 提示失败: {}", shown.error());
    }

    std::error_code ec;
    fs::remove(*preview, ec);
    if (ec) base::log::warn(kTarget, "[edit_image_save_event] 删除预览图片失败: {}", ec.message());
    app.emit_to("main", "edit_image_save_success", fw::Json(screenshot_file_path));
    return {};
}

fw::Task<base::Status> edited_recording_event(fw::AppHandle, std::string, std::string, float, float,
                                              std::string, bool, PlayOrder, float, std::uint32_t,
                                              bool, std::string, std::vector<Overlay>) {
    co_return not_available("edited_recording_event");
}

fw::Task<base::Status> generate_video_play_order(fw::AppHandle, std::string, PlayOrder) {
    co_return not_available("generate_video_play_order");
}

fw::Task<base::Status> open_recording_edit_window(fw::AppHandle, std::string, std::string) {
    co_return not_available("open_recording_edit_window");
}

base::Result<std::string> preview_edit_image_event(const fw::AppHandle& app, std::string file_path,
                                                   std::string new_file_name,
                                                   std::vector<std::string> operations) {
    if (!platform::is_plain_name(new_file_name))
        return base::err(fmt::format("图片保存失败: 无效的文件名: {}", new_file_name));
    auto source = utils::page_paths::checked(app, file_path);
    if (!source) return base::err("图片打开失败");
    auto image = platform::read_image_file(*source);
    if (!image) return base::err("图片打开失败");
    for (const auto& op : operations) {
        if (op == "fliph")
            *image = image::flip_horizontal(*image);
        else if (op == "flipv")
            *image = image::flip_vertical(*image);
        else if (op == "rotate90")
            *image = image::rotate90(*image);
        else if (op == "rotate180")
            *image = image::rotate180(*image);
        else if (op == "rotate270")
            *image = image::rotate270(*image);
    }
    const fs::path target = previews_dir(app) / new_file_name;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return base::err(fmt::format("创建目录失败: {}", ec.message()));
    // A working copy lives only until the edit ends: the fast encoding.
    if (auto written = platform::write_image_file(target, *image, image::PngSpeed::Fast); !written)
        return base::err(fmt::format("图片保存失败: {}", written.error()));
    return target.string();
}

}  // namespace nv_screenshot_lib::commands::edit

namespace fw {

using nv_screenshot_lib::commands::edit::Overlay;
using nv_screenshot_lib::commands::edit::PlayOrder;

base::Result<PlayOrder, Json> ArgReader<PlayOrder>::read(const ArgRequest& req) {
    return read_required<PlayOrder>(req, [&](const Json& v) -> base::Result<PlayOrder, Json> {
        if (!v.is_string()) {
            return base::err(
                arg_error(req, fmt::format("invalid type: {}, expected one of `normal`, "
                                           "`reverse`, `boomerang`",
                                           describe_json(v))));
        }
        const auto& s = v.get_ref<const std::string&>();
        if (s == "normal") return PlayOrder::Normal;
        if (s == "reverse") return PlayOrder::Reverse;
        if (s == "boomerang") return PlayOrder::Boomerang;
        return base::err(arg_error(req, fmt::format("unknown variant {}, expected one of `normal`, "
                                                    "`reverse`, `boomerang`",
                                                    dump_json(v))));
    });
}

namespace {

// A member of one Overlay element as an integer of type T: written without fraction or
// exponent, within T's range.
template <class T>
std::optional<std::string> overlay_integer(const Json& element, const char* member, T& out) {
    auto it = element.find(member);
    if (it == element.end()) return fmt::format("missing field `{}`", member);
    const Json& v = *it;
    constexpr const char* kind = std::is_signed_v<T> ? "i32" : "u32";
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: {} in field `{}`, expected {}", describe_json(v),
                               member, kind);
        out = static_cast<T>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: {} in field `{}`, expected {}", describe_json(v),
                               member, kind);
        out = static_cast<T>(i);
        return std::nullopt;
    }
    return fmt::format("invalid type: {} in field `{}`, expected {}", describe_json(v), member,
                       kind);
}

std::optional<std::string> read_overlay(const Json& element, Overlay& out) {
    if (!element.is_object())
        return fmt::format("invalid type: {}, expected an Overlay object", describe_json(element));
    auto path = element.find("path");
    if (path == element.end()) return std::string("missing field `path`");
    if (!path->is_string())
        return fmt::format("invalid type: {} in field `path`, expected a string",
                           describe_json(*path));
    out.path = path->get<std::string>();
    if (auto e = overlay_integer(element, "x", out.x)) return e;
    if (auto e = overlay_integer(element, "y", out.y)) return e;
    if (auto e = overlay_integer(element, "width", out.width)) return e;
    if (auto e = overlay_integer(element, "height", out.height)) return e;
    if (auto e = overlay_integer(element, "rotate", out.rotate)) return e;
    return std::nullopt;
}

}  // namespace

base::Result<std::vector<Overlay>, Json> ArgReader<std::vector<Overlay>>::read(
    const ArgRequest& req) {
    return read_required<std::vector<Overlay>>(
        req, [&](const Json& v) -> base::Result<std::vector<Overlay>, Json> {
            if (!v.is_array()) {
                return base::err(arg_error(req, fmt::format("invalid type: {}, expected a list of "
                                                            "Overlay objects",
                                                            describe_json(v))));
            }
            std::vector<Overlay> out(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (auto e = read_overlay(v[i], out[i]))
                    return base::err(arg_error(req, fmt::format("{} at index {}", *e, i)));
            }
            return out;
        });
}

}  // namespace fw
