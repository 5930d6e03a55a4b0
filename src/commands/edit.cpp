/*
 * Turns the edits a page asks for on pictures and recordings into files, clipboard contents and an
 * editor window. For pictures, preview_edit_image_event writes a transformed working copy into
 * `Previews`, and edit_image_save_event later composes it with the drawn mask, delivers it and
 * deletes it. For recordings, open_recording_edit_window picks a fresh work folder and prepares
 * the material there once the new window's page has loaded; generate_video_play_order and
 * edited_recording_event then work in a folder the page names. FFmpeg work goes through
 * fw::blocking, and a page's path is checked before the file behind it is used. The readers at the
 * end turn the JSON arguments of these commands into typed values.
 */
#include "commands/edit.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "base/log.hpp"
#include "image/image.hpp"
#include "lib/events.hpp"
#include "lib/state.hpp"
#include "platform/files.hpp"
#include "platform/image_files.hpp"
#include "plugins/clipboard.hpp"
#include "utils/clipboard.hpp"
#include "utils/edit/export.hpp"
#include "utils/edit/process.hpp"
#include "utils/helper.hpp"
#include "utils/page_paths.hpp"
#include "utils/recording/ffmpeg.hpp"
#include "utils/recording/recording.hpp"
#include "utils/screenshot/sinks.hpp"
#include "utils/store.hpp"
#include "utils/transform.hpp"
#include "window/builder/runtime.hpp"
#include "window/control.hpp"
#include "window/toast.hpp"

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
    // Tests the location alone; edit_image_save_event still resolves the path through
    // page_paths::checked before opening it.
    return platform::is_entry_of(previews_dir(app), path);
}

// The composed picture on the clipboard as PNG, without retries.
base::Status copy_to_clipboard(const fw::AppHandle& app, const image::Image& image) {
    auto png = image::encode_png(image, image::PngSpeed::Fast);
    if (!png) return base::err(png.error());
    // The plugin is looked up on each call and may be absent, which is reported as an ordinary
    // error instead of being dereferenced.
    auto* clipboard = app.plugin<fw::plugins::ClipboardPlugin>();
    if (!clipboard) return base::err("剪贴板插件不可用");
    return clipboard->write_png(*png);
}

}  // namespace

// Composes the working copy with the mask, delivers it according to action_type, then deletes it
// and tells the main window. Every failure up to and including delivery returns early, so the
// working copy stays in `Previews` and no success event is sent. An action type other than
// "saveAs" and "save" writes nothing and goes straight to the cleanup.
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
    // A refused capture path is not reported here, because just the branches that write to it need
    // it: a "saveAs" without auto save succeeds without a usable capture path.
    auto capture = utils::page_paths::checked(app, screenshot_file_path);
    // An empty mask means nothing was drawn and is skipped; a mask that is present but cannot be
    // decoded ends the command. The overlay changes the image in place, so every file and
    // clipboard copy made below includes it.
    if (!mask_data.empty()) {
        auto mask = utils::transform::decode_base64_image(mask_data);
        if (!mask) return base::err("画板图片打开失败");
        image::overlay_mask(*image, *mask);
    }

    if (action_type == "saveAs") {
        auto target = utils::page_paths::checked(app, file_path);
        if (!target || !shot::save_image(app, kPrimary, *image, target->string(), "saveAs"))
            return base::err("图片另存为失败");
        // Auto save writes the same picture over the capture as well. The chosen file is already
        // on disk by then, so an error from this step does not mean that nothing was saved.
        if (save_as_auto_save &&
            (!capture || !shot::save_image(app, kPrimary, *image, capture->string(), "save")))
            return base::err("图片保存失败");
    } else if (action_type == "save") {
        // The capture is written before the clipboard is touched: a failed save leaves the
        // clipboard alone, while a failed copy leaves the saved file in place.
        if (!capture || !shot::save_image(app, kPrimary, *image, capture->string(), "save"))
            return base::err("图片保存失败");
        if (!copy_to_clipboard(app, *image)) return base::err("复制到剪贴板失败");
        app.run_on_main_sync([&] { window::toast::show_toast(app, "success", "已复制到剪贴板"); });
    }

    // The result has been delivered by now, so a failed deletion is logged and the command still
    // succeeds. The error_code overload keeps remove from throwing, and a file that is already
    // gone does not count as an error.
    std::error_code ec;
    fs::remove(*preview, ec);
    if (ec) base::log::warn(kTarget, "[edit_image_save_event] 删除预览图片失败: {}", ec.message());
    // The event carries the capture path exactly as the page sent it, not the resolved form, so
    // the receiver can compare it with the text it already holds.
    fw::emit_to(app, "main", events::kEditImageSaveSuccess, screenshot_file_path);
    return {};
}

namespace {

namespace ed = utils::edit;

// Formats the overlays for the log line of edited_recording. The path goes through a JSON dump, so
// quotes and control characters in it come out escaped and cannot break up the line. An empty list
// gives "[]".
std::string overlay_debug(const std::vector<Overlay>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& o = list[i];
        if (i) out += ", ";
        out +=
            fmt::format("Overlay {{ path: {}, x: {}, y: {}, width: {}, height: {}, rotate: {} }}",
                        fw::Json(o.path).dump(), o.x, o.y, o.width, o.height, o.rotate);
    }
    return out + "]";
}

// Normal leaves the switch and shares the final return, so a value outside the three enumerators
// still yields a text.
std::string_view play_order_debug(PlayOrder order) {
    switch (order) {
        case PlayOrder::Reverse:
            return "Reverse";
        case PlayOrder::Boomerang:
            return "Boomerang";
        case PlayOrder::Normal:
            break;
    }
    return "Normal";
}

// The command's arguments: what it decides by, and the rest for the renderer as received.
struct EditedRecording {
    // output_path is the work folder as the page named it; it is unverified until
    // checked_work_folder has accepted it.
    std::string action_type, output_path;
    bool crop_adjusted = false;
    ed::ExportRequest render;  // without auto save; overlays as the page sent them
};

void toast(const fw::AppHandle& app, const char* type, const std::string& message) {
    window::toast::show_toast(app, type, message);
}

// Runs a whole edit on the calling thread: check the action, the folder and the overlays, render,
// then copy or export the rendered file. Each step relies on the one before it, and the first
// failure ends the run.
base::Status edited_recording(const fw::AppHandle& app, EditedRecording e) {
    using utils::recording::recording::plain_number;
    auto& r = e.render;
    // Logged before any check, so that refused requests leave a trace too. It must also stay ahead
    // of the overlay check, which moves the list out of the request.
    base::log::info(kTarget,
                    "[edited_recording_event] 视频编辑完成: 操作类型={}, 格式={}, 开始时间={}, "
                    "结束时间={}, 输出路径={}, 是否手动调整了裁剪点={}, 播放顺序={}, 速度={}, "
                    "循环次数={}, 是否无限循环={}, 分辨率={}, overlay={}",
                    e.action_type, r.format, plain_number(r.start_time), plain_number(r.end_time),
                    e.output_path, e.crop_adjusted, play_order_debug(r.play_order),
                    plain_number(r.speed), r.loop_count, r.is_infinite_loop, r.resolution,
                    overlay_debug(r.overlays));
    // Known before anything is rendered: rendering tidies the work folder away.
    if (e.action_type != "copy" && e.action_type != "export") {
        std::string text = fmt::format("未知的操作类型: {}", e.action_type);
        base::log::error(kTarget, "{}", text);
        return base::err(std::move(text));
    }
    // Shared exit for failures of the checks and of rendering: the user sees a toast and the page
    // receives the bare reason. A failed copy further down has its own wording and does not use
    // it.
    auto failed = [&](const std::string& why) -> base::Status {
        toast(app, "error", fmt::format("视频处理失败: {}", why));
        return base::err(why);
    };
    auto folder = ed::checked_work_folder(app, e.output_path);
    if (!folder) return failed(folder.error());
    // Overlays are checked against the accepted folder, so this has to follow the folder check.
    // The request's list is moved from here and must be replaced by the checked one before
    // rendering reads it.
    auto overlays = ed::checked_overlays(app, *folder, std::move(r.overlays));
    if (!overlays) return failed(overlays.error());
    r.overlays = std::move(*overlays);
    // Auto save comes from the stored setting, not from the page. A failed read or a value that is
    // not a boolean counts as off.
    auto stored = utils::store::get_store_value(app, "copy_auto_save", false);
    r.auto_save = stored && stored->is_boolean() && stored->get<bool>();

    // The empty error is a starting value; both branches below overwrite it.
    base::Result<std::string> rendered = base::err(std::string());
    // The shortcut needs all three conditions: an mp4 result, an untouched crop and no overlays. A
    // single overlay on an otherwise unchanged mp4 already sends the recording through crop_video.
    if (r.format == "mp4" && !e.crop_adjusted && r.overlays.empty()) {
        base::log::info(kTarget, "[录屏] 用户未调整裁剪点，跳过裁剪步骤，直接复制文件");
        rendered = ed::copy_video_without_crop(app, *folder, r.format, r.end_time, r.auto_save,
                                               r.play_order);
    } else {
        rendered = ed::crop_video(app, *folder, r);
    }
    if (!rendered) return failed(rendered.error());

    // The action was narrowed to "copy" or "export" above, so whatever passes this block is an
    // export.
    if (e.action_type == "copy") {
        if (auto copied = utils::clipboard::copy_file(app, *rendered); !copied) {
            toast(app, "error", fmt::format("复制失败: {}", copied.error()));
            return base::err(copied.error());
        }
        toast(app, "success", "复制成功");
        return {};
    }
    // The export's status is passed on as it is; no toast is raised here for either outcome.
    return ed::export_rendered_file(app, *rendered);
}

// Sizes and length of a prepared edit as the editor's page reads them, or the failure record.
events::VideoCropData video_crop_payload(const base::Result<ed::PreparedEdit>& prepared,
                                         const std::string& folder, const std::string& format) {
    // A default-constructed record stands for failure, so the page gets an answer even when there
    // is nothing to edit.
    if (!prepared) return {};
    std::uint32_t seconds = 0;
    // Whole seconds, rounded down: 12.9 becomes 12 and 0.4 becomes 0. Zero, negative and NaN
    // durations fail this comparison and stay 0. The upper bound is tested before the cast because
    // converting a double beyond the range of uint32 is undefined behaviour.
    if (prepared->duration > 0)
        seconds = prepared->duration >= 4294967295.0
                      ? 4294967295u
                      : static_cast<std::uint32_t>(std::floor(prepared->duration));
    return {.success = true,
            .output_path = folder,
            .format = format,
            .duration = seconds,
            .width = prepared->width,
            .height = prepared->height};
}

// Prepares the recording and reports to the one window that asked. It blocks while the conversion
// runs, so its caller puts it on the blocking pool.
void on_video_crop_window_loaded(const fw::AppHandle& app, const std::string& label,
                                 const std::string& real_path, const fs::path& work_folder,
                                 const std::string& format) {
    auto prepared = ed::prepare_recording_for_edit(app, real_path, work_folder, format);
    if (!prepared)
        base::log::error(kTarget, "[open_recording_edit_window] recording -> mp4 失败: {}",
                         prepared.error());
    else
        base::log::info(kTarget, "[open_recording_edit_window] recording -> mp4 成功");
    // Sent after success and failure alike: the page waits for this event and would otherwise
    // never learn that the preparation failed.
    fw::emit_to(app, label, events::kVideoCropData,
                video_crop_payload(prepared, work_folder.string(), format));
}

}  // namespace

fw::Task<base::Status> edited_recording_event(fw::AppHandle app, std::string action_type,
                                              std::string format, float start_time, float end_time,
                                              std::string output_path, bool crop_adjusted,
                                              PlayOrder play_order, float speed,
                                              std::uint32_t loop_count, bool is_infinite_loop,
                                              std::string resolution,
                                              std::vector<Overlay> overlay) {
    // Both aggregates are filled by position, so their members must keep this order. The `false`
    // is the auto save flag, which edited_recording replaces with the stored setting.
    EditedRecording e{
        std::move(action_type), std::move(output_path), crop_adjusted,
        ed::ExportRequest{start_time, end_time, std::move(format), false, play_order, speed,
                          loop_count, is_infinite_loop, std::move(resolution), std::move(overlay)}};
    // FFmpeg runs for as long as the clip takes: on the blocking pool, not on a task worker.
    auto work = [app, e = std::move(e)]() mutable { return edited_recording(app, std::move(e)); };
    co_return co_await fw::blocking(std::move(work));
}

// Creates the files that playing in the given order needs, next to the forward recording in the
// work folder. The folder is checked even for Normal, which then has nothing to generate.
fw::Task<base::Status> generate_video_play_order(fw::AppHandle app, std::string output_path,
                                                 PlayOrder play_order) {
    // The closure owns its copies of the arguments, since it runs on another thread.
    auto work = [app, output_path = std::move(output_path), play_order]() -> base::Status {
        auto folder = ed::checked_work_folder(app, output_path);
        if (!folder) return base::err(folder.error());
        const std::string base = folder->string();
        // The names are fixed within a work folder, so generating the same order again targets the
        // same files.
        const std::string forward = base + "/record.mp4", reversed = base + "/record-reverse.mp4";
        switch (play_order) {
            case PlayOrder::Normal:
                return {};
            case PlayOrder::Reverse:
                return ed::generate_reverse_mp4(app, forward, reversed);
            case PlayOrder::Boomerang:
                break;
        }
        const std::string boomerang = base + "/record-boomerang.mp4";
        // Boomerang is handed the name of the reversed clip as well as the forward one. If it
        // fails, the command ends here and no covers are extracted.
        if (auto s = ed::generate_boomerang_mp4(app, forward, reversed, boomerang); !s) return s;
        auto& launcher = utils::helper::process_launcher(app);
        const fs::path ffmpeg = utils::recording::ffmpeg::get_ffmpeg_path(app);
        // The length is measured on the finished boomerang file, whose duration differs from the
        // forward clip's, so this cannot move ahead of the generation.
        auto duration =
            utils::recording::recording::get_video_duration(launcher, ffmpeg, boomerang);
        if (!duration) return base::err(duration.error());
        return utils::recording::recording::extract_cover_images(
            launcher, ffmpeg, boomerang, base + "/boomerang-covers", *duration, "");
    };
    co_return co_await fw::blocking(std::move(work));
}

// Opens the editor in two stages: this command builds the window, and the recording is prepared
// later, when the window's page reports that it has loaded. Success therefore does not mean that
// the recording is ready; that news arrives through the kVideoCropData event.
fw::Task<base::Status> open_recording_edit_window(fw::AppHandle app, std::string format,
                                                  std::string real_path) {
    base::log::info(kTarget, "[{} 编辑] 打开编辑窗口", format);
    auto installed = utils::store::get_store_value(app, "ffmpeg_installed", false);
    // A failed read, a value that is not a boolean and `false` are all treated as FFmpeg not being
    // there yet. The user is told by a toast and the shared flag records that someone is waiting,
    // so the command itself returns without an error.
    if (!installed || !installed->is_boolean() || !installed->get<bool>()) {
        base::log::warn(kTarget, "[open_recording_edit_window] FFmpeg 未安装，{}编辑功能无法使用",
                        format);
        toast(app, "warning", fmt::format("{}编辑功能正在初始化，请稍后再试", format));
        app.state<SharedState>().lock()->awaiting_ffmpeg_install = true;
        co_return base::Status{};
    }
    // The recording the gallery names: a file of the pages' scope, resolved.
    auto source = utils::page_paths::checked(app, real_path);
    if (!source) {
        base::log::error(kTarget, "[open_recording_edit_window] {}", source.error());
        co_return base::err(fmt::format("打开视频失败: {}", source.error()));
    }
    // A fresh stamp gives every opened editor a folder of its own, so two edits of the same
    // recording do not overwrite each other's files. Just the path is formed here.
    const fs::path work_folder = ed::recordings_dir(app) / std::to_string(ed::unique_stamp());
    // The same label must go to the listener, to the window and to the later event: it ties the
    // page's report to this request.
    const std::string label = window::control::unique_millis_label("video_crop_window_");
    // The listener holds the application weakly, so a window that never reports cannot keep the
    // application alive.
    fw::WeakApp weak(app);
    // Prepared off the main loop: the conversion and the covers take seconds.
    auto on_loaded = [weak, label, source = source->string(), work_folder, format] {
        auto live = weak.lock();
        if (!live) return;
        fw::AppHandle owner = *live;
        // The values are passed as parameters, not captured: a coroutine's parameters are kept in
        // its frame, while the captures belong to this temporary closure, which is gone before the
        // suspended coroutine resumes. The inner lambda may borrow them by reference because the
        // frame outlives the awaited work.
        fw::runtime().spawn([](fw::AppHandle a, std::string l, std::string s, fs::path w,
                               std::string f) -> fw::Task<void> {
            auto work = [&] { on_video_crop_window_loaded(a, l, s, w, f); };
            co_await fw::blocking(std::move(work));
        }(owner, label, source, work_folder, format));
    };
    // Registered before the window is built, otherwise a quickly loading page could report itself
    // with nobody listening and its editor would stay empty.
    auto listener =
        window::control::once_page_event(app, label, "video_crop_window_loaded", on_loaded);
    auto build = [app, label] {
        return window::builder::runtime::build_video_crop_window(app, label);
    };
    auto editor = co_await fw::blocking(std::move(build));
    if (!editor) {
        // Without a window the report cannot come, so the listener would stay registered along
        // with the paths it captured.
        app.unlisten(listener);
        base::log::error(kTarget, "[open_recording_edit_window] 创建视频裁剪窗口失败: {}",
                         editor.error());
    }
    co_return base::Status{};
}

// Applies the operations to a picture and writes the result under `Previews`, leaving the source
// file alone unless it is that very target. The returned path is of the kind edit_image_save_event
// accepts as its preview.
base::Result<std::string> preview_edit_image_event(const fw::AppHandle& app, std::string file_path,
                                                   std::string new_file_name,
                                                   std::vector<std::string> operations) {
    // Checked first because the name is joined to the directory below: ".." parts would lead out
    // of it, and joining an absolute path would replace it altogether.
    if (!platform::is_plain_name(new_file_name))
        return base::err(fmt::format("图片保存失败: 无效的文件名: {}", new_file_name));
    auto source = utils::page_paths::checked(app, file_path);
    if (!source) return base::err("图片打开失败");
    auto image = platform::read_image_file(*source);
    if (!image) return base::err("图片打开失败");
    // Each operation works on the result of the one before, so order matters: after "rotate90" a
    // 1920x1080 picture is 1080x1920, and a following "fliph" mirrors that turned picture. A name
    // outside the five changes nothing, and an empty list just re-encodes the picture.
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
    // An existing directory makes this return false without setting an error, which is why the
    // error code is tested and not the return value.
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

// The lambda sees the value once read_required has found it, and its errors are built with the
// request so that they can name the argument.
base::Result<PlayOrder, Json> ArgReader<PlayOrder>::read(const ArgRequest& req) {
    return read_required<PlayOrder>(req, [&](const Json& v) -> base::Result<PlayOrder, Json> {
        if (!v.is_string()) {
            return base::err(
                arg_error(req, fmt::format("invalid type: {}, expected one of `normal`, "
                                           "`reverse`, `boomerang`",
                                           describe_json(v))));
        }
        // Borrows the string inside the JSON value; the type check above has to come first. The
        // comparisons are exact, so "Normal" is refused.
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
    // Returns the error text, or nothing on success; `out` is written just in the success case.
    auto it = element.find(member);
    if (it == element.end()) return fmt::format("missing field `{}`", member);
    const Json& v = *it;
    // The texts name 32-bit types, so T has to be a 32-bit integer for the messages to be true.
    constexpr const char* kind = std::is_signed_v<T> ? "i32" : "u32";
    // Unsigned values come first because is_number_integer holds for them too, and one above the
    // int64 range would be misread there. 2147483648 fits u32 but is refused for i32; 4294967296
    // is refused for both.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: {} in field `{}`, expected {}", describe_json(v),
                               member, kind);
        out = static_cast<T>(u);
        return std::nullopt;
    }
    // Negative numbers arrive here: -1 is accepted for a signed T and refused for an unsigned one,
    // whose minimum is 0. Both limits of a 32-bit type fit in int64, so the comparison is exact.
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            return fmt::format("invalid value: {} in field `{}`, expected {}", describe_json(v),
                               member, kind);
        out = static_cast<T>(i);
        return std::nullopt;
    }
    // Fractions, strings, booleans and null end here, and so does 2.0, which JSON holds as a
    // floating-point number although its value is whole.
    return fmt::format("invalid type: {} in field `{}`, expected {}", describe_json(v), member,
                       kind);
}

// Fills `out` member by member and stops at the first error, so after a failure it may be partly
// filled and must be discarded.
std::optional<std::string> read_overlay(const Json& given, Overlay& out) {
    // The record may also come as its six members in order.
    Json element = given;
    // The array form is rewritten as an object so that both forms pass the same member checks:
    // ["a.png", 10, 20, 300, 200, 90] becomes path "a.png", x 10, y 20, width 300, height 200,
    // rotate 90. The length is tested first because the loop indexes six elements unchecked.
    if (given.is_array()) {
        if (given.size() != 6)
            return fmt::format("invalid length {}, expected struct Overlay with 6 elements",
                               given.size());
        element = Json::object();
        const char* names[] = {"path", "x", "y", "width", "height", "rotate"};
        for (std::size_t i = 0; i < 6; ++i) element[names[i]] = given[i];
    }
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
            // Sized in advance so that each element is read straight into its place; an empty
            // array gives an empty list.
            std::vector<Overlay> out(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                // The first bad element refuses the whole list, with a text such as "missing field
                // `x` at index 2"; indexes count from 0.
                if (auto e = read_overlay(v[i], out[i]))
                    return base::err(arg_error(req, fmt::format("{} at index {}", *e, i)));
            }
            return out;
        });
}

}  // namespace fw
